"""Shaderwick for Python: the node of ``shaderwick render`` with NumPy arrays in and out.

    import shaderwick
    r = shaderwick.Renderer(shader="examples/stripes.glsl", format=(640, 360))
    r.set(count=12, tint=(0.2, 0.6, 1.0))
    image = r.render(1)                      # float32, (360, 640, 4), row 0 the top of the image
    r.write("stripes.exr", 1, data_type="half")
    shaderwick.render(shader="grade.glsl", frames="1001-1048", inputs={0: "plate.####.exr"},
                      output="out.####.exr", chunk=(0, 4))

The node's own lines and a run's progress go to the logger "shaderwick" (nothing is printed unless a handler is
set). A Renderer may be used from one thread at a time; several Renderers work in one process, their frames
taking turns on the engine. The GIL is released while a frame renders and while a file is written.
"""

import logging
import os
import re
import threading
from collections import namedtuple

import numpy

from . import _shaderwick

__all__ = ["Renderer", "render", "RunSummary", "Error", "CompileError", "ControlError", "NoDisplayError",
           "RenderError", "__version__"]

__version__ = _shaderwick.version

logger = logging.getLogger("shaderwick")
logger.addHandler(logging.NullHandler())

_NO_DISPLAY = "no display: run under xvfb-run -a, or set DISPLAY"
_COMPILE = re.compile(r"does not compile: line (\d+): (.*?)(?: \[node: .*\])?$")


class Error(Exception):
    """Every error of the module."""


class CompileError(Error):
    """The shader text does not compile. ``line`` is the line of the user's own text (None when the driver named
    none), ``message`` the compiler's words for it, ``log`` the node's lines of the build."""

    def __init__(self, text, line=None, message="", log=""):
        super().__init__(text)
        self.line = line
        self.message = message
        self.log = log


class ControlError(Error, ValueError):
    """An unknown control, or a value a control does not take; the text lists the controls."""


class NoDisplayError(Error):
    """The node's OpenGL context needs an X display."""


class RenderError(Error):
    """Any other failure of a frame, a file or a run."""


RunSummary = namedtuple("RunSummary", "written skipped seconds")


class _CallLogger:
    """The logger as the engine sees it: every line to "shaderwick", and kept for the call's error."""

    def __init__(self):
        self.lines = []

    def info(self, line):
        self.lines.append(line)
        logger.info("%s", line)


def _error(text, control_error, lines=()):
    # The command's hint, in the module's words.
    text = text.replace("with --plugin-path DIR", "with plugin_path=DIR")
    if control_error:
        return ControlError(text)
    found = _COMPILE.search(text)
    if found:
        return CompileError(text, int(found.group(1)), found.group(2).strip(), "\n".join(lines))
    if _NO_DISPLAY in text:
        return NoDisplayError(text)
    return RenderError(text)


def _number(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (int, numpy.integer)):
        return str(int(v))
    if isinstance(v, (float, numpy.floating)):
        return repr(float(v))
    raise TypeError("expected a number, got %r" % (v,))


def _value_text(value):
    """A Python value as the text --set takes: bools as true/false, numbers, tuples of numbers for vectors and
    colours, texts as they are, a format as (width, height)."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, int, float, numpy.integer, numpy.floating)):
        return _number(value)
    if isinstance(value, (tuple, list, numpy.ndarray)):
        return " ".join(_number(v) for v in value)
    raise TypeError("a control takes a bool, int, float, str or a tuple of numbers, not %s" % type(value).__name__)


def _format_text(fmt):
    if isinstance(fmt, str):
        return fmt
    if isinstance(fmt, (tuple, list)) and len(fmt) == 2:
        w, h = fmt
        return "%dx%d" % (int(w), int(h))
    raise TypeError("format is a name such as \"HD_1080\" or (width, height), not %r" % (fmt,))


def _slot(key):
    if key == "mask":
        return 4
    if isinstance(key, (int, numpy.integer)) and not isinstance(key, bool) and 0 <= int(key) <= 3:
        return int(key)
    raise ValueError("an input is 0, 1, 2, 3 or \"mask\", not %r" % (key,))


def _pixels(array):
    """An input array as float32 (height, width, channels), channels 1 to 4, taken as it is when it is float32
    already. Integer types map to 0..1 by their largest value, as OpenImageIO reads integer files."""
    a = numpy.asarray(array)
    if a.ndim == 2:
        a = a[:, :, numpy.newaxis]
    if a.ndim != 3 or not 1 <= a.shape[2] <= 4 or a.shape[0] < 1 or a.shape[1] < 1:
        raise ValueError("an input array has the shape (height, width, channels) with 1 to 4 channels, not %s"
                         % (a.shape,))
    if a.dtype == numpy.float32:
        return a
    if a.dtype == numpy.bool_:
        return a.astype(numpy.float32)
    if numpy.issubdtype(a.dtype, numpy.integer):
        return (a.astype(numpy.float64) / numpy.iinfo(a.dtype).max).astype(numpy.float32)
    if numpy.issubdtype(a.dtype, numpy.floating):
        return a.astype(numpy.float32)
    raise TypeError("an input array holds numbers, not %s" % a.dtype)


def _inputs(inputs):
    arrays, paths = {}, {}
    for key, value in (inputs or {}).items():
        slot = _slot(key)
        if isinstance(value, str) or hasattr(value, "__fspath__"):
            paths[slot] = os.fspath(value)
        else:
            arrays[slot] = _pixels(value)
    return arrays, paths


def _typed(control):
    """A control's value as Python holds it."""
    text, kind = control["value"], control["type"]
    try:
        if kind == "float":
            return float(text)
        if kind == "int":
            return int(text)
        if kind == "bool":
            return text == "true"
        if kind in ("xy", "xyz", "color", "color4", "array"):
            return tuple(float(v) for v in text.split())
    except ValueError:
        pass
    return text


