"""shaderwick view under a real X server: lines on standard input, saves of the shader, keys and the mouse."""
import os
import select
import struct
import subprocess
import time
import zlib

import pytest

EXE = os.environ["SHADERWICK_EXE"]

SHADER = """uniform float amount;
void mainImage(out vec4 c, in vec2 p) {
    c = vec4(p.x / iResolution.x, amount, iMouse.x / iResolution.x, iMouse.y / iResolution.y + 0.1 * iTime);
}
"""


def render(folder, *args):
    r = subprocess.run([EXE, "render", *args], cwd=folder, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr


def read(path):
    with open(path, "rb") as f:
        return f.read()


def save(path, text):
    """As editors save: a new file renamed over the old one."""
    tmp = str(path) + ".swp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


class View:
    def __init__(self, folder, *args):
        self.folder = folder
        self.err_path = os.path.join(folder, "view.err")
        self.err = open(self.err_path, "w")
        self.p = subprocess.Popen([EXE, "view", *args], cwd=folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=self.err, text=True, bufsize=1)

    def line(self, timeout=60):
        ready, _, _ = select.select([self.p.stdout], [], [], timeout)
        assert ready, "no line from the view within %s s; its errors: %s" % (timeout, self.errors())
        return self.p.stdout.readline().rstrip("\n")

    def ask(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        return self.line()

    def errors(self):
        if not self.err.closed:
            self.err.flush()
        with open(self.err_path) as f:
            return f.read()

    def end(self):
        try:
            return self.p.wait(timeout=30)
        finally:
            self.err.close()

    def window(self):
        deadline = time.time() + 30
        while time.time() < deadline:
            r = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(self.p.pid)],
                               capture_output=True, text=True, timeout=30)
            ids = r.stdout.split()
            if ids:
                return ids[0]
            time.sleep(0.2)
        pytest.fail("the view's window did not appear")


def until(what, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if what():
            return True
        time.sleep(0.1)
    return False


def test_lines_on_standard_input_drive_it_as_the_command_line_would(tmp_path):
    (tmp_path / "s.glsl").write_text(SHADER)
    v = View(tmp_path, "--shader", "s.glsl", "--format", "64x32", "--frames", "1-5", "--output", "v.####.png")
    assert v.ask("set amount=0.25") == "ok set amount=0.25"
    assert v.ask("frame 3") == "ok frame 3"
    assert v.ask("write") == "ok wrote v.0003.png"
    for bad, says in [("set amount", "error: set needs NAME=VALUE"), ("set nothing=1", "error: nothing=1: unknown"),
                      ("set amount=abc", "error: amount=abc"), ("frame x", "error: frame needs a whole number"),
                      ("jump 3", "error: unknown command 'jump'")]:
        assert v.ask(bad).startswith(says), bad
    assert v.ask("quit") == "ok quit"
    assert v.end() == 0
    render(tmp_path, "--shader", "s.glsl", "--format", "64x32", "--frames", "3", "--set", "amount=0.25", "--output",
           "r.####.png")
    assert read(tmp_path / "v.0003.png") == read(tmp_path / "r.0003.png")


def test_a_save_rebuilds_and_a_broken_text_keeps_the_window(tmp_path):
    shader = tmp_path / "s.glsl"
    shader.write_text(SHADER)
    v = View(tmp_path, "--shader", "s.glsl", "--format", "64x32", "--output", "v.png")
    assert v.ask("write") == "ok wrote v.png"
    first = read(tmp_path / "v.png")

    save(shader, SHADER.replace("p.x / iResolution.x", "1.0 - p.x / iResolution.x"))
    render(tmp_path, "--shader", "s.glsl", "--format", "64x32", "--output", "r.png")
    wanted = read(tmp_path / "r.png")
    assert wanted != first
    assert until(lambda: v.ask("write") == "ok wrote v.png" and read(tmp_path / "v.png") == wanted)

    # A save that does not compile says so once, with the user's line; the view goes on.
    save(shader, SHADER.replace("amount, iMouse", "amount iMouse"))
    assert until(lambda: "error" in v.errors())
    time.sleep(1)
    errors = [line for line in v.errors().splitlines() if line.startswith("shaderwick: error:")]
    assert len(errors) == 1, v.errors()
    assert "line 3" in errors[0], errors[0]

    # The file gone for a moment, then back, mended.
    os.remove(shader)
    time.sleep(0.5)
    shader.write_text(SHADER)
    assert until(lambda: v.ask("write") == "ok wrote v.png" and read(tmp_path / "v.png") == first)
    assert len([line for line in v.errors().splitlines() if line.startswith("shaderwick: error:")]) == 1
    assert v.ask("quit") == "ok quit"
    assert v.end() == 0


def xwd_rgb(xwd):
    """An X window dump (32 bits a pixel, as Xvfb's 24-bit screens give) as (width, height, rows of 8-bit RGB)."""
    h = struct.unpack(">25I", xwd[:100])
    header_size, width, height, byte_order, bpp, bytes_per_line, ncolors = h[0], h[4], h[5], h[7], h[11], h[12], h[19]
    masks = h[14:17]
    assert bpp == 32
    data = xwd[header_size + 12 * ncolors:]
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            at = y * bytes_per_line + 4 * x
            (p,) = struct.unpack("<I" if byte_order == 0 else ">I", data[at:at + 4])
            for mask in masks:
                row.append((p & mask) >> ((mask & -mask).bit_length() - 1))
        rows.append(bytes(row))
    return width, height, rows


def window_rgb(window, x, y):
    """The window's pixel as the X server holds it."""
    dump = subprocess.run(["xwd", "-silent", "-id", window], capture_output=True, check=True, timeout=30).stdout
    _, _, rows = xwd_rgb(dump)
    return tuple(rows[y][3 * x:3 * x + 3])


def xwd_to_png(xwd, png):
    width, height, rows = xwd_rgb(xwd)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(b"\0" + row for row in rows))) + chunk(b"IEND", b""))


