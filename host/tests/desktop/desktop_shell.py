"""Helpers for driving the desktop host from tests: a private environment (home, XDG folders,
runtime folder), the stand-in desktop shell, a recording default handler for outside links, and
the tray menu over D-Bus."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))


def wait_for(predicate, timeout=20.0, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def read_jsonl(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


class DesktopEnv:
    """A temporary home with its own XDG folders, where outside links go to a recorder."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="wendro-desktop-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        self.opened_log = os.path.join(self.root, "opened.txt")
        self.shell_log = os.path.join(self.root, "shell.jsonl")
        for d in (self.home, self.runtime):
            os.makedirs(d, mode=0o700)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
        })
        self.env.pop("XDG_DOWNLOAD_DIR", None)
        self._install_recording_opener()
        self.shell = None

    def _install_recording_opener(self):
        """The system's default programs for web, mail and phone links, replaced by a script
        that writes down what it was asked to open."""
        bindir = os.path.join(self.root, "bin")
        os.makedirs(bindir)
        recorder = os.path.join(bindir, "xdg-open")
        with open(recorder, "w", encoding="utf-8") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_log}"\n')
        os.chmod(recorder, 0o755)
        self.env["PATH"] = bindir + os.pathsep + self.env.get("PATH", "")
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "recorder.desktop"), "w", encoding="utf-8") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;"
                    "x-scheme-handler/mailto;x-scheme-handler/tel;\n")
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w",
                  encoding="utf-8") as f:
            f.write("[Default Applications]\n")
            for scheme in ("http", "https", "mailto", "tel"):
                f.write(f"x-scheme-handler/{scheme}=recorder.desktop\n")

    def opened(self):
        if not os.path.exists(self.opened_log):
            return []
        with open(self.opened_log, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f if line.strip()]

    def start_shell(self):
        self.shell = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "desktop_shell_fake.py"), self.shell_log],
            stdout=subprocess.PIPE, text=True, env=self.env)
        line = self.shell.stdout.readline()
        if line.strip() != "ready":
            raise AssertionError("the stand-in desktop shell did not start")

    def shell_records(self, kind):
        return [r for r in read_jsonl(self.shell_log) if r["kind"] == kind]

    def close(self):
        if self.shell is not None:
            self.shell.terminate()
            self.shell.wait(timeout=10)
            self.shell.stdout.close()
        shutil.rmtree(self.root, ignore_errors=True)


def click_tray_item(env, label, timeout=20.0):
    """Chooses a tray menu item by its text, as the desktop's panel does: through the item's
    exported menu (com.canonical.dbusmenu)."""
    item = wait_for(lambda: (env.shell_records("tray-registered") or [None])[-1], timeout,
                    "the tray icon to register")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    props = bus.call_sync(item["bus_name"], item["path"], "org.freedesktop.DBus.Properties",
                          "GetAll", GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)),
                          GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 5000, None)
    properties = props.unpack()[0]
    menu_path = properties["Menu"]

    def find():
        layout = bus.call_sync(item["bus_name"], menu_path, "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), None,
                               Gio.DBusCallFlags.NONE, 5000, None).unpack()[1]
        for child in layout[2]:
            ident, child_props, _ = child
            if child_props.get("label") == label:
                return ident, properties
        return None

    ident, _ = wait_for(find, timeout, f"tray item {label!r}")
    bus.call_sync(item["bus_name"], menu_path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), 0)), None,
                  Gio.DBusCallFlags.NONE, 5000, None)
    return properties


def tray_properties(env, timeout=20.0):
    item = wait_for(lambda: (env.shell_records("tray-registered") or [None])[-1], timeout,
                    "the tray icon to register")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    return bus.call_sync(item["bus_name"], item["path"], "org.freedesktop.DBus.Properties",
                         "GetAll", GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)),
                         GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 5000,
                         None).unpack()[0]


class HostProcess:
    """The host binary running in a DesktopEnv; its page's "wendro-test" console records are
    collected from its standard output."""

    MARK = "CONSOLE LOG wendro-test "

    def __init__(self, binary, env, args=()):
        import threading

        self.records = []
        self.output = []
        self._lock = threading.Lock()
        self.proc = subprocess.Popen([binary, *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True,
                                     env={**env.env, "WENDRO_CONSOLE_STDOUT": "1"})
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.output.append(line)
                at = line.find(self.MARK)
                if at >= 0:
                    self.records.append(json.loads(line[at + len(self.MARK):]))

    def with_key(self, key):
        with self._lock:
            return [r for r in self.records if key in r]

    def wait_record(self, key, timeout=30.0, count=1):
        found = wait_for(lambda: len(self.with_key(key)) >= count and self.with_key(key),
                         timeout, f"page record {key!r}")
        return found[count - 1]

    def text(self):
        with self._lock:
            return "".join(self.output)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            code = self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            code = self.proc.wait()
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        return code


def launch_again(binary, env, *args, timeout=20):
    """A second launch, as the desktop starts it for a link: returns its exit code and output."""
    done = subprocess.run([binary, *args], env=env.env, capture_output=True, text=True,
                          timeout=timeout)
    return done.returncode, done.stdout + done.stderr


# --- the X display -------------------------------------------------------------------------

def windows_named(title):
    done = subprocess.run(["xdotool", "search", "--name", f"^{title}$"], capture_output=True,
                          text=True)
    return [int(w) for w in done.stdout.split()]


def window_pid(wid):
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_PID"], capture_output=True,
                         text=True).stdout
    found = re.search(r"= (\d+)", out)
    return int(found.group(1)) if found else None


def is_normal_window(wid):
    out = subprocess.run(["xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE"], capture_output=True,
                         text=True).stdout
    return "_NET_WM_WINDOW_TYPE_NORMAL" in out


def main_window(timeout=30.0):
    """The window titled "wendro" (the tray's fallback icon window shares the title)."""
    def find():
        normal = [w for w in windows_named("wendro") if is_normal_window(w)]
        return normal[0] if normal else None
    return wait_for(find, timeout, "the main window")


def window_info(wid):
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout
    info = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        info[key.strip()] = value.strip()
    return {
        "viewable": info.get("Map State") == "IsViewable",
        "x": int(info.get("Absolute upper-left X", "0")),
        "y": int(info.get("Absolute upper-left Y", "0")),
        "width": int(info.get("Width", "0")),
        "height": int(info.get("Height", "0")),
    }


def _x11():
    import ctypes
    import ctypes.util

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    return x11


def focus_nothing():
    """Takes the keyboard focus away from every window, as switching to another program does."""
    x11 = _x11()
    dpy = x11.XOpenDisplay(None)
    x11.XSetInputFocus(dpy, 0, 0, 0)  # None, RevertToNone, CurrentTime
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def close_window(wid):
    """Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW)."""
    import ctypes
    import ctypes.util

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(None)
    if not dpy:
        raise AssertionError("cannot open the display")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = wid
    event.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, wid, 0, 0, ctypes.byref(event))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


class HostTestCase(unittest.TestCase):
    """Each test gets its own DesktopEnv; every host it starts is stopped afterwards."""

    binary = None
    with_shell = False

    def setUp(self):
        self.env = DesktopEnv()
        if self.with_shell:
            self.env.start_shell()
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            host.stop()
        self.env.close()

    def launch(self, *args):
        host = HostProcess(self.binary, self.env, args)
        self.hosts.append(host)
        return host


def run_tests():
    """Runs the calling file's tests with the host binary named as the first argument."""
    HostTestCase.binary = os.path.abspath(sys.argv.pop(1))
    unittest.main(module="__main__", verbosity=2)
