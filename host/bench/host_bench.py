#!/usr/bin/env python3
"""Host measurements, side by side with a bare WebKitGTK window in the same run (not a test):

  - process start to the first page script (median of several launches, each program in turn);
  - resident memory of the host and its web processes with the page shell loaded;
  - binary size;
  - serving time of the largest embedded asset (median).

Usage: python3 host/bench/host_bench.py [BUILD_DIR]   (default: build-h1, then build)
It re-runs itself under xvfb-run and dbus-run-session when no display is set.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
LAUNCHES = 5
SETTLE_SECONDS = 8


def build_dir():
    if len(sys.argv) > 1:
        return os.path.abspath(sys.argv[1])
    for name in ("build-h1", "build"):
        path = os.path.join(ROOT, name)
        if os.path.exists(os.path.join(path, "host", "wendro")):
            return path
    sys.exit("no build found; pass the build folder")


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def memory_kib(pid):
    """Resident and proportional set sizes summed over the process and its descendants; the
    proportional one counts shared libraries once instead of once a process."""
    rss = pss = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss


class Launch:
    def __init__(self, argv, env):
        self.t0_ms = time.time() * 1000
        # Page console lines arrive on either stream depending on the process that writes them.
        self.proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, errors="replace")
        self.first_ms = None
        self.seen = threading.Event()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            if "wendro-first-script " in line and self.first_ms is None:
                self.first_ms = float(line.split("wendro-first-script ", 1)[1].split()[0])
                self.seen.set()
        self.seen.set()

    def startup_ms(self, timeout=60):
        self.seen.wait(timeout)
        return None if self.first_ms is None else self.first_ms - self.t0_ms

    def stop(self):
        # Measurements only: no need for a clean exit. The web processes end with their parent.
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def main():
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24",
                               "dbus-run-session", "--", sys.executable] + sys.argv)
    build = build_dir()
    host = os.path.join(build, "host", "wendro")
    probe_host = os.path.join(build, "host", "wendro-bridge-test-host")
    serve_bench = os.path.join(build, "host", "wendro_asset_serve_bench")
    tmp = tempfile.mkdtemp(prefix="wendro-bench-")
    try:
        minimal = os.path.join(tmp, "minimal-webview")
        cflags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"],
                                check=True, capture_output=True, text=True).stdout.split()
        subprocess.run(["cc", "-O2", os.path.join(HERE, "minimal_webview.c"), "-o", minimal]
                       + cflags, check=True)

        env = dict(os.environ, WENDRO_CONSOLE_STDOUT="1", NO_AT_BRIDGE="1")
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                     "XDG_RUNTIME_DIR"):
            path = os.path.join(tmp, name.lower())
            os.makedirs(path, mode=0o700)
            env[name] = path
        # An unlocked keyring, so the probe page's keyring calls never wait on a prompt.
        unlocked = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                                  input="\n", capture_output=True, text=True, env=env, timeout=30)
        for line in unlocked.stdout.splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                env[key] = value

        # 1. Start to first page script, the two programs in turn.
        times = {"host": [], "minimal": []}
        for _ in range(LAUNCHES):
            for name, argv in (("host", [probe_host]), ("minimal", [minimal])):
                launch = Launch(argv, env)
                ms = launch.startup_ms()
                launch.stop()
                print(f"  {name}: {'no page script' if ms is None else f'{ms:.0f} ms'}",
                      file=sys.stderr, flush=True)
                if ms is not None:
                    times[name].append(ms)
        host_ms = statistics.median(times["host"])
        minimal_ms = statistics.median(times["minimal"])

        # 2. Resident memory with the page loaded (the real shell for the host).
        rss = {}
        for name, argv in (("host", [host]), ("minimal", [minimal])):
            launch = Launch(argv, env)
            time.sleep(SETTLE_SECONDS)
            rss[name] = memory_kib(launch.proc.pid)
            launch.stop()

        # 3. Binary size.
        stripped = os.path.join(tmp, "wendro-stripped")
        subprocess.run(["strip", "-o", stripped, host], check=True)

        # 4. Serving time.
        serving = subprocess.run([serve_bench], check=True, capture_output=True,
                                 text=True).stdout.strip()

        with open("/proc/loadavg") as f:
            load = f.read().split()[0]
        print(f"load average at the end: {load} on {os.cpu_count()} cores")
        print(f"start to first page script (median of {LAUNCHES}): host {host_ms:.0f} ms, "
              f"bare WebKitGTK window {minimal_ms:.0f} ms, ratio {host_ms / minimal_ms:.2f} "
              f"(aim: at most 1.5)")
        print(f"  host runs: {', '.join(f'{t:.0f}' for t in times['host'])}")
        print(f"  bare runs: {', '.join(f'{t:.0f}' for t in times['minimal'])}")
        for label, i in (("resident (RSS)", 0), ("proportional (PSS)", 1)):
            print(f"memory {label}, program and its web processes: host "
                  f"{rss['host'][i] / 1024:.0f} MiB with the shell loaded, bare window "
                  f"{rss['minimal'][i] / 1024:.0f} MiB, ratio "
                  f"{rss['host'][i] / max(1, rss['minimal'][i]):.2f}")
        print(f"binary size: {os.path.getsize(host) / 1048576:.1f} MiB "
              f"({os.path.getsize(stripped) / 1048576:.1f} MiB stripped)")
        print("serving (aim: under 2 ms median):")
        for line in serving.splitlines():
            print("  " + line)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
