"""import shaderwick: the node through Python on a real context (Mesa under Xvfb), against the command's own files."""

import gc
import logging
import os
import subprocess
import sys
import threading
import time

import numpy
import pytest

import shaderwick

SOURCE = os.environ["SHADERWICK_SOURCE_DIR"]
EXE = os.environ["SHADERWICK_EXE"]
STRIPES = os.path.join(SOURCE, "examples", "stripes.glsl")

PASS_THROUGH = "void main() { gl_FragColor = texture2D(iTexture0, gl_FragCoord.xy / iResolution.xy); }"
# Long enough on llvmpipe that a thread can be seen running beside it.
HEAVY = """
void main() {
    vec2 p = gl_FragCoord.xy / iResolution.xy;
    float v = 0.0;
    for (int i = 0; i < 4000; ++i) v = fract(sin(v * 12.9898 + p.x * 78.233 + p.y) * 43758.5453);
    gl_FragColor = vec4(v, v, v, 1.0);
}
"""


def command(*args, cwd=None):
    done = subprocess.run([EXE, "render", *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def python(script, env=None):
    """Runs a script in a fresh interpreter; returns (exit status, stdout, stderr)."""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env)
    return done.returncode, done.stdout, done.stderr


def ramp(height, width, channels):
    """Every value distinct, rows from the top: row 0 holds the smallest."""
    n = height * width * channels
    return (numpy.arange(n, dtype=numpy.float32) / n).reshape(height, width, channels)


@pytest.fixture(scope="module")
def pass_through():
    return shaderwick.Renderer(code=PASS_THROUGH, format=(7, 5))


@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_an_array_comes_back_exactly_top_row_first(pass_through, channels):
    image = ramp(5, 7, channels)
    out = pass_through.render(1, inputs={0: image})
    assert out.dtype == numpy.float32 and out.shape == (5, 7, 4)
    # One channel feeds red, green and blue; two those and alpha; as a file's channels would.
    rgb = image[:, :, [0, 0, 0]] if channels <= 2 else image[:, :, :3]
    numpy.testing.assert_array_equal(out[:, :, :3], rgb)
    if channels in (2, 4):
        numpy.testing.assert_array_equal(out[:, :, 3], image[:, :, channels - 1])


@pytest.mark.parametrize("image, expected", [
    (numpy.full((5, 7), 51, numpy.uint8), 0.2),                 # 2-D, integers map to 0..1 by their largest value
    (numpy.full((5, 7, 3), 65535, numpy.uint16), 1.0),
    (numpy.full((5, 7, 3), 0.25, numpy.float64), 0.25),
    (numpy.full((5, 14, 3), 0.5, numpy.float32)[:, ::2], 0.5),  # a strided view, read in place
])
def test_other_types_and_layouts_of_array(pass_through, image, expected):
    out = pass_through.render(1, inputs={0: image})
    numpy.testing.assert_allclose(out[:, :, :3], expected, rtol=1e-6)


def test_an_array_changed_in_place_is_read_again(pass_through):
    image = numpy.zeros((5, 7, 3), numpy.float32)
    assert pass_through.render(1, inputs={0: image})[0, 0, 0] == 0
    image[:] = 0.75
    assert pass_through.render(1, inputs={0: image})[0, 0, 0] == 0.75


@pytest.mark.parametrize("bad", [numpy.zeros((5, 7, 5)), numpy.zeros(5), numpy.zeros((0, 7, 3))])
def test_an_array_of_another_shape_is_refused(pass_through, bad):
    with pytest.raises(ValueError, match="height, width, channels"):
        pass_through.render(1, inputs={0: bad})


def test_an_input_from_a_file(tmp_path, pass_through):
    image = ramp(5, 7, 4)
    source = shaderwick.Renderer(code=PASS_THROUGH, format=(7, 5))
    path = str(tmp_path / "in.exr")
    source.write(path, 1, inputs={0: image})
    numpy.testing.assert_array_equal(pass_through.render(1, inputs={0: path}), image)


def test_controls_and_parameters_change_the_image():
    r = shaderwick.Renderer(shader=STRIPES, format=(64, 8), controls={"count": 4})
    four = r.render(1)
    # Four stripes half coloured: the tint in the first 8 columns of each 16, black in the others.
    numpy.testing.assert_allclose(four[0, 0], (1.0, 0.5, 0.125, 1.0))
    numpy.testing.assert_array_equal(four[0, 8], (0, 0, 0, 1))
    r.set(count=2, tint=(0.25, 1, 0))
    r.set("width", 0.75)
    two = r.render(1)
    numpy.testing.assert_allclose(two[0, 0], (0.25, 1.0, 0.0, 1.0))
    numpy.testing.assert_allclose(two[0, 20], (0.25, 1.0, 0.0, 1.0))
    numpy.testing.assert_array_equal(two[0, 26], (0, 0, 0, 1))


def test_controls_list_what_list_controls_prints():
    r = shaderwick.Renderer(shader=STRIPES, format=(64, 8))
    r.set(count=12, use_input0_format=False)
    controls = {c["name"]: c for c in r.controls()}
    listed = command("--shader", STRIPES, "--format", "64x8", "--set", "count=12", "--list-controls").stdout
    assert [line.split()[0] for line in listed.splitlines()] == [c["name"] for c in r.controls()]
    assert controls["count"]["type"] == "int" and controls["count"]["value"] == 12
    assert controls["count"]["label"] == "Stripes" and controls["count"]["range"] == (1, 64)
    assert controls["count"]["tooltip"] == "how many across the image"
    assert controls["tint"]["type"] == "color" and controls["tint"]["value"] == (1.0, 0.5, 0.125)
    assert controls["width"]["value"] == 0.5
    # Defaults: a new node's values, the parameters' as the text declares them.
    assert controls["count"]["default"] == 8 and controls["tint"]["default"] == (1.0, 0.5, 0.125)
    assert controls["debug"]["default"] is False and controls["shader_file"]["default"] == ""
    assert controls["use_input0_format"]["value"] is False
    assert controls["profile"]["choices"] == ["auto", "node", "shadertoy"]


@pytest.mark.parametrize("name, value, says", [
    ("nosuch", 1, "unknown control 'nosuch'; the controls are: "),
    ("framerate", "fast", "bad value 'fast' for control 'framerate'"),
])
def test_a_bad_control_raises_control_error(name, value, says):
    r = shaderwick.Renderer(shader=STRIPES, format=(8, 8))
    with pytest.raises(shaderwick.ControlError, match=says) as raised:
        r.set(name, value)
    assert isinstance(raised.value, shaderwick.Error)
    with pytest.raises(shaderwick.ControlError, match=says):
        shaderwick.Renderer(shader=STRIPES, format=(8, 8), controls={name: value})


def test_a_bad_format_raises_control_error():
    with pytest.raises(shaderwick.ControlError, match="format: "):
        shaderwick.Renderer(shader=STRIPES, format="NoSuchFormat")


def test_compile_error_names_the_users_line():
    r = shaderwick.Renderer(code="void main() {\n    vec3 c = vec3(1.0);\n    gl_FragColor = vec4(c, 1.0) + foo;\n}",
                            format=(8, 8))
    with pytest.raises(shaderwick.CompileError) as raised:
        r.render(1)
    assert raised.value.line == 3
    assert "foo" in raised.value.message
    assert "foo" in raised.value.log
    # The node keeps working once the text is mended.
    r.set(fragment_shader_code="void main() { gl_FragColor = vec4(0.5); }")
    assert r.render(1)[0, 0, 0] == 0.5


@pytest.mark.parametrize("suffix, options, args", [
    ("exr", {}, []),
    ("exr", {"data_type": "half", "compression": "piz"}, ["--data-type", "half", "--compression", "piz"]),
    ("png", {"channels": "rgb"}, ["--channels", "rgb"]),
    ("tif", {"data_type": "uint8"}, ["--data-type", "uint8"]),
])
def test_write_gives_the_commands_bytes(tmp_path, suffix, options, args):
    plate = str(tmp_path / "plate.exr")
    shaderwick.Renderer(code="void main() { gl_FragColor = vec4(gl_FragCoord.xy / 64.0, 0.5, 1.0); }",
                        format=(48, 24)).write(plate)
    shader = "void main() { gl_FragColor = texture2D(iTexture0, gl_FragCoord.xy / iResolution.xy) * gain; }"
    shader = "#version 120\nuniform float gain = 1.0;\n" + shader
    ours, theirs = str(tmp_path / ("ours." + suffix)), str(tmp_path / ("theirs." + suffix))
    r = shaderwick.Renderer(code=shader, format=(48, 24), controls={"gain": 0.5})
    r.write(ours, 7, inputs={0: plate}, **options)
    command("--code", shader, "--format", "48x24", "--set", "gain=0.5", "--input", "0=" + plate, "--frames", "7",
            "--output", theirs, *args)
    with open(ours, "rb") as a, open(theirs, "rb") as b:
        assert a.read() == b.read()


def test_write_refuses_to_overwrite_its_input(tmp_path):
    plate = str(tmp_path / "plate.exr")
    r = shaderwick.Renderer(code=PASS_THROUGH, format=(8, 8))
    r.write(plate)
    before = open(plate, "rb").read()
    with pytest.raises(shaderwick.RenderError, match="refusing to overwrite"):
        r.write(plate, inputs={0: plate})
    assert open(plate, "rb").read() == before


def test_two_renderers_in_one_process():
    red = shaderwick.Renderer(code="void main() { gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0); }", format=(8, 4))
    green = shaderwick.Renderer(code="void main() { gl_FragColor = vec4(0.0, 1.0, 0.0, 1.0); }", format=(4, 8))
    for _ in range(2):
        a, b = red.render(1), green.render(1)
        assert a.shape == (4, 8, 4) and b.shape == (8, 4, 4)
        numpy.testing.assert_array_equal(a[2, 3], (1, 0, 0, 1))
        numpy.testing.assert_array_equal(b[2, 3], (0, 1, 0, 1))


def test_renderers_on_threads_of_their_own_take_turns():
    colours = [(1.0, 0.0, 0.0, 1.0), (0.0, 0.0, 1.0, 1.0)]
    renderers = [shaderwick.Renderer(code="void main() { gl_FragColor = vec4%s; }" % (c,), format=(16, 16))
                 for c in colours]
    got = [[], []]

    def work(i):
        for frame in range(1, 5):
            got[i].append(renderers[i].render(frame)[3, 3].tolist())

    threads = [threading.Thread(target=work, args=(i,)) for i in (0, 1)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == [[list(colours[0])] * 4, [list(colours[1])] * 4]


def test_thread_keeps_running_while_a_frame_renders():
    r = shaderwick.Renderer(code=HEAVY, format=(256, 256))
    r.render(1)  # the program is built
    counted = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = counted[0]
        r.render(2)
        during = counted[0] - before
    finally:
        stop.set()
        counter.join()
    # Holding the GIL would leave the counter where it was.
    assert during > 1000


def test_thread_sharing_a_renderer_gets_an_error():
    r = shaderwick.Renderer(code=HEAVY, format=(256, 256))
    done = []
    worker = threading.Thread(target=lambda: done.append(r.render(1)))
    worker.start()
    refused = None
    while worker.is_alive() and refused is None:
        try:
            r.controls()
        except shaderwick.Error as e:
            refused = e
        time.sleep(0.001)
    worker.join()
    assert refused is not None and "another thread" in str(refused)
    assert done[0].shape == (256, 256, 4)


def test_node_lines_go_to_the_logger_not_stdout(capfd, caplog):
    caplog.set_level(logging.INFO, logger="shaderwick")
    shaderwick.Renderer(code="void main() { gl_FragColor = vec4(1.0); }", format=(8, 8)).render(1)
    out, err = capfd.readouterr()
    assert out == "" and err == ""
    assert any("Compile-Bind-Draw" in r.getMessage() for r in caplog.records if r.name == "shaderwick")


def test_a_renderer_collected_while_another_one_logs():
    class Collect(logging.Handler):
        def emit(self, record):
            gc.collect()

    log = logging.getLogger("shaderwick")
    handler = Collect()
    log.addHandler(handler)
    log.setLevel(logging.INFO)
    try:
        doomed = shaderwick.Renderer(code="void main() { gl_FragColor = vec4(1.0); }", format=(8, 8))
        doomed.render(1)
        doomed.itself = doomed  # only the collector ends it: inside the next call, from the handler
        del doomed
        r = shaderwick.Renderer(code="void main() { gl_FragColor = vec4(0.25); }", format=(8, 8))
        assert r.render(1)[0, 0, 0] == 0.25
        assert r.render(2)[0, 0, 0] == 0.25
    finally:
        log.removeHandler(handler)
        log.setLevel(logging.NOTSET)


def test_whole_run_in_chunks_gives_the_commands_files(tmp_path, caplog):
    caplog.set_level(logging.INFO, logger="shaderwick")
    shader = "void main() { gl_FragColor = vec4(iFrame / 8.0, gl_FragCoord.xy / 16.0, 1.0); }"
    (tmp_path / "cmd").mkdir()
    (tmp_path / "py").mkdir()
    command("--code", shader, "--format", "16x8", "--frames", "1-5", "--set", "framerate=25",
            "--output", str(tmp_path / "cmd" / "f.####.exr"))
    written = 0
    for k in range(2):
        summary = shaderwick.render(code=shader, format=(16, 8), frames="1-5", set={"framerate": 25},
                                    output=tmp_path / "py" / "f.####.exr", chunk=(k, 2))
        assert summary.skipped == 0 and summary.seconds > 0
        written += summary.written
    assert written == 5
    for f in range(1, 6):
        name = "f.%04d.exr" % f
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "cmd" / name).read_bytes()
    assert any("wrote" in r.getMessage() for r in caplog.records if r.name == "shaderwick")
    again = shaderwick.render(code=shader, format=(16, 8), frames="1-5", set={"framerate": 25},
                              output=tmp_path / "py" / "f.####.exr", skip_existing=True)
    assert (again.written, again.skipped) == (0, 5)


def test_whole_run_with_animated_controls_gives_the_commands_files(tmp_path):
    shader = "#version 120\nuniform float gain = 1.0;\nvoid main() { gl_FragColor = vec4(gain); }"
    command("--code", shader, "--format", "4x4", "--frames", "1-3", "--animate", "gain=1:0.25;3:0.75",
            "--output", str(tmp_path / "cmd.#.exr"))
    shaderwick.render(code=shader, format=(4, 4), frames="1-3", animate={"gain": {3: 0.75, 1: 0.25}},
                      output=str(tmp_path / "py.#.exr"))
    for f in (1, 2, 3):
        assert (tmp_path / ("py.%d.exr" % f)).read_bytes() == (tmp_path / ("cmd.%d.exr" % f)).read_bytes()


@pytest.mark.parametrize("options, error, says", [
    ({"frames": "5-1"}, shaderwick.Error, "ends before it starts"),
    ({"set": {"nosuch": 1}}, shaderwick.ControlError, "unknown control 'nosuch'"),
    ({"code": "void main() {\n gl_FragColor = vec4(1.0) + bar;\n}"}, shaderwick.CompileError, "line 2"),
])
def test_a_failed_run_raises(tmp_path, options, error, says):
    run = {"code": "void main() { gl_FragColor = vec4(1.0); }", "format": (8, 8),
           "output": str(tmp_path / "x.exr"), **options}
    with pytest.raises(error, match=says):
        shaderwick.render(**run)
    assert not (tmp_path / "x.exr").exists()


def test_nothing_is_printed_without_a_handler_and_the_process_ends_well():
    status, out, err = python(
        "import shaderwick, tempfile, os\n"
        "d = tempfile.mkdtemp()\n"
        "shaderwick.render(code='void main() { gl_FragColor = vec4(1.0); }', format=(8, 8), frames='1-2',\n"
        "                  output=os.path.join(d, 'a.####.png'))\n"
        "shaderwick.Renderer(code='void main() { gl_FragColor = vec4(1.0); }', format=(8, 8)).render(1)\n"
        "print('done')\n")
    assert (status, out, err) == (0, "done\n", "")


def test_no_display_raises_no_display_error():
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    status, out, err = python(
        "import shaderwick\n"
        "r = shaderwick.Renderer(code='void main() { gl_FragColor = vec4(1.0); }', format=(8, 8))\n"
        "try:\n"
        "    r.render(1)\n"
        "except shaderwick.NoDisplayError as e:\n"
        "    print('no display:', 'xvfb-run' in str(e))\n", env=env)
    assert (status, out) == (0, "no display: True\n"), err


def test_a_moved_installation_imports_and_finds_its_own_plugin(tmp_path):
    installed, moved = tmp_path / "installed", tmp_path / "moved"
    done = subprocess.run([os.environ["SHADERWICK_CMAKE"], "--install", os.environ["SHADERWICK_BUILD_DIR"],
                           "--prefix", str(installed)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    installed.rename(moved)
    packages = moved / "lib" / ("python%d.%d" % sys.version_info[:2]) / "site-packages"
    env = {k: v for k, v in os.environ.items() if k not in ("SHADERWICK_PLUGIN_PATH", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(packages)
    script = ("import shaderwick\n"
              "print(shaderwick.__file__)\n"
              "try:\n"
              "    r = shaderwick.Renderer(code='void main() { gl_FragColor = vec4(0.5); }', format=(4, 4))\n"
              "    print(r.render(1)[0, 0, 0])\n"
              "except shaderwick.Error as e:\n"
              "    print(e)\n")
    status, out, err = python(script, env)
    assert (status, out) == (0, "%s\n0.5\n" % (packages / "shaderwick" / "__init__.py")), err
    # Without it, the error names every folder searched, its own last.
    (moved / "lib" / "shaderwick" / "plugins" / "Shaderwick.so").unlink()
    status, out, err = python(script, env)
    assert out.splitlines()[1] == ("no plug-in 'Shaderwick.so' found in %s; give its folder with plugin_path=DIR"
                                   % (moved / "lib" / "shaderwick" / "plugins")), err


def test_version():
    assert shaderwick.__version__ == command("--version").stdout.split()[-1]
