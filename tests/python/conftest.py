"""What the Python tests share: the build's programs, document-like pages and
running the command and the script host on them.

CTest runs these tests with the build's package first on PYTHONPATH and
NUV_BIN_DIR naming the folder of bkgremoval and imageengine.
"""

import os
import subprocess
import zlib
from pathlib import Path

import numpy
import pytest
from PIL import Image

BIN_DIR = Path(os.environ.get("NUV_BIN_DIR", ""))
SAMPLES = Path(__file__).resolve().parents[2] / "samples"


def program_environment():
    """The environment for the build's programs.  Under the sanitizers the
    interpreter runs with their runtime preloaded for the extension; the
    programs carry their own copy, and two of them refuse to run."""
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    return env


def program(name):
    path = BIN_DIR / name
    if not path.is_file():
        pytest.fail(f"{name} not found in NUV_BIN_DIR={BIN_DIR}; run the tests through CTest")
    return str(path)


def document_page(rng, height, width, channels=1, paper=214, shade=0):
    """A page of paper with noise and strokes of text; shade darkens the paper
    towards the left edge by up to that many levels (a gutter, a phone photo's
    fall-off), so that the local whitening has something to do."""
    x = numpy.linspace(1.0, 0.0, width)[None, :]
    tone = paper - shade * x**2 + rng.normal(0, 3, (height, width))
    page = numpy.repeat(tone[:, :, None], channels, axis=2)
    if channels == 3:
        page += numpy.array([4.0, 0.0, -6.0])  # a warm paper
    for _ in range(max(1, height * width // 4000)):
        top = rng.integers(0, height)
        left = rng.integers(0, width)
        page[top:top + rng.integers(2, 6), left:left + rng.integers(4, 40)] = rng.integers(10, 90)
    page = numpy.clip(page, 0, 255).astype(numpy.uint8)
    return page[:, :, 0] if channels == 1 else page


def random_page(rng, height, width, channels=1):
    shape = (height, width) if channels == 1 else (height, width, channels)
    return rng.integers(0, 256, shape, dtype=numpy.uint8)


def save_png(page, path):
    # The noise of the pages makes zlib's default level slow (a second for
    # ten colour pages); how the input is packed changes no pixel.
    Image.fromarray(page).save(path, compress_level=1)


def load(path):
    return numpy.asarray(Image.open(path))


def run(args, **kwargs):
    """Runs a program; its output on failure makes the assertion's message."""
    if str(args[0]).startswith(str(BIN_DIR) + os.sep):
        kwargs.setdefault("env", program_environment())
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args} exited {done.returncode}:\n{done.stdout}{done.stderr}"
    return done


def command_whiten(pages, folder, *options):
    """The command's result for each page: written as PNG, whitened by
    bkgremoval with the options, read back; and its page lines."""
    inputs = folder / "in"
    outputs = folder / "out"
    inputs.mkdir(parents=True, exist_ok=True)
    names = []
    for index, page in enumerate(pages):
        name = f"page{index:03d}.png"
        save_png(page, inputs / name)
        names.append(name)
    done = run([program("bkgremoval"), "--jobs", "1", "--progress", "none", *options,
                str(inputs), "--out-dir", str(outputs)])
    return [load(outputs / name) for name in names], done.stdout.splitlines()


LOCAL_SCRIPT = """
local mode, strength = arg[1], tonumber(arg[2])
for i = 3, #arg, 2 do
  local page = assert(LBitmap.read(arg[i]))
  local result, used, chosen = LocalBackgroundRemoval(page, strength, mode)
  assert(result, "LocalBackgroundRemoval gave no bitmap")
  assert(result:save(arg[i + 1]))
  print(used .. " " .. chosen)
end
"""


def script_local_whiten(pages, folder, mode, strength=None):
    """The script function LocalBackgroundRemoval on each page, through the
    script host: the whitened pages and what each got ("local 31")."""
    folder.mkdir(parents=True, exist_ok=True)
    script = folder / "local.lua"
    script.write_text(LOCAL_SCRIPT)
    args = [program("imageengine"), str(script), mode, "nil" if strength is None else str(strength)]
    for index, page in enumerate(pages):
        source = folder / f"in{index:03d}.png"
        save_png(page, source)
        args += [str(source), str(folder / f"out{index:03d}.png")]
    done = run(args)
    chosen = [line for line in done.stdout.splitlines() if line.startswith(("local ", "global "))]
    results = [load(folder / f"out{index:03d}.png") for index in range(len(pages))]
    return results, chosen


@pytest.fixture
def rng(request):
    # A seed of its own per test, the same in every run, so a failure repeats.
    return numpy.random.default_rng(zlib.crc32(request.node.name.encode()))