def test_the_window_shows_each_save_in_place_or_by_rename(tmp_path):
    shader = tmp_path / "s.glsl"
    text = "void mainImage(out vec4 c, in vec2 p) { c = vec4(RED, 0.5, 0.0, 1.0); }\n"
    shader.write_text(text.replace("RED", "0.25"))
    v = View(tmp_path, "--shader", "s.glsl", "--format", "64x32")
    w = v.window()
    assert until(lambda: window_rgb(w, 32, 16) == (64, 128, 0))
    for red, byte, how in [("0.75", 191, "renamed"), ("1.0", 255, "in place"), ("0.0", 0, "renamed")]:
        start = time.time()
        if how == "renamed":
            save(shader, text.replace("RED", red))
        else:
            with open(shader, "w") as f:
                f.write(text.replace("RED", red))
        assert until(lambda: window_rgb(w, 32, 16) == (byte, 128, 0)), how
        print("%s save shown after %.2f s" % (how, time.time() - start))
    assert v.ask("quit") == "ok quit"
    assert v.end() == 0
    assert "error" not in v.errors()


def test_keys_and_the_mouse(tmp_path):
    (tmp_path / "s.glsl").write_text(SHADER)
    v = View(tmp_path, "--shader", "s.glsl", "--format", "64x32", "--frames", "1-4", "--set", "amount=0.5",
             "--output", "v.####.png")
    w = v.window()

    def key(name):
        subprocess.run(["xdotool", "key", "--window", w, name], check=True, timeout=30)

    # Right twice, Left once, Right: frame 3; Home: frame 1; Left from the first frame wraps to the last.
    for name in ["Right", "Right", "Left", "Right"]:
        key(name)
    key("s")
    assert v.line() == "wrote v.0003.png"
    key("Home")
    key("Left")
    key("s")
    assert v.line() == "wrote v.0004.png"

    # A press at window pixel (10, 9) of a window the image's size: iMouse is (10.5, 32 - 9.5).
    subprocess.run(["xdotool", "mousemove", "--window", w, "10", "9", "click", "1"], check=True, timeout=30)
    time.sleep(0.5)
    key("s")
    assert v.line() == "wrote v.0004.png"
    render(tmp_path, "--shader", "s.glsl", "--format", "64x32", "--frames", "3-4", "--set", "amount=0.5",
           "--output", "r.####.png")
    assert read(tmp_path / "v.0003.png") == read(tmp_path / "r.0003.png")
    render(tmp_path, "--shader", "s.glsl", "--format", "64x32", "--frames", "4", "--set", "amount=0.5", "--set",
           "mouseposition=10.5 22.5", "--output", "m.####.png")
    assert read(tmp_path / "v.0004.png") == read(tmp_path / "m.0004.png")

    subprocess.run(["xdotool", "key", "--window", w, "q"], capture_output=True, timeout=30)  # its release finds no window
    assert v.end() == 0
    assert "error" not in v.errors()


def test_screenshot_for_the_readme(tmp_path):
    source = os.path.join(os.environ["SHADERWICK_SOURCE_DIR"], "examples", "plasma.glsl")
    v = View(tmp_path, "--shader", source, "--format", "640x360", "--frames", "12")
    w = v.window()
    time.sleep(1)
    dump = tmp_path / "view.xwd"
    subprocess.run(["xwd", "-silent", "-id", w, "-out", str(dump)], check=True, timeout=30)
    shot = os.path.join(os.environ["SHADERWICK_BUILD_DIR"], "view-screenshot.png")
    xwd_to_png(read(dump), shot)
    assert os.path.getsize(shot) > 1000
    title = subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True, check=True).stdout
    assert title.startswith("plasma.glsl - frame 12 - ") and title.rstrip().endswith(" s - 640x360"), title
    v.p.stdin.close()  # the end of standard input closes nothing
    time.sleep(0.5)
    assert v.p.poll() is None
    subprocess.run(["xdotool", "key", "--window", w, "Escape"], capture_output=True, timeout=30)
    assert v.end() == 0


def test_without_a_display_it_says_what_render_says(tmp_path):
    (tmp_path / "s.glsl").write_text(SHADER)
    env = dict(os.environ, DISPLAY="")
    args = ["--shader", "s.glsl", "--format", "64x32", "--output", "x.png"]
    view = subprocess.run([EXE, "view", *args], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
    run = subprocess.run([EXE, "render", *args], cwd=tmp_path, env=env, capture_output=True, text=True, timeout=60)
    assert view.returncode == 1 and view.stdout == ""
    assert view.stderr.splitlines()[-1] == run.stderr.splitlines()[-1]
    assert len(view.stderr.splitlines()) == 1


@pytest.mark.parametrize("args, says", [
    (["--window", "10x10"], "--window needs WxH with each side from 16 to 16384"),
    (["--skip-existing", "--output", "x.png"], "view shows frames"),
    (["--output", "x.png", "--frames", "1-3"], "needs a frame token"),
    (["--output", "x.png", "--output", "y.jpg"], "several outputs and --resize belong to render"),
    (["--output", "x.png", "--resize", "0.5"], "several outputs and --resize belong to render"),
])
def test_command_line_mistakes(tmp_path, args, says):
    r = subprocess.run([EXE, "view", "--code", "void main(){}", *args], cwd=tmp_path, capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 2
    assert says in r.stderr