class Renderer:
    """One node kept with its OpenGL context and program from call to call.

    Renderer(shader=PATH | code=TEXT, format="HD_1080" | (width, height), profile=None, controls={...},
    threads=0, plugin_path=None): the shader is read from a file (the "shader_file" control) or given as text
    ("fragment_shader_code"); profile is "auto", "node" or "shadertoy" (left alone when None); controls are set
    in order after the shader, as --set would. Finds Shaderwick.so as the command does: plugin_path, then the
    folders of SHADERWICK_PLUGIN_PATH, then its installation's own.

    Used from one thread at a time: a call while another thread is in one raises Error.
    """

    def __init__(self, shader=None, code=None, format="HD_1080", profile=None, controls=None, threads=0,
                 plugin_path=None):
        if shader is not None and code is not None:
            raise ValueError("give shader or code, not both")
        sets = []
        if profile is not None:
            sets.append(("profile", profile))
        for name, value in (controls or {}).items():
            sets.append((name, _value_text(value)))
        self._busy = threading.Lock()
        self._log = _CallLogger()
        try:
            self._session = _shaderwick.Session(
                self._log, None if shader is None else os.fspath(shader), code, _format_text(format), sets,
                plugin_path or "", int(threads))
        except ValueError as e:  # the format
            raise ControlError("format: %s" % e) from None
        self._call(self._session.open)

    def _call(self, method, *args):
        if not self._busy.acquire(blocking=False):
            raise Error("this Renderer is in use by another thread; use one Renderer per thread")
        try:
            self._log.lines = []
            result = method(*args)
        finally:
            self._busy.release()
        error, control_error = result[-2], result[-1]
        if error:
            raise _error(error, control_error, self._log.lines)
        return result

    def set(self, name=None, value=None, **controls):
        """r.set("gain", 2.0) or r.set(gain=2.0, tint=(1, 0.5, 0.25)): as --set NAME=VALUE, in order."""
        pairs = []
        if name is not None:
            pairs.append((name, value))
        pairs.extend(controls.items())
        for n, v in pairs:
            text = _value_text(v)
            self._call(self._session.set, n, text, "set %s=%s" % (n, text))

    def controls(self):
        """Every control as --list-controls prints it: a list of dicts with name, type, value (a Python value),
        default (what a new node holds, a parameter what the text declares), text (the value as the node saves
        it), label, tooltip, range ((min, max) or None) and choices (an enumeration's)."""
        if not self._busy.acquire(blocking=False):
            raise Error("this Renderer is in use by another thread; use one Renderer per thread")
        try:
            listed = self._session.controls()
        finally:
            self._busy.release()
        for c in listed:
            c["text"] = c["value"]
            c["value"] = _typed(c)
        values = {c["name"]: c["text"] for c in listed}
        defaults = _defaults(values.get("fragment_shader_code", ""), values.get("profile", "auto"))
        for c in listed:
            c["default"] = defaults.get(c["name"])
        return listed

    def render(self, frame=1, inputs=None, camera=None):
        """Renders a frame: a float32 array (height, width, 4), or 3 channels when the output has no alpha, row 0
        the top of the image. inputs maps 0 to 3 and "mask" to an array (height, width, channels), top row
        first, or to an image file (a frame token is replaced by the frame); camera is a .chan file."""
        arrays, paths = _inputs(inputs)
        result = self._call(self._session.render, int(frame), arrays, paths, _path(camera))
        return result[0]

    def write(self, path, frame=1, inputs=None, camera=None, data_type="", compression="", channels=""):
        """Renders a frame as render() does and writes it to path through the command's writer: the same bytes
        as shaderwick render gives with the same options (data_type, compression, channels)."""
        arrays, paths = _inputs(inputs)
        self._call(self._session.write, os.fspath(path), int(frame), arrays, paths, _path(camera),
                   data_type or "", compression or "", channels or "")


