"""A GNOME Shell session in the sandbox, as the GNOME test and the GUI's show
benchmark run it: the sandbox's own system bus with UPower on it (the shell's
panel asks it at start), the user's session bus, and the shell on its headless
backend (a Wayland compositor with a virtual 1024x768 monitor, no X server)
with the AppIndicator extension, the StatusNotifierItem host of GNOME
desktops."""

import os
import shutil
import subprocess

from vesk_system import wait_until

EXTENSION = "ubuntu-appindicators@ubuntu.com"
WAYLAND = "wayland-gnome"
# The sandbox's /run is a tmpfs of its own: anyone may own any name on this
# bus, as every service on it is the test's.
SYSTEM_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def installed():
    return shutil.which("gnome-shell") is not None


def start(uid, home, env, log):
    """The buses and the shell for the user uid (home, and env with
    XDG_RUNTIME_DIR, an existing folder of the user's, and the session bus's
    DBUS_SESSION_BUS_ADDRESS, a unix path in it); the shell's messages go to
    the file log. Returns the processes, to kill in reverse order; once it
    returns, the extension's StatusNotifierWatcher is on the session bus."""
    def as_user(argv):
        return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"] + argv

    started = []

    def launch(argv, user_env=None, stderr=subprocess.DEVNULL):
        started.append(subprocess.Popen(argv, env=user_env, stdout=subprocess.DEVNULL,
                                        stderr=stderr))

    os.makedirs("/run/dbus", exist_ok=True)
    with open("/tmp/system-bus.conf", "w") as config:
        config.write(SYSTEM_BUS)
    launch(["dbus-daemon", "--config-file=/tmp/system-bus.conf", "--nofork"])
    wait_until(lambda: os.path.exists("/run/dbus/system_bus_socket"), 10, "the system bus")
    launch(["/usr/libexec/upowerd"])
    bus = env["DBUS_SESSION_BUS_ADDRESS"]
    launch(as_user(["dbus-daemon", "--session", "--nofork", f"--address={bus}"]), env)
    wait_until(lambda: os.path.exists(bus.partition("unix:path=")[2]), 10, "the session bus")
    subprocess.run(as_user(["gsettings", "set", "org.gnome.shell", "enabled-extensions",
                            f"['{EXTENSION}']"]), env=env, check=True)
    # The shell's notice that its screen lock needs the display manager, taken
    # as shown already (else it covers every picture).
    shell_data = f"{home}/.local/share/gnome-shell"
    subprocess.run(as_user(["mkdir", "-p", shell_data]), check=True)
    subprocess.run(as_user(["touch", f"{shell_data}/lock-warning-shown"]), check=True)
    with open(log, "w") as messages:
        launch(as_user(["gnome-shell", "--headless", "--wayland", "--no-x11",
                        "--virtual-monitor", "1024x768", "--wayland-display", WAYLAND]),
               env, messages)
    wait_until(lambda: subprocess.run(
        as_user(["busctl", "--user", "status", "org.kde.StatusNotifierWatcher"]), env=env,
        capture_output=True).returncode == 0, 60, "the shell's tray (the extension's watcher)")
    return started
