#!/usr/bin/env python3
"""The real host binary with the desktop test pages, under Xvfb in a private D-Bus session with
an unlocked keyring: every command through the real bridge, the content policy against an inline
script, and the window colour the theme file gives before the page paints.

Usage (CTest does this): xvfb-run -a dbus-run-session -- python3 bridge_and_theme_test.py HOST
"""
import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HOST = None
DARK = (0x15, 0x14, 0x13)
LIGHT = (0xF4, 0xF1, 0xEA)
# A point inside the 1280 x 820 window, away from the page's text.
PROBE = (1000, 700)


def pixel(png_path, x, y):
    out = subprocess.run(
        ["convert", png_path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
        check=True, capture_output=True, text=True).stdout
    hexpart = out.strip().splitlines()[-1].split("#")[1][:6]
    return tuple(int(hexpart[i:i + 2], 16) for i in (0, 2, 4))


class Session:
    """Temporary home, XDG folders and a keyring daemon shared by the runs of this file."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="wendro-desktop-")
        self.env = dict(os.environ)
        for var in ("GTK_THEME", "WENDRO_TRUST_CERT", "WENDRO_TRUST_HOST"):
            self.env.pop(var, None)
        for name, sub in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(self.root, sub)
            os.makedirs(path, mode=0o700)
            self.env[name] = path
        self.env["WENDRO_CONSOLE_STDOUT"] = "1"
        self.env["NO_AT_BRIDGE"] = "1"
        # An empty password unlocks (and on first use creates) the login keyring.
        out = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                             input="\n", capture_output=True, text=True, env=self.env, timeout=30)
        for line in out.stdout.splitlines():
            if "=" in line:
                k, v = line.split("=", 1)
                self.env[k] = v
        self.theme_dir = os.path.join(self.env["XDG_DATA_HOME"], "com.wendro.desktop")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class HostRun:
    """One launch of the host; collects the page's console lines and screenshots."""

    def __init__(self, session, extra_env=None):
        env = dict(session.env)
        env.update(extra_env or {})
        self.shots = os.path.join(session.root, "shots")
        os.makedirs(self.shots, exist_ok=True)
        self.lines = queue.Queue()
        self.proc = subprocess.Popen([HOST], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        threading.Thread(target=self._pump, daemon=True).start()
        self.output = []

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def wait_for(self, prefix, timeout=90):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            self.output.append(line)
            # Console lines arrive as "<source>:<line>:<col>: CONSOLE LOG <text>".
            marker = "CONSOLE LOG " + prefix
            if marker in line:
                return line.split(marker, 1)[1].strip()
        raise AssertionError(f"no '{prefix}' from the host (exit {self.proc.poll()}); output:\n"
                             + "\n".join(self.output[-40:]))

    def screenshot(self, name):
        path = os.path.join(self.shots, name + ".png")
        subprocess.run(["import", "-window", "root", path], check=True, timeout=30)
        return path

    def stop(self):
        if self.proc.stdout.closed:
            return
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class DesktopHostTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.session = Session()

    @classmethod
    def tearDownClass(cls):
        cls.session.close()

    def setUp(self):
        shutil.rmtree(self.session.theme_dir, ignore_errors=True)

    def launch(self, theme_file=None, extra_env=None):
        if theme_file is not None:
            os.makedirs(self.session.theme_dir, exist_ok=True)
            with open(os.path.join(self.session.theme_dir, "theme"), "w") as f:
                f.write(theme_file)
        run = HostRun(self.session, extra_env)
        self.addCleanup(run.stop)
        return run

    def test_every_command_through_the_real_bridge(self):
        run = self.launch()
        report = json.loads(run.wait_for("wendro-report"))

        def ok(value):
            return {"ok": True, "value": value}

        expected = {
            "inlineScriptRan": False,
            "bridgeShape": {"bridge": "object", "invoke": "function",
                            "registerCallback": "function", "windowLabel": "main",
                            "unregisterListener": "function"},
            "version": ok("0.3.20"),
            "pending1": ok(None),
            "pending2": ok(None),
            "secretGetBefore": ok(None),
            "secretSet": ok(None),
            "secretGet": ok("tok-desktop-1"),
            "secretClear": ok(None),
            "secretClearAgain": ok(None),
            "secretGetAfter": ok(None),
            "copyShort": {"ok": False, "error": "Invalid PNG"},
            "copyHuge": {"ok": False, "error": "Image too large"},
            "copyJunk": {"ok": False, "error": "Invalid image"},
            "copyGood": ok(None),
            "windowTheme": ok("light"),
            "setTheme": ok(None),
            "innerSize": ok({"width": 1280, "height": 820}),
            "title": ok("wendro"),
        }
        for key, value in expected.items():
            self.assertEqual(report.get(key), value, key)
        refused = ("openFile", "createWindow", "unknown", "wrongType", "cyclic")
        for key in refused:
            self.assertFalse(report[key]["ok"], key)
            self.assertTrue(report[key]["error"], key)
        # The raw channel answers a message without the bridge's token with an error reply.
        raw = json.loads(report["rawWithoutToken"]["value"])
        self.assertFalse(raw["ok"])
        self.assertIn("refused", raw["error"])
        self.assertEqual(report["event"], {"event": "checks:ping", "id": report["listenId"],
                                           "payload": {"n": 1}})
        self.assertNotIn("crash", report)
        with open(os.path.join(self.session.theme_dir, "theme")) as f:
            self.assertEqual(f.read(), "light")
        # The host is still serving after the malformed calls.
        self.assertIsNone(run.proc.poll())

        # Copy and paste with the standard keys inside the web view.
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "^wendro$"],
                                check=True, capture_output=True, text=True,
                                timeout=30).stdout.split()[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=30)
        subprocess.run(["xdotool", "type", "--delay", "40", "copiame"], check=True, timeout=30)
        subprocess.run(["xdotool", "key", "--delay", "100", "ctrl+a", "ctrl+c", "Tab", "ctrl+v"],
                       check=True, timeout=30)
        self.assertEqual(run.wait_for("wendro-pasted", timeout=60), "copiame")

    def test_theme_file_colours_the_first_frame(self):
        cases = [
            # theme file, system theme, expected window colour
            (" dark\n", None, DARK),
            ("Dark", None, LIGHT),
            ("Dark", "Adwaita:dark", DARK),
            ("light", "Adwaita:dark", LIGHT),
        ]
        for content, system, colour in cases:
            with self.subTest(theme=content, system=system):
                extra = {"GTK_THEME": system} if system else {}
                run = self.launch(content, extra)
                run.wait_for("wendro-first-script")
                first = run.screenshot("first")
                report = json.loads(run.wait_for("wendro-report"))
                self.assertEqual(report["windowTheme"]["value"], "dark" if colour == DARK else "light")
                later = run.screenshot("later")
                self.assertEqual(pixel(first, *PROBE), colour)
                self.assertEqual(pixel(later, *PROBE), colour)
                run.stop()


if __name__ == "__main__":
    HOST = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
