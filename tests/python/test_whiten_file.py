"""whiten_file(): the command's own file whitening, run in the Python
process: the same bytes as bkgremoval, its messages as exceptions, and
outputs that appear only once complete."""

import os
import re
import shutil
import subprocess
import threading

import pytest
from PIL import Image

import nuv_bkgremoval
from conftest import SAMPLES, document_page, program, program_environment, run, save_png


def command(*args):
    return subprocess.run([program("bkgremoval"), "--progress", "none", *map(str, args)],
                          capture_output=True, text=True, env=program_environment())


@pytest.fixture
def inputs(tmp_path, rng):
    """A page as PNG, JPEG and a three-page TIFF, and the sample PDF of two pages."""
    folder = tmp_path / "in"
    folder.mkdir()
    page = document_page(rng, 300, 220, 3, shade=50)
    save_png(page, folder / "page.png")
    Image.fromarray(page).save(folder / "page.jpg", quality=85, dpi=(300, 300))
    frames = [Image.fromarray(document_page(rng, 200, 150, c)) for c in (1, 3, 1)]
    frames[0].save(folder / "pages.tif", save_all=True, append_images=frames[1:],
                   compression="tiff_deflate", dpi=(200, 200))
    pdf = SAMPLES / "book-scan.pdf"
    if not pdf.exists():
        run(["img2pdf", "-o", str(folder / "scan.pdf"), str(folder / "page.jpg"),
             str(folder / "page.png")])
    else:
        shutil.copy(pdf, folder / "scan.pdf")
    return folder


@pytest.mark.parametrize("name,target,options", [
    ("page.png", "out.png", {}),
    ("page.png", "out.png", {"background": "global"}),
    ("page.png", "out.tif", {"strength": 30, "background": "local"}),
    ("page.jpg", "out.jpg", {"strength": "auto"}),
    ("pages.tif", "out.tif", {"tiff_compression": "lzw"}),
    ("page.png", "out.png", {"png_level": 1, "jobs": 1}),
    ("scan.pdf", "out.pdf", {}),
    ("scan.pdf", "out.pdf", {"strength": 55, "jobs": 3}),
])
def test_the_same_bytes_and_lines_as_the_command(tmp_path, inputs, name, target, options):
    words = []
    for key, value in options.items():
        words.append(f"--{key.replace('_', '-')}={value}")
    expected = tmp_path / ("command-" + target)
    done = command(*words, inputs / name, "-o", expected)
    assert done.returncode == 0, done.stderr
    got = tmp_path / target
    lines = nuv_bkgremoval.whiten_file(inputs / name, got, **options)
    assert same_output(got, expected)
    # The lines, less their times and the summary, which only the command
    # prints.
    strip = lambda line: re.sub(r", [0-9.]+ s$", "", line)
    want = [strip(line) for line in done.stdout.splitlines() if not SUMMARY.match(line)]
    assert [strip(line) for line in lines] == want


SUMMARY = re.compile(r"^\d+ pages? of \d+ files? whitened in ")
# The second half of a PDF's /ID is new in every file written, by the
# command too.
PDF_ID = re.compile(rb"/ID \[<[0-9a-f]+><[0-9a-f]+>\]")


def same_output(got, expected):
    ours, theirs = got.read_bytes(), expected.read_bytes()
    if ours.startswith(b"%PDF"):
        ours, theirs = PDF_ID.sub(b"/ID", ours), PDF_ID.sub(b"/ID", theirs)
    return ours == theirs


def test_in_place_without_a_destination(tmp_path, inputs):
    source = inputs / "pages.tif"
    expected = tmp_path / "expected.tif"
    assert command(source, "-o", expected).returncode == 0
    os.chmod(source, 0o640)
    assert len(nuv_bkgremoval.whiten_file(str(source).encode())) == 3
    assert source.read_bytes() == expected.read_bytes()
    assert source.stat().st_mode & 0o777 == 0o640


def command_error(*args):
    done = command(*args)
    assert done.returncode != 0
    return done.stderr.strip().removeprefix("bkgremoval: ")


def test_file_problems_are_os_errors_with_the_commands_message(tmp_path, inputs):
    broken = inputs / "broken.png"
    broken.write_bytes(b"\x89PNG\r\n\x1a\n" + b"\0" * 40)
    folder = tmp_path / "a-folder"
    folder.mkdir()
    cases = [
        (tmp_path / "missing.png", tmp_path / "o1.png"),
        (broken, tmp_path / "o2.png"),
        (inputs / "page.png", folder),                   # a folder cannot be replaced
        (inputs / "page.png", inputs / "page.png"),      # nor the input, without in place
        (inputs / "pages.tif", tmp_path / "o3.png"),     # three pages do not fit a PNG
    ]
    for source, target in cases:
        message = command_error(source, "-o", target)
        with pytest.raises(OSError) as error:
            nuv_bkgremoval.whiten_file(source, target)
        assert str(error.value) == message
    assert sorted(p.name for p in tmp_path.iterdir()) == ["a-folder", "in"]


