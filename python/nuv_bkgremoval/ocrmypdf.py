"""An OCRmyPDF plug-in that whitens the paper background of each page.

    ocrmypdf --plugin nuv_bkgremoval.ocrmypdf scan.pdf searchable.pdf

Each page image that OCRmyPDF sends to OCR is whitened first, so that paper
in shade (a book's gutter, the fall-off of a phone photo) no longer turns
into black blots where the OCR engine binarizes the page, and the text
there is read.  The output PDF keeps its own images unless asked:

--whiten-output
    Also whiten the images of the output PDF, as ``bkgremoval`` whitens a
    PDF: every 8-bit grey or colour image stored again as it was, the text
    layer and everything else kept.  This runs before OCRmyPDF's own
    optimization, which then works on the whitened file.
--whiten-strength S
    "auto" (default: each page's own proposal) or -100..100.
--whiten-background B
    "auto" (default), "global" or "local"; see ``help(nuv_bkgremoval)``.

The same options are keyword arguments of ``ocrmypdf.ocr`` (whiten_output,
whiten_strength, whiten_background) with ``plugins=["nuv_bkgremoval.ocrmypdf"]``.
"""

import logging
from pathlib import Path

import numpy
from ocrmypdf import hookimpl
from ocrmypdf.exceptions import BadArgsError
from PIL import Image

import nuv_bkgremoval

log = logging.getLogger(__name__)

# Modes whose samples the module takes as they are, and those that become
# grey; all others become RGB.
_GREY_OR_RGB = ("L", "RGB")
_GREY_LIKE = ("LA", "La", "I", "I;16", "F")


def _strength(text):
    return text if text == "auto" else int(text)


@hookimpl
def add_options(parser):
    group = parser.add_argument_group(
        "Background whitening (nuv_bkgremoval)",
        "The paper tone of each page is whitened before OCR.")
    group.add_argument(
        "--whiten-output", action="store_true",
        help="Also whiten the images of the output PDF, keeping everything else.")
    group.add_argument(
        "--whiten-strength", default="auto", metavar="S",
        help="auto (each page's own proposal, the default) or -100..100.")
    group.add_argument(
        "--whiten-background", default="auto", choices=nuv_bkgremoval.BACKGROUNDS,
        help="auto (local where the paper tone varies, the default), global or local.")


@hookimpl
def check_options(options):
    try:
        strength = _strength(options.whiten_strength)
        if strength != "auto" and not -100 <= strength <= 100:
            raise ValueError
    except ValueError:
        raise BadArgsError(
            "--whiten-strength takes auto or a whole number from -100 to 100, "
            f"not \"{options.whiten_strength}\"") from None


def _whitenable(image):
    """The image as grey or RGB samples, or None for a bilevel page, which has no
    paper tone to whiten."""
    if image.mode == "1":
        return None
    if image.mode in _GREY_OR_RGB:
        return image
    return image.convert("L" if image.mode in _GREY_LIKE else "RGB")


@hookimpl
def filter_ocr_image(page, image):
    source = _whitenable(image)
    if source is None:
        return image
    options = page.options
    dpi = image.info.get("dpi")
    resolution = round(min(dpi)) if dpi and min(dpi) > 0 else None
    pixels = numpy.asarray(source)
    whitened = nuv_bkgremoval.whiten(
        pixels, _strength(options.whiten_strength), options.whiten_background, dpi=resolution)
    result = Image.fromarray(whitened, source.mode)
    result.info.update(image.info)
    log.debug("page %d whitened for OCR", page.pageno + 1)
    return result


@hookimpl
def optimize_pdf(input_pdf, output_pdf, context, executor, linearize):
    if not context.options.whiten_output:
        return None  # OCRmyPDF's own optimizer runs as it would
    # Imported here: only this path hands the file on to it.
    from ocrmypdf.builtin_plugins import optimize

    options = context.options
    whitened = Path(input_pdf).with_name("nuv_bkgremoval-whitened.pdf")
    for line in nuv_bkgremoval.whiten_file(
            input_pdf, whitened, strength=_strength(options.whiten_strength),
            background=options.whiten_background):
        log.debug("%s", line)
    return optimize.optimize_pdf(whitened, output_pdf, context, executor, linearize)
