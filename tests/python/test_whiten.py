"""whiten() and propose_strength() on arrays: the engine's pixels, whatever
the array's layout, and the errors of bad input."""

import ast
import inspect
import pydoc
import sys
import threading
import time
from pathlib import Path

import numpy
import pytest
from PIL import Image

import nuv_bkgremoval
from conftest import command_whiten, document_page, random_page, save_png, script_local_whiten

# Sides that are no multiple of the detection's 32-pixel blocks nor of any
# vector width, and one page smaller than a block.
SHAPES = [(257, 333), (64, 1031), (31, 40)]


@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("strength", ["auto", 1, 37, 100, -20, 0])
def test_global_whitening_is_the_commands(tmp_path, rng, channels, strength):
    pages = [document_page(rng, h, w, channels) for h, w in SHAPES]
    pages.append(random_page(rng, 120, 77, channels))
    expected, lines = command_whiten(pages, tmp_path, "--background", "global",
                                     "--strength", str(strength))
    for page, want, line in zip(pages, expected, lines):
        got = nuv_bkgremoval.whiten(page, strength, "global")
        assert got.shape == page.shape and got.dtype == numpy.uint8
        assert numpy.array_equal(got, want), line
        if strength == "auto":
            assert f"strength {nuv_bkgremoval.propose_strength(page, 'global')} (auto)" in line


@pytest.mark.parametrize("mode", ["local", "auto"])
@pytest.mark.parametrize("strength", [None, 45])
def test_local_whitening_is_the_script_functions(tmp_path, rng, mode, strength):
    pages = [
        document_page(rng, 600, 420, 1, shade=90),   # a deep gutter: local in either mode
        document_page(rng, 500, 380, 3, shade=70),
        document_page(rng, 400, 300, 1, shade=0),    # evenly lit: auto takes the global curve
        random_page(rng, 200, 150, 3),               # no paper to map
    ]
    expected, chosen = script_local_whiten(pages, tmp_path, mode, strength)
    for page, want, line in zip(pages, expected, chosen):
        got = nuv_bkgremoval.whiten(page, "auto" if strength is None else strength, mode)
        assert numpy.array_equal(got, want), line
        used, used_strength = line.split()
        assert int(used_strength) == (strength if strength is not None else
                                      nuv_bkgremoval.propose_strength(page, mode))
    assert chosen[0].startswith("local"), "the shaded page should get the local whitening"


def layouts(page):
    """Views of the same pixels in other layouts than C order: (name, view)."""
    channels = 1 if page.ndim == 2 else 3
    h, w = page.shape[:2]
    wide = numpy.zeros((h + 3, w * 2 + 5) + page.shape[2:], numpy.uint8)
    wide[2:2 + h, 3:3 + w] = page
    every_second = numpy.zeros((h, 2 * w) + page.shape[2:], numpy.uint8)
    every_second[:, ::2] = page
    flipped = numpy.ascontiguousarray(page[::-1, ::-1])
    views = [
        ("crop of a wider page", wide[2:2 + h, 3:3 + w]),
        ("every second column", every_second[:, ::2]),
        ("rows and columns reversed", flipped[::-1, ::-1]),
        ("Fortran order", numpy.asfortranarray(page)),
        ("rows padded to 4 bytes", padded_rows(page, 4)),
        ("rows padded by 7 bytes", padded_rows(page, None, extra=7)),
    ]
    if channels == 3:
        rgba = numpy.zeros((h, w, 4), numpy.uint8)
        rgba[:, :, :3] = page
        bgr = numpy.ascontiguousarray(page[:, :, ::-1])
        views += [("RGB of RGBA", rgba[:, :, :3]), ("BGR reversed", bgr[:, :, ::-1])]
    return views


