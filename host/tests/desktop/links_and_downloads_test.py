"""The page's links, new windows, downloads and notifications as the client uses them: outside
addresses go to the system's default handler and the window stays on its page, files land in
Downloads under safe unique names with a notification, page notifications reach the
notification server.

Usage: python3 links_and_downloads_test.py HOST_BINARY (under Xvfb and a session bus)."""

import os
import time
import unittest
from urllib.parse import quote

import desktop_shell as ds

PAGE = "app://localhost/index.html"


class LinksAndDownloadsTest(unittest.TestCase):
    """One host for every case: each case leaves the page where it found it."""

    @classmethod
    def setUpClass(cls):
        cls.env = ds.DesktopEnv()
        cls.env.start_shell()
        cls.host = ds.HostProcess(ds.HostTestCase.binary, cls.env)
        cls.host.wait_record("ready")
        cls.downloads = os.path.join(cls.env.home, "Downloads")

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()
        cls.env.close()

    def act(self, action, **query):
        url = f"wendro://test/{action}"
        if query:
            url += "?" + "&".join(f"{k}={quote(v, safe='')}" for k, v in query.items())
        code, output = ds.launch_again(ds.HostTestCase.binary, self.env, url)
        self.assertEqual(code, 0, output)

    def report(self):
        count = len(self.host.with_key("report")) + 1
        self.act("report")
        return self.host.wait_record("report", count=count)

    def notifications(self):
        return [(r["summary"], r["body"]) for r in self.env.shell_records("notify")]

    def test_outside_links_open_in_the_default_program_and_the_window_stays(self):
        before = len(self.env.opened())
        cases = [
            ("click", {"url": "https://example.com/a", "target": "_blank"}),
            ("click", {"url": "https://example.org/plain"}),
            ("click", {"url": "mailto:ana@example.com", "target": "_blank"}),
            ("window-open", {"url": "https://example.net/w"}),
        ]
        for action, query in cases:
            self.act(action, **query)
        expected = ["https://example.com/a", "https://example.org/plain",
                    "mailto:ana@example.com", "https://example.net/w"]
        ds.wait_for(lambda: len(self.env.opened()) >= before + len(expected),
                    what="the default handler to be asked")
        self.assertEqual(sorted(self.env.opened()[before:]), sorted(expected))
        self.assertEqual(self.report()["report"], PAGE)
        owners = {ds.window_pid(w) for w in ds.windows_named("wendro") if ds.is_normal_window(w)}
        self.assertEqual(owners, {self.host.proc.pid})
        self.assertEqual(len([w for w in ds.windows_named("wendro") if ds.is_normal_window(w)]), 1)

    def test_other_schemes_and_blob_windows_open_nothing(self):
        before = len(self.env.opened())
        self.act("click", url="file:///etc/hostname")
        self.act("window-open", blob="1")
        self.host.wait_record("windowOpen")
        self.assertEqual(self.report()["report"], PAGE)
        time.sleep(1)
        self.assertEqual(self.env.opened()[before:], [])

    def test_downloads_get_safe_unique_names_and_a_notification(self):
        for _ in range(2):
            self.act("download", name="Informe: final?.pdf", content="informe")
        self.act("download", name='cita "1" <2>|3*.txt', content="rc")
        self.act("download", name="../../escape.txt", content="x")
        ds.wait_for(lambda: self.notifications().count(
            ("wendro", "Quedó en tu carpeta Descargas.")) >= 4, what="four download notices")
        names = sorted(os.listdir(self.downloads))
        for name in ("Informe_ final_.pdf", "Informe_ final_ (1).pdf", "cita _1_ _2__3_.txt"):
            self.assertIn(name, names)
        with open(os.path.join(self.downloads, "Informe_ final_ (1).pdf"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "informe")
        escaped = [n for n in names if n.endswith("escape.txt")]
        self.assertEqual(len(escaped), 1, names)
        self.assertFalse(os.path.exists(os.path.join(self.env.home, "escape.txt")))
        self.assertFalse(os.path.exists(os.path.join(self.env.root, "escape.txt")))

    def test_a_failed_download_is_announced(self):
        self.act("download-revoked", name="perdido.txt")
        ds.wait_for(lambda: ("wendro", "No se pudo descargar el archivo.") in self.notifications(),
                    what="the failure notice")
        left = os.listdir(self.downloads) if os.path.isdir(self.downloads) else []
        self.assertNotIn("perdido.txt", left, "no empty file is left")

    def test_page_notifications_reach_the_notification_server(self):
        self.act("notify", title="x")
        self.act("notify", title="Hola", body="Mundo")
        record = self.host.wait_record("notified")
        self.assertEqual(record["close"], "undefined", "the page object has no methods")
        ds.wait_for(lambda: ("Hola", "Mundo") in self.notifications(), what="the notifications")
        self.assertIn(("x", ""), self.notifications())
        shown = [r for r in self.env.shell_records("notify") if r["summary"] == "x"][0]
        self.assertEqual(shown["app"], "wendro")
        self.assertEqual(shown["icon"], "com.wendro.desktop")
        self.assertEqual(self.report()["permission"], "granted")
        self.act("permission")
        self.assertEqual(self.host.wait_record("requested"),
                         {"requested": "granted", "permission": "granted"})


if __name__ == "__main__":
    ds.run_tests()
