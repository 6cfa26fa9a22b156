#!/usr/bin/env python3
"""A click through a wlroots compositor's virtual pointer (the
zwlr_virtual_pointer_manager_v1 protocol), spoken on the Wayland socket
directly: Debian has no tool for it and its protocol description is not
packaged.

    wl_pointer.py X Y [WIDTH HEIGHT]

moves the pointer to X, Y of a WIDTH x HEIGHT layout (1024 x 768 by default)
and clicks the left button there. Needs XDG_RUNTIME_DIR and WAYLAND_DISPLAY."""

import os
import socket
import struct
import sys
import time

BTN_LEFT = 0x110
DISPLAY, REGISTRY = 1, 2


class Connection:
    def __init__(self):
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], os.environ.get("WAYLAND_DISPLAY",
                                                                          "wayland-0"))
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = REGISTRY
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id

    def send(self, obj, opcode, *args):
        """A request: each argument a 32-bit word or a string."""
        body = b""
        for arg in args:
            if isinstance(arg, str):
                data = arg.encode() + b"\0"
                body += struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)
            else:
                body += struct.pack("=I", arg & 0xFFFFFFFF)
        self.sock.sendall(struct.pack("=II", obj, (8 + len(body)) << 16 | opcode) + body)

    def events(self):
        """The compositor's events until the sync callback fires: (object,
        opcode, body) each."""
        callback = self.new_id()
        self.send(DISPLAY, 0, callback)  # wl_display.sync
        while True:
            while len(self.buffer) < 8 or len(self.buffer) < (
                    struct.unpack_from("=II", self.buffer)[1] >> 16):
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise SystemExit("the compositor closed the connection")
                self.buffer += chunk
            obj, word = struct.unpack_from("=II", self.buffer)
            size = word >> 16
            body, self.buffer = self.buffer[8:size], self.buffer[size:]
            if obj == DISPLAY and word & 0xFFFF == 0:  # wl_display.error
                message = body[12:].split(b"\0")[0].decode()
                raise SystemExit(f"protocol error: {message}")
            if obj == callback:
                return
            yield obj, word & 0xFFFF, body


def main():
    x, y = int(sys.argv[1]), int(sys.argv[2])
    width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (1024, 768)
    wl = Connection()
    wl.send(DISPLAY, 1, REGISTRY)  # wl_display.get_registry
    manager = None
    for obj, opcode, body in wl.events():
        if obj == REGISTRY and opcode == 0:  # wl_registry.global
            name, length = struct.unpack_from("=II", body)
            interface = body[8:8 + length - 1].decode()
            if interface == "zwlr_virtual_pointer_manager_v1":
                manager = wl.new_id()
                wl.send(REGISTRY, 0, name, interface, 1, manager)  # bind, version 1
    if manager is None:
        raise SystemExit("the compositor has no virtual pointer")
    pointer = wl.new_id()
    wl.send(manager, 0, 0, pointer)  # create_virtual_pointer(no seat: the default one)
    now = int(time.monotonic() * 1000)
    wl.send(pointer, 1, now, x, y, width, height)  # motion_absolute
    wl.send(pointer, 4)  # frame
    list(wl.events())
    time.sleep(0.1)  # the surface under the pointer learns of it before the click
    for state in (1, 0):  # pressed, released
        wl.send(pointer, 2, int(time.monotonic() * 1000), BTN_LEFT, state)  # button
        wl.send(pointer, 4)
        list(wl.events())
        time.sleep(0.05)
    wl.send(pointer, 8)  # destroy
    list(wl.events())


if __name__ == "__main__":
    main()
