#!/usr/bin/env python3
"""Drives the real korvane program on a virtual X display as a user would:
mouse clicks and key presses from outside, a loopback TCP peer or a
pseudo-terminal on the other end.

    e2e_smoke.py KORVANE tcp|serial SHOT.png

Exits 77 (skipped) when Xvfb, xauth, xdotool or import is missing.
"""
import os
import pty
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
TIMEOUT = 30.0  # failure bound only; every wait polls for its condition
STARTUP_TIMEOUT = 90.0  # a sanitizer build starting on a loaded machine

# Widget centres inside the window, for the window size the configuration
# below sets (1200x600 at the screen's corner).
CONNECT = (147, 42)
RX_HEX = (186, 134)
TERMINAL = (657, 75)
INPUT_LINE = (690, 556)
FILE_MENU = (26, 12)
DATA_AREA = (700, 400)  # the byte view is light, the VT100 screen black
TERMINAL_ROWS = ["Off", "Strip escapes", "VT100"]


def fail(msg):
    print("e2e: " + msg, file=sys.stderr)
    sys.exit(1)


def wait_for(what, cond, timeout=TIMEOUT, proc=None):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = cond()
        if value:
            return value
        if proc is not None and proc.poll() is not None:
            fail("the program ended (status %d) while waiting for %s" % (proc.returncode, what))
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def xdo(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True).stdout


def write_config(folder, template, kind, target):
    with open(template) as f:
        text = f.read()
    if kind == "tcp":
        text = text.replace('<ConnectionType value="Serial" />', '<ConnectionType value="TCP" />')
        text = text.replace('<TCP host="127.0.0.1" port="10001" />',
                            '<TCP host="127.0.0.1" port="%d" />' % target)
    else:
        text = text.replace('<Selection value="" />', '<Selection value="%s" />' % target)
    text = text.replace('<Window x="100" y="100" width="1200" height="600"',
                        '<Window x="0" y="0" width="1200" height="600"')
    with open(os.path.join(folder, "Korvane.cfg"), "w") as f:
        f.write(text)


class TcpPeer:
    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.server.settimeout(0.05)
        self.port = self.server.getsockname()[1]
        self.conn = None
        self.got = b""

    def connected(self):
        try:
            self.conn, _ = self.server.accept()
            self.conn.setblocking(False)
            return True
        except OSError:
            return False

    def send(self, data):
        self.conn.sendall(data)

    def read(self):
        try:
            self.got += self.conn.recv(65536)
        except BlockingIOError:
            pass
        return self.got

    def close(self):
        for s in (self.conn, self.server):
            if s:
                s.close()


