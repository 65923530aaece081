"""A stand-in status-notifier host on the session bus, for the tray tests.

It owns org.kde.StatusNotifierWatcher, accepts the items that register, and answers requests
given on standard input, one JSON object a line, with one JSON line on standard output:
  {"op": "items"}                 the registered items: [{"service", "path"}]
  {"op": "props", "item": N}      the item's StatusNotifierItem properties
  {"op": "layout", "item": N}     its menu through com.canonical.dbusmenu: [{"id", "label", "type"}]
  {"op": "click", "item": N, "id": ID}   sends the menu item a "clicked" event
Errors come back as {"error": text}. Needs python3 with GObject introspection (gi).
"""

import json
import sys

from gi.repository import Gio, GLib

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []  # {"service", "path"}
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (where,) = params.unpack()
        # An item names either its object path (on the caller's connection) or a bus name.
        item = {"service": sender, "path": where} if where.startswith("/") else \
               {"service": where, "path": "/StatusNotifierItem"}
        items.append(item)
        connection.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                               "StatusNotifierItemRegistered",
                               GLib.Variant("(s)", (item["service"] + item["path"],)))
    invocation.return_value(None)


def on_get(connection, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [i["service"] + i["path"] for i in items])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)


def call(item, path, interface, method, args, reply):
    result = bus.call_sync(item["service"], path, interface, method, args, GLib.VariantType(reply),
                           Gio.DBusCallFlags.NONE, 5000, None)
    return result.unpack()


def props(item):
    (values,) = call(item, item["path"], "org.freedesktop.DBus.Properties", "GetAll",
                     GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
    return {k: v for k, v in values.items() if isinstance(v, (str, int, bool, float, list))}


def layout(item):
    menu = props(item)["Menu"]
    _, (_, _, children) = call(item, menu, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    return [{"id": cid, "label": p.get("label", ""), "type": p.get("type", "standard")}
            for cid, p, _ in children]


def click(item, menu_id):
    menu = props(item)["Menu"]
    call(item, menu, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (menu_id, "clicked", GLib.Variant("s", ""), 0)), "()")
    return True


def answer(line):
    request = json.loads(line)
    op = request["op"]
    if op == "items":
        return items
    item = items[request.get("item", 0)]
    if op == "props":
        return props(item)
    if op == "layout":
        return layout(item)
    if op == "click":
        return click(item, request["id"])
    raise ValueError(f"unknown op {op}")


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    try:
        reply = {"value": answer(line)}
    except Exception as e:  # every request gets an answer line
        reply = {"error": str(e)}
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()
    return True


def on_name(connection, name):
    sys.stdout.write(json.dumps({"ready": name}) + "\n")
    sys.stdout.flush()


loop = GLib.MainLoop()
Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, on_name, None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                  on_input)
loop.run()
