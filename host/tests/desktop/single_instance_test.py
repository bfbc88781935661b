"""One running copy per user: links given to a later launch reach the first copy's page, the
later launch ends without a window, and a link that starts the program waits for the page.

Usage: python3 single_instance_test.py HOST_BINARY (under Xvfb and a session bus)."""

import os
import socket
import subprocess
import time

import desktop_shell as ds

PACKAGING = os.path.join(ds.HERE, "..", "..", "packaging")


class SingleInstanceTest(ds.HostTestCase):
    def test_link_that_starts_the_program_waits_for_the_page(self):
        host = self.launch("wendro://c/77?m=5#frag")
        self.assertEqual(host.wait_record("ready")["pending"], "/c/77?m=5")
        self.assertEqual(host.with_key("navigate"), [])

    def test_second_launch_hands_over_its_link_and_shows_the_hidden_window(self):
        host = self.launch()
        self.assertIsNone(host.wait_record("ready")["pending"])
        wid = ds.main_window()
        ds.close_window(wid)
        host.wait_record("closed")
        ds.wait_for(lambda: not ds.window_info(wid)["viewable"], what="the window to hide")
        self.assertIsNone(host.proc.poll(), "closing the window does not end the program")

        # A stray writer on the channel is dropped and changes nothing.
        sock_path = os.path.join(self.env.runtime, "com.wendro.desktop", "instance.sock")
        self.assertEqual(os.stat(sock_path).st_mode & 0o077, 0)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as stray:
            stray.connect(sock_path)
            stray.sendall(b"GET / HTTP/1.1\r\n\r\n")
            stray.settimeout(5)
            self.assertEqual(stray.recv(16), b"")

        started = time.monotonic()
        code, output = ds.launch_again(self.binary, self.env, "wendro://c/123")
        self.assertEqual(code, 0, output)
        self.assertLess(time.monotonic() - started, 10)

        self.assertEqual(host.wait_record("navigate")["navigate"], "/c/123")
        ds.wait_for(lambda: ds.window_info(wid)["viewable"], what="the window to come back")
        time.sleep(1)
        self.assertEqual([r["navigate"] for r in host.with_key("navigate")], ["/c/123"])
        owners = {ds.window_pid(w) for w in ds.windows_named("wendro")}
        self.assertEqual(owners, {host.proc.pid}, "the later launch made no window")

        # A launch without a link only brings the window forward.
        ds.close_window(wid)
        ds.wait_for(lambda: not ds.window_info(wid)["viewable"], what="the window to hide")
        code, output = ds.launch_again(self.binary, self.env)
        self.assertEqual(code, 0, output)
        ds.wait_for(lambda: ds.window_info(wid)["viewable"], what="the window to come back")
        self.assertEqual(len(host.with_key("navigate")), 1)

    def test_a_first_copy_that_does_not_answer_fails_the_later_launch(self):
        import fcntl

        folder = os.path.join(self.env.runtime, "com.wendro.desktop")
        os.makedirs(folder, mode=0o700)
        with open(os.path.join(folder, "instance.lock"), "w", encoding="utf-8") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)  # holds the lock, never listens
            code, output = ds.launch_again(self.binary, self.env, "wendro://c/1", timeout=30)
        self.assertEqual(code, 1, output)
        self.assertIn("error al iniciar wendro", output)
        self.assertEqual(ds.windows_named("wendro"), [])

    def test_works_without_a_session_bus(self):
        self.env.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.env.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(
            self.env.root, "no-bus")
        host = self.launch()
        host.wait_record("ready")
        code, output = ds.launch_again(self.binary, self.env, "wendro://c/42")
        self.assertEqual(code, 0, output)
        self.assertEqual(host.wait_record("navigate")["navigate"], "/c/42")

    def test_links_opened_by_the_desktop_reach_the_running_program(self):
        host = self.launch()
        host.wait_record("ready")
        subprocess.run([os.path.join(PACKAGING, "install-desktop-entry.sh"), self.binary],
                       env=self.env.env, check=True, capture_output=True)
        subprocess.run(["gio", "open", "wendro://c/5"], env=self.env.env, check=True,
                       capture_output=True, timeout=30)
        self.assertEqual(host.wait_record("navigate")["navigate"], "/c/5")

    def test_a_crashed_run_leaves_nothing_that_blocks_the_next(self):
        host = self.launch()
        host.wait_record("ready")
        host.proc.kill()
        host.proc.wait()
        sock_path = os.path.join(self.env.runtime, "com.wendro.desktop", "instance.sock")
        self.assertTrue(os.path.exists(sock_path), "a killed run leaves its socket behind")
        again = self.launch("wendro://c/8")
        self.assertEqual(again.wait_record("ready")["pending"], "/c/8")


if __name__ == "__main__":
    ds.run_tests()
