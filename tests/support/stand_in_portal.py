"""A desktop portal that offers only global shortcuts, on the session bus it is started on.

It binds every shortcut to its preferred trigger unless told to refuse that trigger, and a test
drives it through org.norvel.StandInPortal on the same object:
  Refuse(s trigger)           the next bindings of this trigger are declined by the "user"
  Press(s trigger) / Release  sends Activated / Deactivated for the shortcut bound to it
  Bound() -> as               the triggers bound now, in binding order
Prints "ready" once it owns its name.
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.GlobalShortcuts"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, portal):
        super().__init__(bus, path)
        self.portal = portal
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        self.portal.bindings = [b for b in self.portal.bindings if b[0] != self.path]
        self.remove_from_connection()


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.bindings = []  # (session path, shortcut id, trigger)
        self.refused = set()

    def answer_later(self, sender, token, code, results):
        request = Request(self.bus, f"{PATH}/request/{sender_part(sender)}/{token}")

        def send():
            request.Response(dbus.UInt32(code), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.timeout_add(20, send)
        return request.__dbus_object_path__

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        session = f"{PATH}/session/{sender_part(sender)}/{options['session_handle_token']}"
        Session(self.bus, session, self)
        return self.answer_later(sender, options["handle_token"], 0, {"session_handle": dbus.String(session)})

    @dbus.service.method(IFACE, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender=None):
        granted = []
        for shortcut_id, props in shortcuts:
            trigger = str(props.get("preferred_trigger", ""))
            if trigger in self.refused:
                return self.answer_later(sender, options["handle_token"], 1, {})
            self.bindings.append((str(session), str(shortcut_id), trigger))
            granted.append(dbus.Struct((shortcut_id, dbus.Dictionary({"trigger_description": trigger}, signature="sv"))))
        return self.answer_later(sender, options["handle_token"], 0,
                                 {"shortcuts": dbus.Array(granted, signature="(sa{sv})")})

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == IFACE and prop == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IFACE, signature="osta{sv}")
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    def send(self, signal, trigger):
        for session, shortcut_id, bound in self.bindings:
            if bound == trigger:
                signal(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))

    @dbus.service.method("org.norvel.StandInPortal", in_signature="s")
    def Refuse(self, trigger):
        self.refused.add(str(trigger))

    @dbus.service.method("org.norvel.StandInPortal", in_signature="s")
    def Press(self, trigger):
        self.send(self.Activated, str(trigger))

    @dbus.service.method("org.norvel.StandInPortal", in_signature="s")
    def Release(self, trigger):
        self.send(self.Deactivated, str(trigger))

    @dbus.service.method("org.norvel.StandInPortal", out_signature="as")
    def Bound(self):
        return [b[2] for b in self.bindings]


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName(NAME, bus)
    print("ready", flush=True)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