def padded_rows(page, alignment, extra=0):
    """The page in rows one stride apart, as bitmaps of other libraries keep them."""
    row_bytes = page.shape[1] * (1 if page.ndim == 2 else 3)
    stride = row_bytes + extra if alignment is None else -(-row_bytes // alignment) * alignment
    block = numpy.zeros(stride * page.shape[0], numpy.uint8)
    view = numpy.lib.stride_tricks.as_strided(
        block, shape=page.shape,
        strides=(stride,) + ((1,) if page.ndim == 2 else (3, 1)))
    view[...] = page
    return view


@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("background,strength", [("global", "auto"), ("global", 60),
                                                 ("local", "auto"), ("auto", 30)])
def test_any_layout_in_and_out_gives_the_same_pixels(rng, channels, background, strength):
    page = document_page(rng, 203, 157, channels, shade=60)
    want = nuv_bkgremoval.whiten(page, strength, background)
    for name, view in layouts(page):
        assert numpy.array_equal(view, page), name
        got = nuv_bkgremoval.whiten(view, strength, background)
        assert got.flags.c_contiguous and numpy.array_equal(got, want), f"from {name}"
        for out_name, out in layouts(numpy.zeros_like(page)):
            returned = nuv_bkgremoval.whiten(view, strength, background, out=out)
            assert returned is out
            assert numpy.array_equal(out, want), f"from {name} into {out_name}"
        before = view.copy()
        assert nuv_bkgremoval.whiten(view, strength, background, out=view) is view
        assert numpy.array_equal(view, want), f"in place in {name}"
        view[...] = before


@pytest.mark.parametrize("channels", [1, 3])
def test_overlapping_out_reads_every_pixel_before_it_is_written(rng, channels):
    page = document_page(rng, 90, 120, channels, shade=40)
    want = nuv_bkgremoval.whiten(page, 50, "global")
    for shift in [(0, 1), (1, 0), (-2, 3)]:
        block = numpy.zeros((96, 128) + page.shape[2:], numpy.uint8)
        source = block[3:93, 4:124]
        source[...] = page
        out = block[3 + shift[0]:93 + shift[0], 4 + shift[1]:124 + shift[1]]
        nuv_bkgremoval.whiten(source, 50, "global", out=out)
        assert numpy.array_equal(out, want), f"shifted by {shift}"


def test_strength_zero_and_negative_leave_the_page(rng):
    page = document_page(rng, 80, 90, 3)
    for strength in [0, -1, -100]:
        for background in nuv_bkgremoval.BACKGROUNDS:
            if background == "global" or strength == 0:
                assert numpy.array_equal(nuv_bkgremoval.whiten(page, strength, background), page)


def test_a_negative_strength_under_the_local_curve_only_evens_out_the_light(rng):
    # Paper whose light falls off to the right: the curve changes no tone,
    # so the shade is lifted toward the lit paper and nothing else moves.
    columns = numpy.linspace(230, 140, 300)
    page = (columns[None, :] + rng.integers(-3, 4, (400, 300))).clip(0, 255).astype(numpy.uint8)
    page[100:104, 20:280] = 40  # a line of print across the shade
    for background in ["local", "auto"]:
        evened = nuv_bkgremoval.whiten(page, -1, background)
        assert numpy.array_equal(nuv_bkgremoval.whiten(page, -100, background), evened)
        assert (evened >= page).all(), background
        assert evened[:, -20:].mean() > page[:, -20:].mean() + 40, background
        assert numpy.array_equal(evened[:, :10], page[:, :10]), "the lit paper moved"
        assert evened.max() < 255, "a tone of the curve changed"


class ArrayInterfaceOnly:
    """An exporter with __array_interface__ and no buffer protocol."""

    def __init__(self, array):
        self._array = array
        self.__array_interface__ = array.__array_interface__


def test_buffers_array_interfaces_and_images_are_read_in_place(rng):
    page = document_page(rng, 70, 50, 3)
    want = nuv_bkgremoval.whiten(page, 40, "global")
    raw = bytearray(page.tobytes())
    sources = {
        "memoryview of a bytearray": memoryview(raw).cast("B", page.shape),
        "__array_interface__": ArrayInterfaceOnly(page),
        "PIL image": Image.fromarray(page),
        "read-only array": numpy.frombuffer(page.tobytes(), numpy.uint8).reshape(page.shape),
    }
    for name, source in sources.items():
        assert numpy.array_equal(nuv_bkgremoval.whiten(source, 40, "global"), want), name
    # A writable buffer is whitened in place through out=.
    view = memoryview(raw).cast("B", page.shape)
    assert nuv_bkgremoval.whiten(view, 40, "global", out=view) is view
    assert bytes(raw) == want.tobytes()


def test_threads_whiten_at_once_with_the_same_results(rng):
    pages = [document_page(rng, 700, 500, 1 + 2 * (i % 2), shade=30 * (i % 3)) for i in range(8)]
    modes = ["global", "local", "auto"]
    want = [[nuv_bkgremoval.whiten(p, "auto", m) for m in modes] for p in pages]
    got = [[None] * len(modes) for _ in pages]
    outs = [numpy.zeros_like(p) for p in pages]
    errors = []
    barrier = threading.Barrier(len(pages))

    def work(index):
        try:
            barrier.wait()
            for round_ in range(3):
                for m, mode in enumerate(modes):
                    got[index][m] = nuv_bkgremoval.whiten(pages[index], "auto", mode)
                # Every thread also writes into a shared page of its own.
                nuv_bkgremoval.whiten(pages[index], 50, "global", out=outs[index])
        except Exception as error:  # reported below, with the thread's page
            errors.append((index, error))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(pages))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for index, page in enumerate(pages):
        for m, mode in enumerate(modes):
            assert numpy.array_equal(got[index][m], want[index][m]), (index, mode)
        assert numpy.array_equal(outs[index], nuv_bkgremoval.whiten(page, 50, "global"))


