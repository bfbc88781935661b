"""Closing hides the window; the tray's menu (driven over D-Bus as a panel does) brings it back
or quits with code 0; the next start restores the saved geometry; the badge reaches the dock.

Usage: python3 tray_and_window_test.py HOST_BINARY (under Xvfb and a session bus)."""

import json
import os
import subprocess

import desktop_shell as ds



class TrayAndWindowTest(ds.HostTestCase):
    with_shell = True

    def setUp(self):
        super().setUp()
        self.state_file = os.path.join(self.env.env["XDG_CONFIG_HOME"], "com.wendro.desktop",
                                       ".window-state.json")

    def start(self, *args):
        host = self.launch(*args)
        host.wait_record("ready")
        return host, ds.main_window()

    def geometry(self, wid):
        info = ds.window_info(wid)
        return (info["x"], info["y"], info["width"], info["height"])

    def test_tray_menu_reopens_and_quits_and_geometry_survives(self):
        host, wid = self.start()
        props = ds.tray_properties(self.env)
        self.assertEqual(props["Id"], "tray")
        self.assertEqual(props["Title"], "wendro")
        self.assertEqual(props["Status"], "Active")
        size = subprocess.run(["identify", "-format", "%wx%h", props["IconName"]],
                              capture_output=True, text=True, check=True).stdout
        self.assertEqual(size, "32x32", "the tray shows the application's 32 x 32 icon")

        subprocess.run(["xdotool", "windowsize", str(wid), "900", "700"], check=True)
        subprocess.run(["xdotool", "windowmove", str(wid), "150", "90"], check=True)
        ds.wait_for(lambda: self.geometry(wid) == (150, 90, 900, 700), what="move and resize")

        ds.close_window(wid)
        host.wait_record("closed")
        ds.wait_for(lambda: not ds.window_info(wid)["viewable"], what="the window to hide")
        ds.click_tray_item(self.env, "Abrir wendro")
        ds.wait_for(lambda: ds.window_info(wid)["viewable"], what="the tray to open the window")

        ds.close_window(wid)
        ds.wait_for(lambda: not ds.window_info(wid)["viewable"], what="the window to hide")
        ds.click_tray_item(self.env, "Salir de wendro")
        self.assertEqual(host.proc.wait(timeout=20), 0)

        with open(self.state_file, encoding="utf-8") as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]),
                         (150, 90, 900, 700))
        self.assertFalse(saved["visible"])

        _, wid = self.start()
        self.assertTrue(ds.window_info(wid)["viewable"], "a new start always shows the window")
        ds.wait_for(lambda: self.geometry(wid) == (150, 90, 900, 700), what="restored geometry")

    def test_without_saved_state_the_window_has_its_default_size_and_a_session_end_saves(self):
        host, wid = self.start()
        ds.wait_for(lambda: self.geometry(wid)[2:] == (1280, 820), what="the default size")
        self.assertFalse(os.path.exists(self.state_file))
        host.proc.terminate()
        self.assertEqual(host.proc.wait(timeout=20), 0)
        with open(self.state_file, encoding="utf-8") as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["width"], saved["height"], saved["visible"]), (1280, 820, True))

    def act(self, url):
        code, output = ds.launch_again(self.binary, self.env, url)
        self.assertEqual(code, 0, output)

    def test_call_mini_window_operations_move_the_real_window(self):
        host, wid = self.start()
        subprocess.run(["xdotool", "windowmove", str(wid), "40", "30"], check=True)
        ds.wait_for(lambda: self.geometry(wid) == (40, 30, 1280, 820), what="the start position")

        self.act("wendro://test/mini")
        mini = host.wait_record("mini")["mini"]
        self.assertEqual(mini["scale"], 1)
        self.assertEqual(mini["inner"], {"width": 1280, "height": 820})
        self.assertEqual(mini["outer"], {"x": 40, "y": 30})
        # Bottom right of the 1600 x 1000 screen.
        ds.wait_for(lambda: self.geometry(wid) == (1180, 620, 400, 340), what="the mini form")

        self.act("wendro://test/unmini?w=1280&h=820&x=40&y=30")
        host.wait_record("unmini")
        ds.wait_for(lambda: self.geometry(wid) == (40, 30, 1280, 820), what="the normal form")

        ds.focus_nothing()
        self.act("wendro://test/attention")
        host.wait_record("attention")
        self.assertTrue(self.urgent(wid))

    @staticmethod
    def urgent(wid):
        hints = subprocess.run(["xprop", "-id", str(wid), "WM_HINTS"], capture_output=True,
                               text=True).stdout
        return "urgency" in hints.lower()

    def test_badge_count_reaches_the_dock(self):
        host, _ = self.start()
        for count in ("4", None):
            query = f"?count={count}" if count else ""
            code, output = ds.launch_again(self.binary, self.env, f"wendro://test/badge{query}")
            self.assertEqual(code, 0, output)
        ds.wait_for(lambda: len(self.env.shell_records("badge")) >= 2, what="two badge updates")
        updates = [(r["app"], r["count"], r["visible"]) for r in self.env.shell_records("badge")]
        self.assertEqual(updates, [("application://com.wendro.desktop.desktop", 4, True),
                                   ("application://com.wendro.desktop.desktop", 0, False)])


if __name__ == "__main__":
    ds.run_tests()
