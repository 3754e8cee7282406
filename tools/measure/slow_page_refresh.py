#!/usr/bin/env python3
"""What a refresh of a slow, scrolled page costs, for builds side by side.

Usage: slow_page_refresh.py NAME=BINARY [NAME=BINARY ...]

Each build runs in turn on an Xvfb of its own, with a server on 127.0.0.1
(its proxy too, so nothing leaves the machine) that serves a status page in
two pieces, the second SECOND_HALF s after the first. The page is opened,
scrolled well past its first piece with the wheel, and refreshed every
INTERVAL ms for SPAN s. Printed per build: requests and completed loads,
and the program's own process (not the engine's page processes): CPU time
per refresh and its resident memory before, at the end, and at its peak.
Figures only; nothing is judged here.
"""

import http.server
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

SECOND_HALF = 0.6
SPAN = 20.0
INTERVALS = ("250", "1000")


def page_pieces():
    head = """<!doctype html><html><head><meta charset=utf-8>
<title>slow status</title>
<style>
  body { margin: 0; background: #00c000; }
  #top { height: 1200px; background: #ff0000; color: #800000; }
  .row { height: 100px; color: #003000; }
</style>
<script>
  const doc = Math.random().toString(36).slice(2);
  function report(event) {
    new Image().src = '/report?doc=' + doc + '&event=' + event +
        '&y=' + scrollY + '&n=' + Math.random();
  }
  addEventListener('load', () => report('load'));
  let quiet;
  addEventListener('scroll', () => {
    clearTimeout(quiet);
    quiet = setTimeout(() => report('scroll'), 150);
  });
</script></head><body><div id=top>""" + "header " * 80 + "</div>"
    rows = ["<div class=row>row %d</div>" % i for i in range(60)]
    return (head + "".join(rows[:3])).encode(), \
        ("".join(rows[3:]) + "</body></html>").encode()


class Log:
    def __init__(self):
        self.lock = threading.Lock()
        self.entries = []  # (time, path, query)

    def add(self, path, query):
        with self.lock:
            self.entries.append((time.monotonic(), path, query))

    def since(self, t, path, event=None):
        with self.lock:
            return [e for e in self.entries if e[0] >= t and e[1] == path and
                    (event is None or ("event=" + event) in e[2])]


LOG = Log()
FIRST, SECOND = page_pieces()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        target = self.path
        own = "http://127.0.0.1:%d" % self.server.server_address[1]
        if target.startswith(own):
            target = target[len(own):]
        elif target.startswith("http://"):  # as the proxy: the start page
            self.answer(b"<title>start</title>")
            return
        path, _, query = target.partition("?")
        LOG.add(path, query)
        if path == "/status":
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", str(len(FIRST) + len(SECOND)))
            self.end_headers()
            try:
                self.wfile.write(FIRST)
                self.wfile.flush()
                time.sleep(SECOND_HALF)
                self.wfile.write(SECOND)
            except OSError:
                pass
            return
        self.answer(b"", "text/plain", 204 if path == "/report" else 404)

    def answer(self, body, kind="text/html", status=200):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def free_display():
    for n in range(90, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and \
                not os.path.exists("/tmp/.X%d-lock" % n):
            return n
    raise RuntimeError("no free display")


def xdo(display, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ,
                          "DISPLAY": display}, capture_output=True,
                          text=True, check=False).stdout.strip()


def proc_cpu_s(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def proc_mem_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def run(name, binary, port, interval):
    n = free_display()
    display = ":%d" % n
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
    home = tempfile.mkdtemp(prefix="slow-page-")
    program = None
    try:
        time.sleep(1.0)
        proxy = "http://127.0.0.1:%d" % port
        env = {"PATH": os.environ["PATH"], "DISPLAY": display, "HOME": home,
               "XDG_RUNTIME_DIR": home, "NO_AT_BRIDGE": "1",
               "GSETTINGS_BACKEND": "memory",
               "GIO_USE_PROXY_RESOLVER": "libproxy",
               "http_proxy": proxy, "https_proxy": proxy, "no_proxy": ""}
        os.chmod(home, 0o700)
        program = subprocess.Popen([binary], env=env,
                                   stderr=subprocess.DEVNULL)
        window = ""
        for _ in range(150):
            window = xdo(display, "search", "--onlyvisible", "--pid",
                         str(program.pid), "--name", ".")
            if window:
                break
            time.sleep(0.1)
        window = window.split()[0]
        time.sleep(1.0)
        # No window manager runs: the focus goes to the window as one
        # would give it.
        xdo(display, "windowfocus", "--sync", window)

        def click(x, y, button="1", repeat=1):
            xdo(display, "mousemove", "--window", window, str(x), str(y),
                "click", "--repeat", str(repeat), "--delay", "20", button)

        address = "127.0.0.1:%d/status" % port
        click(200, 416)
        xdo(display, "type", "--delay", "5", address)
        start = time.monotonic()
        while not LOG.since(start, "/report", "load"):
            if time.monotonic() - start > 20:
                raise RuntimeError(name + ": the page did not load; window %s; log %s" % (window, LOG.entries[:5]))
            time.sleep(0.05)
        click(368, 200, "5", 60)
        time.sleep(1.0)
        click(492, 416)
        xdo(display, "type", interval)
        cpu0, rss0 = proc_cpu_s(program.pid), proc_mem_kb(program.pid, "VmRSS")
        t0 = time.monotonic()
        click(464, 452)
        time.sleep(SPAN)
        cpu1, rss1 = proc_cpu_s(program.pid), proc_mem_kb(program.pid, "VmRSS")
        hwm = proc_mem_kb(program.pid, "VmHWM")
        requests = len(LOG.since(t0, "/status"))
        loads = len(LOG.since(t0, "/report", "load"))
        print("%-8s %5s ms: %3d requests, %3d loads completed in %.0f s; "
              "program CPU %.1f ms per request (%.2f s in all); RSS %d -> %d "
              "MB, peak %d MB" %
              (name, interval, requests, loads, SPAN,
               1000 * (cpu1 - cpu0) / max(1, requests), cpu1 - cpu0,
               rss0 >> 10, rss1 >> 10, hwm >> 10), flush=True)
    finally:
        if program:
            program.terminate()
            program.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(home, ignore_errors=True)


def main():
    builds = [a.split("=", 1) for a in sys.argv[1:]]
    if not builds:
        sys.exit(__doc__)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    port = server.server_address[1]
    for interval in INTERVALS:
        for name, binary in builds:
            run(name, binary, port, interval)
    server.shutdown()


if __name__ == "__main__":
    main()