def runs_python_while_it_works(call, seconds=20):
    """True when another thread runs Python while call() repeats on a thread
    of its own (for up to seconds).  With forced switching of the GIL put off for longer than the
    test lasts, a thread hands the GIL over only where it lets it go or
    blocks: were the GIL held inside call(), the waiting thread would get it
    only once the worker has stopped."""
    entered = threading.Event()
    stop = False
    done = False

    def work():
        nonlocal done
        entered.set()
        deadline = time.monotonic() + seconds
        while not stop and time.monotonic() < deadline:
            call()
        done = True

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        entered.wait()
        overlapped = not done
        stop = True
    finally:
        sys.setswitchinterval(interval)
    worker.join()
    return overlapped


def test_the_gil_is_let_go_while_pixels_are_worked_on(tmp_path, rng):
    page = document_page(rng, 600, 400, 3, shade=40)
    source = tmp_path / "page.png"
    save_png(page, source)
    calls = {
        "whiten, global": lambda: nuv_bkgremoval.whiten(page, "auto", "global"),
        "whiten, local": lambda: nuv_bkgremoval.whiten(page, "auto", "local"),
        "propose_strength": lambda: nuv_bkgremoval.propose_strength(page),
        "whiten_file": lambda: nuv_bkgremoval.whiten_file(source, tmp_path / "out.png", jobs=1),
    }
    for name, call in calls.items():
        assert runs_python_while_it_works(call), name
    # The check itself tells a call that keeps the GIL.
    assert not runs_python_while_it_works(lambda: sum(range(20000)), seconds=0.5)


BAD_IMAGES = [
    (numpy.zeros((8, 8), numpy.float32), "must hold uint8 samples, not float32"),
    (numpy.zeros((8, 8), numpy.int8), "must hold uint8 samples, not int8"),
    (numpy.zeros((8, 8), numpy.uint16), "must hold uint8 samples, not uint16"),
    (numpy.zeros((8, 8), bool), "must hold uint8 samples, not bool"),
    (numpy.zeros((8, 8, 4), numpy.uint8), "(H, W, 3) for RGB, not (8, 8, 4)"),
    (numpy.zeros((8, 8, 1), numpy.uint8), "(H, W, 3) for RGB, not (8, 8, 1)"),
    (numpy.zeros(8, numpy.uint8), "not (8,)"),
    (numpy.zeros((2, 8, 8, 3), numpy.uint8), "not (2, 8, 8, 3)"),
    (numpy.zeros((0, 5), numpy.uint8), "image is empty: 5x0 pixels"),
    (numpy.zeros((5, 0, 3), numpy.uint8), "image is empty: 0x5 pixels"),
    # Refused before a page of its size is made for the result.
    (numpy.broadcast_to(numpy.uint8(0), (10**6, 10**6)),
     "a page of 1000000x1000000 pixels is larger than the engine's 4 GiB"),
    ([[1, 2], [3, 4]], "must hold uint8 samples, not int64"),
    (numpy.array([["a"]]), "must hold uint8 samples, not <U1"),
]


