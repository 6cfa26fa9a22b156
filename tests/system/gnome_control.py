#!/usr/bin/python3
"""What a person does on a GNOME Shell session, through the shell's and
Mutter's own D-Bus services on the session bus (GNOME has no X server to send
keys to, and does not speak the wlroots input protocols). It reads one request
per line on its standard input and answers each with one line, "ok" and a JSON
value or "error" and why:

    screenshot PATH   the screen, as PNG, by org.gnome.Shell.Screenshot
    windows           the windows, by org.gnome.Shell.Introspect: a list of
                      [title, width, height, focused], oldest first
    keys KEYSYM...    keys pressed and released (X keysym names)
    click X Y [N]     a left click (N clicks) at X, Y of the screen

The shell answers screenshots and lists windows only to callers that own one
of the names it trusts: this helper takes the name of the desktop portal's
backend, which no test session runs. Keys and clicks go through one Mutter
remote desktop session (virtual devices of the compositor's own) that lasts as
long as the helper: while one runs, the shell shows its remote access
indicator in the top bar, so pictures are taken with it there. Runs with
Debian's python3 and its GObject bindings (python3-gi)."""

import json
import sys
import time

from gi.repository import Gio, GLib

BTN_LEFT = 0x110
KEYSYMS = {"Return": 0xFF0D, "Escape": 0xFF1B, "space": 0x20, "Tab": 0xFF09, "Down": 0xFF54,
           "Up": 0xFF52}


def call(bus, name, path, interface, method, args=None, reply=None):
    return bus.call_sync(name, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, 10000, None)


def trusted(bus):
    call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
         "RequestName", GLib.Variant("(su)", ("org.freedesktop.impl.portal.desktop.gtk", 4)),
         "(u)")


def screenshot(bus, path):
    done, written = call(bus, "org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                         "org.gnome.Shell.Screenshot", "Screenshot",
                         GLib.Variant("(bbs)", (False, False, path)), "(bs)").unpack()
    if not done:
        raise SystemExit(f"the shell took no screenshot ({written})")


def windows(bus):
    (found,) = call(bus, "org.gnome.Shell.Introspect", "/org/gnome/Shell/Introspect",
                    "org.gnome.Shell.Introspect", "GetWindows", None, "(a{ta{sv}})").unpack()
    return [[found[key].get("title", ""), found[key]["width"], found[key]["height"],
             found[key]["has-focus"]] for key in sorted(found)]


class RemoteDesktop:
    INTERFACE = "org.gnome.Mutter.RemoteDesktop.Session"

    def __init__(self, bus):
        self.bus = bus
        (self.path,) = call(bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                            "org.gnome.Mutter.RemoteDesktop", "CreateSession", None,
                            "(o)").unpack()
        # The session's object is on the bus a moment after its path is given.
        for _ in range(50):
            try:
                self.session("Start")
                return
            except GLib.Error as error:
                if "UnknownMethod" not in str(error):
                    raise
                time.sleep(0.1)
        raise SystemExit(f"no remote desktop session at {self.path}")

    def session(self, method, args=None):
        call(self.bus, "org.gnome.Mutter.RemoteDesktop", self.path, self.INTERFACE, method, args)

    def keys(self, names):
        for name in names:
            keysym = KEYSYMS[name] if name in KEYSYMS else ord(name)
            for state in (True, False):
                self.session("NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, state)))
                time.sleep(0.05)

    def click(self, x, y, times=1):
        # Relative motion only (absolute needs a screen cast stream): first to
        # the screen's top left corner, where the pointer stops, then to X, Y.
        self.session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (-10000.0, -10000.0)))
        time.sleep(0.1)
        self.session("NotifyPointerMotionRelative", GLib.Variant("(dd)", (float(x), float(y))))
        time.sleep(0.2)
        for state in (True, False) * times:
            self.session("NotifyPointerButton", GLib.Variant("(ib)", (BTN_LEFT, state)))
            time.sleep(0.05)

    def stop(self):
        self.session("Stop")


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    trusted(bus)
    desktop = RemoteDesktop(bus)
    time.sleep(0.5)  # the compositor adds its virtual devices, the shell its indicator
    print("ok null", flush=True)
    for line in sys.stdin:
        what, *args = line.split()
        try:
            answer = None
            if what == "screenshot":
                screenshot(bus, args[0])
            elif what == "windows":
                answer = windows(bus)
            elif what == "keys":
                desktop.keys(args)
            elif what == "click":
                desktop.click(*map(int, args))
            else:
                raise ValueError(f"no such request: {what}")
            print("ok", json.dumps(answer), flush=True)
        except (GLib.Error, ValueError, IndexError, SystemExit) as error:
            print("error", str(error).replace("\n", " "), flush=True)
    desktop.stop()


if __name__ == "__main__":
    main()
