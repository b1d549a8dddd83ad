#!/usr/bin/env python3
"""A stand-in for the desktop's org.freedesktop.ScreenSaver on a private
session bus (DBUS_SESSION_BUS_ADDRESS): it answers Inhibit with a cookie of
its own choosing and logs every call to LOG, one line each:

    Inhibit COOKIE APPLICATION<TAB>REASON
    UnInhibit COOKIE

    screensaver_standin.py LOG

"ready" is the first line, once it owns the name. Needs python3-dbus and
python3-gi.
"""

import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.ScreenSaver"


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/ScreenSaver")
        self.log = log
        # Not 1, 2, 3: the program must give back the very cookie it was answered.
        self.next_cookie = 4127

    def write(self, line):
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(line + "\n")

    @dbus.service.method(NAME, in_signature="ss", out_signature="u")
    def Inhibit(self, application, reason):
        cookie = self.next_cookie
        self.next_cookie += 31
        self.write(f"Inhibit {cookie} {application}\t{reason}")
        return dbus.UInt32(cookie)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def UnInhibit(self, cookie):
        self.write(f"UnInhibit {int(cookie)}")


def main():
    log = sys.argv[1]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = ScreenSaver(bus, log)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    service.write("ready")
    try:
        GLib.MainLoop().run()
    finally:
        del name


if __name__ == "__main__":
    main()