@pytest.mark.parametrize("image,message", BAD_IMAGES)
def test_bad_images_are_value_errors(image, message):
    for call in (lambda: nuv_bkgremoval.whiten(image, 40),
                 lambda: nuv_bkgremoval.propose_strength(image)):
        with pytest.raises(ValueError) as error:
            call()
        assert message in str(error.value)


def test_bad_arguments_are_value_errors_with_the_commands_words():
    page = numpy.full((40, 40, 3), 200, numpy.uint8)
    cases = [
        (dict(strength=101), "strength takes auto or a whole number from -100 to 100, not 101"),
        (dict(strength=-101), "not -101"),
        (dict(strength="strong"), "not 'strong'"),
        (dict(strength=40.0), "not 40.0"),
        (dict(strength=True), "not True"),
        (dict(background="lokal"), "background takes global, local or auto, not 'lokal'"),
        (dict(dpi=0), "dpi takes None (unknown) or a whole number from 1 to 1000000, not 0"),
        (dict(dpi=2**40), "dpi takes None (unknown) or a whole number from 1 to 1000000, not"),
        (dict(out=numpy.zeros((40, 40), numpy.uint8)),
         "out must have the image's shape (40, 40, 3), not (40, 40)"),
        (dict(out=numpy.zeros((40, 40, 3), numpy.int16)), "out must hold uint8 samples"),
        (dict(out=numpy.broadcast_to(numpy.uint8(0), (40, 40, 3))), "out is read-only"),
        (dict(out=b"\0" * 4800), "out is read-only"),
        (dict(out=[0] * 4800), "out must be a writable array or buffer, not list"),
    ]
    for kwargs, message in cases:
        with pytest.raises(ValueError) as error:
            nuv_bkgremoval.whiten(page, **kwargs)
        assert message in str(error.value), kwargs
    assert numpy.array_equal(page, numpy.full((40, 40, 3), 200, numpy.uint8))


def test_numpy_integers_and_none_are_strengths(rng):
    page = document_page(rng, 64, 64)
    want = nuv_bkgremoval.whiten(page, 40, "global")
    assert numpy.array_equal(nuv_bkgremoval.whiten(page, numpy.int64(40), "global"), want)
    assert numpy.array_equal(nuv_bkgremoval.whiten(page, None, "global"),
                             nuv_bkgremoval.whiten(page, "auto", "global"))


def test_the_resolution_steers_the_paper_map(rng):
    page = document_page(rng, 900, 640, 1, shade=80)
    results = {dpi: nuv_bkgremoval.whiten(page, 40, "local", dpi=dpi) for dpi in (150, 400)}
    assert not numpy.array_equal(results[150], results[400])


def test_help_names_every_function_with_its_arguments():
    text = pydoc.render_doc(nuv_bkgremoval, renderer=pydoc.plaintext)
    for name in ("whiten(image, strength='auto', background='auto', out=None, *, dpi=None)",
                 "propose_strength(image, background='auto', *, dpi=None)",
                 "whiten_file(src, dst=None, **options)"):
        assert name in text


def test_the_type_stubs_declare_what_the_package_has():
    stubs = ast.parse(Path(nuv_bkgremoval.__file__).with_suffix(".pyi").read_text())
    declared = {}
    for node in stubs.body:
        if isinstance(node, ast.FunctionDef):
            declared[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            declared[node.target.id] = node
    assert set(nuv_bkgremoval.__all__) <= set(declared)
    for name in nuv_bkgremoval.__all__:
        if not isinstance(declared[name], ast.FunctionDef):
            continue
        args = declared[name].args
        stub = [(a.arg, inspect.Parameter.POSITIONAL_OR_KEYWORD) for a in args.args]
        stub += [(a.arg, inspect.Parameter.KEYWORD_ONLY) for a in args.kwonlyargs]
        if args.kwarg:
            stub.append((args.kwarg.arg, inspect.Parameter.VAR_KEYWORD))
        defaults = [ast.literal_eval(d) for d in args.defaults]
        defaults += [ast.literal_eval(d) for d in args.kw_defaults if d is not None]
        runtime = inspect.signature(getattr(nuv_bkgremoval, name)).parameters.values()
        assert [(p.name, p.kind) for p in runtime] == stub, name
        assert [p.default for p in runtime if p.default is not p.empty] == defaults, name