class _Discard:
    def info(self, line):
        pass


def _new_node_values(sets):
    session = _shaderwick.Session(_Discard(), None, None, "HD_1080", sets, "", 1)
    error, control_error = session.open()
    if error:
        raise _error(error, control_error)
    return {c["name"]: _typed(c) for c in session.controls()}


_fixed_defaults = None
_parameter_defaults = {}


def _defaults(text, profile):
    """The values of a new node (the command's defaults), with the parameters' as the text declares them. Made
    on nodes of their own, without a context; kept for the last few texts."""
    global _fixed_defaults
    if _fixed_defaults is None:
        _fixed_defaults = _new_node_values([])
    key = (text, profile)
    if key not in _parameter_defaults:
        if len(_parameter_defaults) > 8:
            _parameter_defaults.clear()
        parameters = _new_node_values([("profile", profile), ("fragment_shader_code", text)])
        _parameter_defaults[key] = {n: v for n, v in parameters.items() if n not in _fixed_defaults}
    return {**_fixed_defaults, **_parameter_defaults[key]}


def _path(p):
    return "" if p is None else os.fspath(p)


def _keys_text(keys):
    """--animate's KEYS: as written, or {frame: value} in frame order."""
    if isinstance(keys, str):
        return keys
    return ";".join("%d:%s" % (int(f), _value_text(v)) for f, v in sorted(keys.items()))


def _run_arguments(shader, code, output, frames, format, set, profile, inputs, camera, chunk, use_input0_format,
                   data_type, compression, channels, skip_existing, threads, plugin_path, animate, input_layers):
    args = []
    if shader is not None:
        args += ["--shader", _path(shader)]
    if code is not None:
        args += ["--code=" + code]
    if profile is not None:
        args += ["--profile", profile]
    if format is not None:
        args += ["--format", _format_text(format)]
    if use_input0_format:
        args += ["--use-input0-format"]
    pairs = set.items() if isinstance(set, dict) else (set or [])
    for name, value in pairs:
        args += ["--set", "%s=%s" % (name, _value_text(value))]
    for name, keys in (animate or {}).items():
        args += ["--animate", "%s=%s" % (name, _keys_text(keys))]
    for key, value in (inputs or {}).items():
        slot = _slot(key)
        args += ["--input", "%s=%s" % ("mask" if slot == 4 else slot, _path(value))]
    for key, layer in (input_layers or {}).items():
        args += ["--input-layer", "%s=%s" % (_slot(key), layer)]
    if camera is not None:
        args += ["--camera", _path(camera)]
    if frames is not None:
        args += ["--frames", str(frames)]
    if chunk is not None:
        args += ["--chunk", chunk if isinstance(chunk, str) else "%d/%d" % tuple(chunk)]
    if output is not None:
        args += ["--output", _path(output)]
    if data_type:
        args += ["--data-type", data_type]
    if compression:
        args += ["--compression", compression]
    if channels:
        args += ["--channels", channels]
    if skip_existing:
        args += ["--skip-existing"]
    if threads:
        args += ["--threads", str(int(threads))]
    if plugin_path:
        args += ["--plugin-path", _path(plugin_path)]
    return args


def render(shader=None, code=None, output=None, frames=None, format=None, set=None, profile=None, inputs=None,
           camera=None, chunk=None, use_input0_format=False, data_type=None, compression=None, channels=None,
           skip_existing=False, threads=0, plugin_path=None, animate=None, input_layers=None):
    """A whole run of shaderwick render, its options as keywords: shader or code, output (with a frame token for
    several frames), frames ("1001-1048", "1-10,20"), format, set ({name: value}), profile, inputs ({0: path,
    "mask": path}), camera, chunk ((k, n)), use_input0_format, data_type, compression, channels, skip_existing,
    threads, plugin_path, animate ({name: "1:0.5;48:2.0"} or {name: {1: 0.5, 48: 2.0}}), input_layers ({0: name}). Progress goes to the logger "shaderwick". Returns RunSummary(written, skipped,
    seconds); raises on the first failure, the frames written before it staying."""
    args = _run_arguments(shader, code, output, frames, format, set, profile, inputs, camera, chunk,
                          use_input0_format, data_type, compression, channels, skip_existing, threads, plugin_path,
                          animate, input_layers)
    lines = _CallLogger()
    parsed, ok, error, status, written, skipped, seconds = _shaderwick.run(lines, args)
    if not parsed:
        prefix = "shaderwick: error: "
        raise Error(error[len(prefix):] if error.startswith(prefix) else error)
    if not ok:
        raise _error(error, status == 2, lines.lines)
    return RunSummary(written, skipped, seconds)