class PtyPeer:
    """The device end of a pseudo-terminal; the program opens the other end."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)
        self.got = b""

    def connected(self):
        # The program's termios setup turns echo off on its end.
        import termios
        return not termios.tcgetattr(self.slave)[3] & termios.ECHO

    def send(self, data):
        os.write(self.master, data)

    def read(self):
        if select.select([self.master], [], [], 0)[0]:
            try:
                self.got += os.read(self.master, 65536)
            except OSError:
                pass
        return self.got

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def click(win, pos):
    xdo("mousemove", "--window", win, pos[0], pos[1])
    xdo("click", 1)


def program_windows(pid):
    return set(xdo("search", "--onlyvisible", "--pid", str(pid)).split())


def pick_combo(win, pos, row, rows, pid):
    # Picked with the mouse from the open list: keys typed before the list
    # holds the keyboard would reach the view behind it.
    before = program_windows(pid)
    click(win, pos)
    popup = sorted(wait_for("the list to open", lambda: program_windows(pid) - before))[0]
    geo = dict(line.split("=") for line in xdo("getwindowgeometry", "--shell", popup).split())
    x, y, w, h = (int(geo[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    xdo("mousemove", x + w // 2, y + h * (2 * row + 1) // (2 * rows))
    xdo("click", 1)
    wait_for("the list to close", lambda: not (program_windows(pid) - before))


def brightness(pos):
    out = subprocess.run(["import", "-window", "root", "-crop", "1x1+%d+%d" % pos,
                          "-colorspace", "gray", "-format", "%[fx:int(255*p{0,0}.r)]", "info:"],
                         capture_output=True, text=True).stdout
    return int(out or 0)


def expect_peer_gets(peer, data):
    wait_for("the peer to receive %r" % data, lambda: data in peer.read())
    peer.got = b""


def grab(path):
    subprocess.run(["import", "-window", "root", "-crop", "1200x600+0+0", path], check=True,
                   capture_output=True)


def main():
    if len(sys.argv) != 4:
        fail("usage: e2e_smoke.py KORVANE tcp|serial SHOT.png")
    if os.environ.get("E2E_ON_DISPLAY") != "1":
        # The X server's own tools are checked by xvfb-session (77 too).
        missing = [t for t in ("xdotool", "import") if not shutil.which(t)]
        if missing:
            print("e2e: skipped, not installed: " + ", ".join(missing))
            sys.exit(SKIP)
        env = dict(os.environ, E2E_ON_DISPLAY="1")
        session = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                               "xvfb-session")
        sys.exit(subprocess.run([session, "1280x800", sys.executable, *sys.argv],
                                env=env).returncode)

    program, kind, shot = sys.argv[1], sys.argv[2], sys.argv[3]
    template = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "core", "data",
                            "default.cfg")
    peer = TcpPeer() if kind == "tcp" else PtyPeer()
    work = tempfile.mkdtemp()
    write_config(work, template, kind, peer.port if kind == "tcp" else peer.path)

    env = dict(os.environ, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=work)
    # The X keyboard library hands strndup strings that are not NUL-terminated
    # (within bounds); ASan's strict string checks would stop start-up there.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":strict_string_checks=0"
    # Suppressed known leaks stay silent: only real findings reach stderr.
    env["LSAN_OPTIONS"] = env.get("LSAN_OPTIONS", "") + ":print_suppressions=0"
    err_path = os.path.join(work, "stderr.txt")
    with open(err_path, "w") as err:
        proc = subprocess.Popen([program], cwd=work, env=env, stderr=err)
    try:
        win = wait_for("the main window",
                       lambda: xdo("search", "--onlyvisible", "--name", "Korvane").split(),
                       STARTUP_TIMEOUT, proc)[0]
        # Mapped is not yet drawn: wait until the window takes input focus.
        wait_for("window focus", lambda: (xdo("windowfocus", "--sync", win),
                                          xdo("getwindowfocus").strip() == win)[1])

        click(win, CONNECT)
        wait_for("the program to connect", peer.connected)
        peer.send(b"U-Boot 2024.01\r\nsensor-node login: ")

        click(win, INPUT_LINE)
        xdo("type", "--delay", 30, "root")
        xdo("key", "Return")
        expect_peer_gets(peer, b"root")

        click(win, RX_HEX)

        # In VT100 mode keys go to the device, one by one.
        pick_combo(win, TERMINAL, TERMINAL_ROWS.index("VT100"), len(TERMINAL_ROWS), proc.pid)
        wait_for("the VT100 screen", lambda: brightness(DATA_AREA) < 64)
        peer.send(b"\x1b[2J\x1b[H\x1b[1mVT100\x1b[0m screen\r\n$ ")
        xdo("key", "--delay", 30, "l", "s")
        expect_peer_gets(peer, b"ls")
        pick_combo(win, TERMINAL, TERMINAL_ROWS.index("Off"), len(TERMINAL_ROWS), proc.pid)
        wait_for("the byte view", lambda: brightness(DATA_AREA) > 192)

        peer.send(b"back to lines\r\n")
        click(win, INPUT_LINE)
        xdo("type", "--delay", 30, "exit")
        xdo("key", "Return")
        expect_peer_gets(peer, b"exit")

        os.makedirs(os.path.dirname(os.path.abspath(shot)), exist_ok=True)
        grab(shot)

        # File > Exit, as a user closes it.
        click(win, FILE_MENU)
        xdo("key", "Up", "Return")
        code = wait_for("the program to exit", lambda: proc.poll() is not None and [proc.returncode])[0]
    except SystemExit:
        with open(err_path) as f:
            print("e2e: the program's standard error so far:\n" + f.read(), file=sys.stderr)
        raise
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        peer.close()

    with open(err_path) as f:
        stderr = f.read()
    shutil.rmtree(work, ignore_errors=True)
    if code != 0:
        fail("exit status %d, stderr:\n%s" % (code, stderr))
    if stderr.strip():
        fail("unexpected standard error output:\n" + stderr)
    print("e2e %s: ok, screenshot=%s" % (kind, shot))


if __name__ == "__main__":
    main()
