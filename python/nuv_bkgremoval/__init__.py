"""Whitening of the paper background of scanned document pages.

The paper tone of a scan becomes clean white while dark content keeps its
tones.  Pages are numpy arrays (or anything with the buffer protocol or
``__array_interface__``, such as ``numpy.asarray(PIL.Image)``) of uint8
samples, shaped (H, W) for grey or (H, W, 3) for RGB, with any strides;
files are whitened exactly as the ``bkgremoval`` command whitens them.

    >>> import numpy, nuv_bkgremoval
    >>> page = numpy.full((64, 64), 230, numpy.uint8)
    >>> nuv_bkgremoval.whiten(page, strength=50)[0, 0]
    255

Functions
---------
whiten(image, strength="auto", background="auto", out=None, *, dpi=None)
    The page whitened, as a new array or into ``out`` (``out=image``
    whitens in place).
propose_strength(image, background="auto", *, dpi=None)
    The strength that ``whiten`` uses for the page when it is "auto".
whiten_file(src, dst=None, **options)
    A file (PNG, JPEG, TIFF with every page, PNM, BMP, GIF, WebP, JPEG
    2000 or PDF) whitened into ``dst``, or in place without one.

How a page is whitened (``background``):

- "global": one tone curve for the whole page, the engine's own: the
  identity up to the mid-tone 150, a ramp up to a white point, white
  above.  The pixels are exactly those of ``CImageBkgRemoval`` and of
  ``bkgremoval --background global``.
- "local": the curve relative to the paper tone around each pixel, so that
  paper in shade (a book's gutter, a phone photo's darker corner) turns
  white too.
- "auto": local where the page's paper tone varies beyond what one curve
  whitens, global elsewhere.

A strength is "auto" (the page's own proposal) or a whole number from -100
to 100: 0 leaves the page as it is, higher strengths move the white point
down towards the mid-tone, negative ones change no tone of the curve (the
global curve then leaves the page as it is; the local one still evens out
its light).

The pixels are processed with the GIL released, so threads that whiten
pages run in parallel.  Bad arguments raise ValueError (a shape, dtype,
strength or option the command would refuse, with its words); files that
cannot be read or written raise OSError with the command's message.
"""

import operator as _operator
import os as _os
import warnings as _warnings

import numpy as _numpy

from . import _native

__all__ = ["whiten", "propose_strength", "whiten_file", "BACKGROUNDS", "__version__"]

__version__ = "1.0.0"

#: The ways a page can be whitened, for ``background=``.
BACKGROUNDS = ("auto", "global", "local")


def _strength(strength):
    """None for "auto", else the whole number, range-checked by the engine's face."""
    if strength is None or (isinstance(strength, str) and strength == "auto"):
        return None
    if isinstance(strength, bool) or not hasattr(strength, "__index__"):
        raise ValueError(
            f"strength takes auto or a whole number from -100 to 100, not {strength!r}"
        )
    value = _operator.index(strength)
    if not -100 <= value <= 100:
        raise ValueError(
            f"strength takes auto or a whole number from -100 to 100, not {value}"
        )
    return value


def _background(background):
    if not isinstance(background, str) or background not in BACKGROUNDS:
        raise ValueError(
            f"background takes global, local or auto, not {background!r}"
        )
    return background


# The most the compiled part takes; the paper map treats anything above
# its largest resolution as that one anyway.
_MOST_DPI = 1_000_000


def _dpi(dpi):
    if dpi is None:
        return 0
    if isinstance(dpi, bool) or not hasattr(dpi, "__index__"):
        raise ValueError(
            f"dpi takes None (unknown) or a whole number from 1 to {_MOST_DPI}, not {dpi!r}"
        )
    value = _operator.index(dpi)
    if not 0 < value <= _MOST_DPI:
        raise ValueError(
            f"dpi takes None (unknown) or a whole number from 1 to {_MOST_DPI}, not {value}"
        )
    return value


def _page_array(image):
    """The image as an array without copying its samples where it can be viewed."""
    if isinstance(image, _numpy.ndarray):
        return image
    try:
        return _numpy.asarray(image)
    except Exception as error:  # numpy says TypeError or ValueError, by case
        raise ValueError(f"image is not an array of samples: {error}") from error


def _out_array(out):
    """The array that views out's memory; never a copy, which would lose the result."""
    if isinstance(out, _numpy.ndarray):
        return out
    try:
        view = memoryview(out)
    except TypeError:
        raise ValueError(
            f"out must be a writable array or buffer, not {type(out).__name__}"
        ) from None
    return _numpy.asarray(view)