def test_option_problems_are_value_and_type_errors(inputs, tmp_path):
    source, target = inputs / "page.png", tmp_path / "out.png"
    for options, flags in [
        ({"strength": 101}, ["--strength=101"]),
        ({"jobs": 0}, ["--jobs=0"]),
        ({"no_such_option": 1}, ["--no-such-option=1"]),
        ({"png_level": "high"}, ["--png-level=high"]),
    ]:
        message = command_error(*flags, source, "-o", target)
        with pytest.raises(ValueError) as error:
            nuv_bkgremoval.whiten_file(source, target, **options)
        assert str(error.value) == message.removesuffix(" (see bkgremoval --help)")
    for name in ("out_dir", "in_place", "quiet", "plugin", "log_file"):
        with pytest.raises(TypeError, match=name):
            nuv_bkgremoval.whiten_file(source, target, **{name: "x"})
    assert not target.exists()


def test_a_failed_write_keeps_the_old_file_and_leaves_no_temporary(tmp_path, inputs):
    target_dir = tmp_path / "full"
    target_dir.mkdir()
    target = target_dir / "out.tif"
    target.write_bytes(b"old")
    # A page too large for the limit fails after the output was planned.
    with pytest.raises(OSError, match="pixel"):
        nuv_bkgremoval.whiten_file(inputs / "page.png", target, pixel_limit=0.01)
    assert target.read_bytes() == b"old"
    assert os.listdir(target_dir) == ["out.tif"]


def test_names_that_look_like_options_or_standard_input_are_files(tmp_path, inputs, monkeypatch):
    monkeypatch.chdir(tmp_path)
    shutil.copy(inputs / "page.png", tmp_path / "-")
    shutil.copy(inputs / "page.png", tmp_path / "--strength")
    nuv_bkgremoval.whiten_file("-", "-o.png")
    nuv_bkgremoval.whiten_file("--strength", "--x.png")
    assert (tmp_path / "-o.png").read_bytes() == (tmp_path / "--x.png").read_bytes()


def test_threads_whiten_files_at_once(tmp_path, inputs):
    expected = tmp_path / "expected.jpg"
    assert command(inputs / "page.jpg", "-o", expected).returncode == 0
    errors = []

    def work(index):
        try:
            for round_ in range(3):
                nuv_bkgremoval.whiten_file(inputs / "page.jpg", tmp_path / f"t{index}.jpg", jobs=2)
        except Exception as error:
            errors.append(error)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for index in range(6):
        assert (tmp_path / f"t{index}.jpg").read_bytes() == expected.read_bytes()


def test_names_that_are_not_utf8_are_whitened_and_named_as_the_file_system_has_them(
        tmp_path, inputs):
    # Latin-1 names, as old archives and other systems' shares carry them:
    # Python spells them with surrogate escapes in str, or as bytes.
    folder = os.fsencode(tmp_path) + b"/Scans \xe9t\xe9"
    os.mkdir(folder)
    source = folder + b"/r\xe9sum\xe9.png"
    shutil.copy(inputs / "page.png", source)
    expected = tmp_path / "expected.png"
    assert command(inputs / "page.png", "-o", expected).returncode == 0
    targets = [os.fsdecode(folder + b"/sortie \xe0.png"), folder + b"/sortie \xe8.png"]
    for given_source, target in zip([os.fsdecode(source), source], targets):
        [line] = nuv_bkgremoval.whiten_file(given_source, target)
        assert line.startswith(os.fsdecode(source) + " page 1/1: "), line
        assert open(target, "rb").read() == expected.read_bytes()
    with pytest.raises(OSError) as error:
        nuv_bkgremoval.whiten_file(folder + b"/absent \xea.png", tmp_path / "o.png")
    assert str(error.value) == os.fsdecode(folder + b"/absent \xea.png: No such file or directory")
    # The command's refusal to plan an output, which names it.
    with pytest.raises(OSError) as error:
        nuv_bkgremoval.whiten_file(source, folder)
    assert str(error.value) == os.fsdecode(folder + b": is a folder, not a file")
    in_place = os.fsdecode(folder + b"/sortie \xe0.png")
    [line] = nuv_bkgremoval.whiten_file(in_place)
    assert line.startswith(in_place + " page 1/1: ")


def test_a_name_with_a_nul_byte_is_refused_and_names_no_other_file(tmp_path, inputs):
    # The C side would end the name at the NUL: "kept.png\0.new.png" would
    # replace kept.png.  Python's own file functions refuse such names.
    kept = tmp_path / "kept.png"
    kept.write_bytes(b"kept")
    source = inputs / "page.png"
    for given_source, target in [(source, f"{kept}\0.new.png"), (source, os.fsencode(kept) + b"\0"),
                                 (f"{source}\0.jpg", tmp_path / "o.png")]:
        with pytest.raises(ValueError, match="embedded null byte"):
            nuv_bkgremoval.whiten_file(given_source, target)
    assert kept.read_bytes() == b"kept" and not (tmp_path / "o.png").exists()
