"""The OCRmyPDF plug-in: pages whose paper lies in shade are read better with
it than without, and --whiten-output whitens the output PDF's images.

Two small rendered pages of known text at 200 dpi, one in the shadow of a
book's gutter, one lit like a phone photo (a bright spot falling off
towards the far corner), in one PDF; English only.  Each OCRmyPDF run takes
a second or two."""

import os
import subprocess
import sys

import numpy
import pytest
from PIL import Image, ImageDraw, ImageFont

from conftest import load, run

TEXT = """The archive keeps letters, ledgers and maps
from three centuries of trade along the coast.
Each volume was scanned flat on a copy stand,
yet the binding still casts a shadow in the fold
where the pages curve down into the gutter.
Readers asked for searchable copies of every
page, so the text layer must be read from
the images as they are, shadows and all."""

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"
PAGES = ("gutter", "phone photo")


def rendered_page(kind, width=1100, height=900):
    page = Image.new("L", (width, height), 230)
    draw = ImageDraw.Draw(page)
    font = ImageFont.truetype(FONT, 30)
    for index, line in enumerate(TEXT.splitlines()):
        draw.text((60, 60 + index * 95), line, fill=35, font=font)
    y, x = numpy.mgrid[0:height, 0:width] / numpy.array([height, width])[:, None, None]
    if kind == "gutter":
        light = 1 - 0.72 * numpy.exp(-(x / 0.28) ** 2)
    else:
        spread = ((x - 0.8) ** 2 + (y - 0.2) ** 2) / 0.9
        light = (1 - 0.68 * numpy.clip(spread, 0, 1)) * (0.95 + 0.05 * x)
    noise = numpy.random.default_rng(3).normal(0, 2.5, light.shape)
    pixels = numpy.asarray(page, numpy.float64) * light + noise
    return numpy.clip(pixels, 0, 255).astype(numpy.uint8)


def edit_distance(a, b):
    """Levenshtein distance, one row at a time."""
    previous = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        current = [i]
        for j, cb in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1,
                               previous[j - 1] + (ca != cb)))
        previous = current
    return previous[-1]


def character_error_rate(found, truth):
    words = lambda text: " ".join(text.split())
    return edit_distance(words(found), words(truth)) / len(words(truth))


def page_text(pdf, number):
    return run(["pdftotext", "-f", str(number), "-l", str(number), str(pdf), "-"]).stdout


def ocrmypdf(*args):
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    return subprocess.run([sys.executable, "-m", "ocrmypdf", "-q", "-l", "eng", "--jobs", "2",
                           *map(str, args)], capture_output=True, text=True, env=env)


@pytest.fixture(scope="module")
def scans(tmp_path_factory):
    """The two pages as PNG files and as one PDF; the OCRmyPDF runs on it
    without the plug-in and with it."""
    folder = tmp_path_factory.mktemp("ocr")
    images = []
    for index, kind in enumerate(PAGES):
        path = folder / f"page{index}.png"
        Image.fromarray(rendered_page(kind)).save(path, dpi=(200, 200))
        images.append(path)
    source = folder / "scan.pdf"
    run(["img2pdf", "--output", str(source), *map(str, images)])
    outputs = {}
    for name, extra in [("without", []),
                        ("with", ["--plugin", "nuv_bkgremoval.ocrmypdf"]),
                        ("whitened output", ["--plugin", "nuv_bkgremoval.ocrmypdf",
                                             "--whiten-output", "--output-type", "pdfa"])]:
        output = folder / f"{name}.pdf"
        if name != "whitened output":
            extra = extra + ["--output-type", "pdf"]
        done = ocrmypdf(*extra, source, output)
        assert done.returncode == 0, done.stderr
        outputs[name] = output
    return folder, images, outputs


@pytest.mark.parametrize("number,kind", list(enumerate(PAGES, 1)))
def test_whitening_before_ocr_lowers_the_character_error_rate(scans, number, kind):
    _, _, outputs = scans
    without = character_error_rate(page_text(outputs["without"], number), TEXT)
    with_plugin = character_error_rate(page_text(outputs["with"], number), TEXT)
    assert with_plugin < without, f"{kind}: {with_plugin:.3f} with the plug-in, {without:.3f} without"
    assert with_plugin < 0.05, f"{kind}: {with_plugin:.3f} of the characters wrong"


def pdf_images(pdf, folder):
    prefix = folder / pdf.stem.replace(" ", "-")
    run(["pdfimages", "-png", str(pdf), str(prefix)])
    return [load(path) for path in sorted(folder.glob(prefix.name + "-*.png"))]


def test_only_whiten_output_changes_the_images_of_the_pdf(scans):
    folder, images, outputs = scans
    originals = [load(path) for path in images]
    kept = pdf_images(outputs["with"], folder)
    whitened = pdf_images(outputs["whitened output"], folder)
    assert len(kept) == len(whitened) == len(originals)
    shade = numpy.s_[:, :200]  # the darkest paper of either page lies near the left edge
    for original, plain, white in zip(originals, kept, whitened):
        assert numpy.array_equal(plain, original)
        assert white.shape == original.shape
        assert white[shade].mean() > original[shade].mean() + 60
    for number in (1, 2):
        assert character_error_rate(page_text(outputs["whitened output"], number), TEXT) < 0.05


def test_a_bad_strength_is_refused_with_the_reason(scans):
    folder, _, _ = scans
    done = ocrmypdf("--plugin", "nuv_bkgremoval.ocrmypdf", "--whiten-strength", "300",
                    folder / "scan.pdf", folder / "never.pdf")
    assert done.returncode != 0
    assert 'whiten-strength takes auto or a whole number from -100 to 100, not "300"' in done.stderr
    assert not (folder / "never.pdf").exists()


def test_a_strength_the_options_take_also_whitens_the_output(scans):
    # Python's own spelling of a whole number, which the options' check
    # takes: the output's whitening takes it too, rather than failing once
    # the pages have been read.
    folder, images, _ = scans
    output = folder / "spelled.pdf"
    done = ocrmypdf("--plugin", "nuv_bkgremoval.ocrmypdf", "--whiten-output",
                    "--whiten-strength", "4_0", "--output-type", "pdf", folder / "scan.pdf", output)
    assert done.returncode == 0, done.stderr
    for path, white in zip(images, pdf_images(output, folder), strict=True):
        assert white.mean() > load(path).mean() + 10
