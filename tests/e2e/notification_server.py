"""A notification server for the tests: owns org.freedesktop.Notifications on the session bus,
appends every Notify call as one JSON line to the file named by its first argument, and answers
each one, after a short pause, by invoking the notification's first action (the last one given,
or "default") and then closing it as dismissed.

Needs Debian's python3 with python3-dbus and python3-gi. Prints "ready" once it owns the name."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.next_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        nid = self.next_id
        actions = [str(a) for a in actions]
        with open(self.record, "a") as f:
            f.write(json.dumps({"id": nid, "app": str(app), "icon": str(icon), "summary": str(summary),
                                "body": str(body), "actions": actions,
                                "hints": {str(k): str(v) for k, v in hints.items()}}) + "\n")
        keys = actions[0::2]
        chosen = keys[-1] if keys else "default"
        GLib.timeout_add(300, self.answer, nid, chosen)
        return nid

    def answer(self, nid, action):
        self.ActionInvoked(nid, action)
        self.NotificationClosed(nid, 2)
        return False

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.NotificationClosed(nid, 3)

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("norvel-test", "norvel", "1", "1.2")

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    server = Server(bus, sys.argv[1])
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    main()