def whiten(image, strength="auto", background="auto", out=None, *, dpi=None):
    """Return the page whitened.

    image
        uint8 samples shaped (H, W) (grey) or (H, W, 3) (RGB), with any
        strides: a numpy array, a view or slice of one, or anything with the
        buffer protocol or ``__array_interface__``.  Only read.
    strength
        "auto" (the page's own proposal, see ``propose_strength``) or a
        whole number from -100 to 100; 0 leaves the page as it is.
    background
        "auto", "global" or "local" (see the module's help).
    out
        None for a new C-ordered array, or a writable uint8 array of the
        image's shape to whiten into (``out=image`` whitens in place; any
        other overlap with the image is allowed too).  Returned.
    dpi
        The page's resolution in dots per inch, for the local paper map;
        None lets the page's size decide (as for an A4 page).

    With background "global" the pixels are exactly those of the C++ engine
    (CImageBkgRemoval, mid-tone 150) at the same strength.  Raises
    ValueError for an image or out of another dtype, shape or size, an
    empty one, a read-only out, or a strength or background not listed
    above.
    """
    source = _page_array(image)
    target = None if out is None else _out_array(out)
    _, _, written = _native.whiten(source, target, _strength(strength), _background(background),
                                   _dpi(dpi))
    return written if out is None else out


def propose_strength(image, background="auto", *, dpi=None):
    """Return the strength (0..100) that ``whiten`` uses when strength is "auto".

    With background "global" it is the engine's detection from the page's
    light blocks (0 for a page smaller than one 32-pixel block); with
    "local" it is the paper map's proposal; with "auto" it is the paper
    map's where the page gets the local curve and the engine's detection
    where it gets the global one, so that an evenly lit page comes out
    exactly as with "global".  The arguments are those of ``whiten``.
    """
    source = _page_array(image)
    strength, _ = _native.choose(source, None, _background(background), _dpi(dpi))
    return strength


# Options of the command that whiten_file sets itself or that make no
# sense for one file run from Python.
_NOT_FILE_OPTIONS = frozenset({
    "output", "o", "out_dir", "d", "in_place", "quiet", "q", "progress", "plugin",
    "log_level", "log_file", "log_config", "help", "h", "version", "recursive", "r",
    "dry_run", "n",
})


def _option_words(options):
    """The command's words for keyword options: name_x=value is --name-x=value."""
    words = []
    for name, value in options.items():
        if name in _NOT_FILE_OPTIONS:
            raise TypeError(f"whiten_file() does not take the option {name}=")
        flag = "--" + name.replace("_", "-")
        if value is None or value is False:
            continue
        if value is True:
            words.append(flag)
        else:
            words.append(f"{flag}={value}")
    return words


def _path_word(path):
    """A path as the command takes it: never an option, never standard input."""
    text = _os.fsdecode(path)
    if text == "-":
        return "./-"
    return text


def whiten_file(src, dst=None, **options):
    """Whiten the file src into dst, as ``bkgremoval src -o dst`` does.

    src, dst
        Paths (str, bytes or os.PathLike).  Without dst, src is replaced
        (``bkgremoval --in-place``).  dst's extension chooses the output
        format; without one the input's format is kept.
    options
        The command's options by their long names, dashes as underscores:
        ``strength`` ("auto" or -100..100), ``background``, ``pixel_limit``
        (megapixels), ``jobs``, ``png_level``, ``tiff_compression`` and the
        others that ``bkgremoval --help`` lists; True gives a flag alone,
        None and False leave the option out.

    Every rule of the command holds: every page of a multi-page TIFF, the
    resolution and metadata kept, PDFs whitened image by image with
    everything else kept, and dst replaced only once the result is complete
    (written beside it, then renamed; a link is followed, a FIFO or device
    written to).  Returns the command's lines for the file (one per page,
    with its size and strength).  Problems that do not fail the file (a
    damaged PDF repaired) are issued as warnings.

    Raises ValueError for an option the command refuses (with its message)
    and OSError when the file cannot be read or written, or dst may not be
    written (a folder, the input itself), with the command's message.
    KeyboardInterrupt arrives once the file is done.
    """
    words = _option_words(options)
    if dst is None:
        words.append("--in-place")
    else:
        words.append("--output=" + _path_word(dst))
    words += ["--", _path_word(src)]
    lines, problems, files_failed = _native.run_command(words)
    if files_failed:
        raise OSError("\n".join(problems))
    for problem in problems:
        _warnings.warn(problem, RuntimeWarning, stacklevel=2)
    return lines


def _command_help():
    return _native.command_usage()
