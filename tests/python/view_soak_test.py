"""shaderwick view over 200 rebuilds: its memory and open files stay where they were after the first ones."""
import os

from view_test import EXE, View

TEXTS = ["void mainImage(out vec4 c, in vec2 p) { c = vec4(p.x / iResolution.x, 0.25, 0.5, 1.0); }",
         "void mainImage(out vec4 c, in vec2 p) { c = vec4(0.5, p.y / iResolution.y, 0.25, 1.0); }"]


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")


def test_two_hundred_rebuilds_hold_no_more_memory_or_files(tmp_path):
    assert os.path.exists(EXE)
    v = View(tmp_path, "--code", TEXTS[0], "--format", "256x256", "--output", "v.png")
    after = {}
    for n in range(1, 201):
        # Each text differs from the one before: the program is built again.
        assert v.ask("set fragment_shader_code=" + TEXTS[n % 2]).startswith("ok set"), v.errors()
        if n in (40, 200):
            after[n] = (resident_kib(v.p.pid), len(os.listdir("/proc/%d/fd" % v.p.pid)))
    assert v.ask("write") == "ok wrote v.png"
    assert v.ask("quit") == "ok quit"
    assert v.end() == 0
    print("after 40 rebuilds: %d KiB resident, %d files; after 200: %d KiB, %d files" % (after[40] + after[200]))
    # A program's objects and a 256 x 256 float frame (1 MiB) are what a leak would hold: 160 of them are far
    # beyond this.
    assert after[200][0] - after[40][0] < 16 * 1024
    assert after[200][1] == after[40][1]
