#!/usr/bin/env python3
"""Quality of the whitening methods on rendered, degraded A4 pages.

Renders a page of known text with Ghostscript at 300 dpi, degrades it in
the ways real scans and photos are degraded, whitens it with the module's
engine (through the nuv_whiten_page driver) in several ways and measures
what came out against what is known about the page.  One table per page
class; the sample pages get side-by-side pictures.
"""
import argparse
import io
import os
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

TEXT = (
    "The quick brown fox jumps over the lazy dog while seven wizards quietly judge "
    "the boxing match. Pack my box with five dozen liquor jugs and sphinx of black "
    "quartz, judge my vow. Scanned pages rarely lie flat and evenly lit: the paper "
    "near the binding of a book falls into shadow, a phone held over a page casts a "
    "darker corner, and old paper turns yellow. A good background whitening makes "
    "all of that paper white and keeps every letter, every faint pencil note and "
    "every photograph as it was. Numbers such as 1024, 3.14159 and 42 must survive "
    "too, as must punctuation; quotes, dashes - and the like. "
) * 3
DPI = 300
WIDTH, HEIGHT = 2480, 3508


def wrap(text, width=78):
    lines, line = [], ""
    for word in text.split():
        if len(line) + len(word) + 1 > width:
            lines.append(line)
            line = word
        else:
            line = f"{line} {word}".strip()
    if line:
        lines.append(line)
    return lines


def render_clean(workdir):
    lines = wrap(TEXT)[:34]
    ps = ["%!PS", "/Times-Roman findfont 12 scalefont setfont"]
    y = 760
    for line in lines:
        escaped = line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
        ps.append(f"60 {y} moveto ({escaped}) show")
        y -= 17
    ps.append("showpage")
    src = os.path.join(workdir, "page.ps")
    out = os.path.join(workdir, "clean.png")
    with open(src, "w") as f:
        f.write("\n".join(ps))
    subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pnggray",
                    f"-r{DPI}", "-sPAPERSIZE=a4", "-dTextAlphaBits=4",
                    f"-sOutputFile={out}", src], check=True)
    clean = np.asarray(Image.open(out).convert("L"), dtype=np.float32)
    return clean[:HEIGHT, :WIDTH], "\n".join(lines)


def blur3(a):
    p = np.pad(a, [(1, 1), (1, 1)] + [(0, 0)] * (a.ndim - 2), mode="edge")
    k = [0.25, 0.5, 0.25]
    h = sum(k[i] * p[:, i:i + a.shape[1]] for i in range(3))
    return sum(k[i] * h[i:i + a.shape[0]] for i in range(3))


def lighting(kind, h, w):
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    u, v = x / w, y / h
    if kind.startswith("gradient"):
        # "gradient-0.1": the far side 10% darker; plain "gradient" 30%.
        fall = float(kind.split("-")[1]) if "-" in kind else 0.30
        return 1.0 - fall * u
    if kind == "gutter":
        return 1.0 - 0.65 * np.exp(-(u / 0.07) ** 2)
    if kind == "phone":
        corner = 1.0 - 0.40 * ((u * v) ** 1.2)
        vignette = 1.0 - 0.12 * (((u - 0.5) ** 2 + (v - 0.5) ** 2) / 0.5)
        return corner * vignette
    return np.ones((h, w), np.float32)


# The known local methods, through Leptonica (alternatives.cpp).
ALTERNATIVES = {
    "blur-divide": "division by blurred background",
    "morph-divide": "morphological division",
    "lept-norm": "pixBackgroundNorm",
}

METHODS = ["original", "global-auto", "global-fixed", "local", "auto"] + list(ALTERNATIVES)


class Drivers:
    def __init__(self, engine, alternative):
        self.engine = engine
        self.alternative = alternative


CLASSES = {
    # name: (paper colour, lighting, jpeg)
    "flatbed": ((236, 236, 236), "flat", False),
    "gradient": ((236, 236, 236), "gradient", False),
    "mild-gradient": ((236, 236, 236), "gradient-0.1", False),
    "slight-gradient": ((236, 236, 236), "gradient-0.05", False),
    "gutter": ((234, 234, 234), "gutter", False),
    "phone": ((228, 226, 222), "phone", True),
    "yellowed": ((238, 226, 190), "flat", False),
    "blue-paper": ((205, 218, 240), "flat", False),
}


def degrade(clean, name, rng):
    paper, light_kind, jpeg = CLASSES[name]
    h, w = clean.shape
    reflect = clean / 255.0
    pencil = np.zeros((h, w), bool)
    for k in range(6):  # faint strokes in the margin and between the lines
        y0 = 400 + 430 * k
        xs = np.arange(1900, 2350)
        ys = (y0 + 25 * np.sin(xs / 40.0 + k)).astype(int)
        for t in range(3):
            pencil[ys + t, xs] = True
    reflect = np.where(pencil, reflect * 0.86, reflect)
    photo = np.zeros((h, w), bool)
    photo[2900:3350, 300:1100] = True
    yy, xx = np.mgrid[0:450, 0:800].astype(np.float32)
    photo_rgb = np.stack([
        120 + 90 * np.sin(xx / 70.0) * np.cos(yy / 50.0),
        110 + 70 * np.cos(xx / 45.0),
        90 + 60 * np.sin((xx + yy) / 90.0)], axis=-1)
    base = reflect[..., None] * np.array(paper, np.float32)
    base[2900:3350, 300:1100] = photo_rgb
    light = lighting(light_kind, h, w)[..., None]
    img = base * light
    img = blur3(img) + rng.normal(0, 3.0, img.shape)
    img = np.clip(np.rint(img), 0, 255).astype(np.uint8)
    grey = name in ("flatbed", "gradient", "mild-gradient", "slight-gradient", "gutter")
    pil = Image.fromarray(img).convert("L") if grey else Image.fromarray(img)
    if jpeg:
        buf = io.BytesIO()
        pil.save(buf, "JPEG", quality=80)
        pil = Image.open(io.BytesIO(buf.getvalue()))
        pil.load()
    truth_photo = np.clip(photo_rgb, 0, 255)
    if grey:
        truth_photo = truth_photo @ np.array([0.299, 0.587, 0.114])
    return pil, pencil, photo, truth_photo


def around(mask, distance):
    """The mask grown by `distance` pixels along rows and columns."""
    grown = mask.copy()
    for d in range(1, distance + 1):
        for ax in (0, 1):
            grown |= np.roll(mask, d, ax) | np.roll(mask, -d, ax)
    return grown


def luminance(a):
    # The engine's own integer luminance, so that white is 255 and not more.
    if a.ndim == 2:
        return a.astype(np.float32)
    a = a.astype(np.int32)
    return ((77 * a[..., 0] + 150 * a[..., 1] + 29 * a[..., 2] + 128) >> 8).astype(np.float32)


def cer(ocr, truth):
    a = " ".join(ocr.split())
    b = " ".join(truth.split())
    if not b:
        return 0.0
    prev = np.arange(len(b) + 1, dtype=np.int32)
    bb = np.frombuffer(b.encode("utf-32-le"), dtype=np.uint32)
    for i, ch in enumerate(a.encode("utf-32-le")[::4]):
        pass
    aa = np.frombuffer(a.encode("utf-32-le"), dtype=np.uint32)
    for i in range(len(aa)):
        sub = prev[:-1] + (bb != aa[i])
        cur = np.empty_like(prev)
        cur[0] = i + 1
        cur[1:] = np.minimum(sub, prev[1:] + 1)
        cur = np.minimum.accumulate(cur - np.arange(len(cur))) + np.arange(len(cur))
        prev = cur
    return prev[-1] / len(b)


def ocr(path):
    out = subprocess.run(["tesseract", path, "-", "--psm", "6"], capture_output=True, text=True)
    return out.stdout


def measure(out_path, in_path, clean, pencil, photo, truth_photo, text, masks, with_ocr):
    out = np.asarray(Image.open(out_path))
    lum = luminance(out)
    bg, textmask = masks
    white = out >= 250 if out.ndim == 2 else np.all(out >= 250, axis=-1)
    tones = lum[bg]
    m = {
        "white": 100.0 * white[bg].mean(),
        "spread": float(tones.std()),
        "p1": float(np.percentile(tones, 1)),
        "text": float(np.abs(lum[textmask] - clean[textmask]).mean()),
    }
    # Pencil is kept where it stays visibly darker than the paper beside it.
    beside = np.roll(pencil, 12, axis=0) & bg
    paper_beside = np.median(lum[beside]) if beside.any() else 255
    m["pencil"] = 100.0 * (lum[pencil] <= paper_beside - 8).mean()
    ph = out[photo].astype(np.float32).reshape(truth_photo.reshape(-1, *truth_photo.shape[2:]).shape)
    m["photo"] = float(np.abs(ph - truth_photo.reshape(ph.shape)).mean())
    m["ocr"] = 100.0 * cer(ocr(out_path), text) if with_ocr else float("nan")
    in_sizes = encoded_sizes(Image.open(in_path))
    out_sizes = encoded_sizes(Image.fromarray(out))
    m["png"], m["jpeg"] = (o / i for o, i in zip(out_sizes, in_sizes))
    return m


_SIZES = {}


def encoded_sizes(picture):
    """Bytes of the picture as PNG and as JPEG at quality 90 (remembered
    per file, since every method's output is compared with the same input)."""
    key = getattr(picture, "filename", None)
    if key and key in _SIZES:
        return _SIZES[key]
    sizes = []
    for fmt in ("PNG", "JPEG"):
        buf = io.BytesIO()
        picture.save(buf, fmt, **({"quality": 90} if fmt == "JPEG" else {}))
        sizes.append(buf.tell())
    if key:
        _SIZES[key] = sizes
    return sizes


# The part of the page each README picture shows, the shade and the text,
# marks and photo in it (x0, y0, x1, y1), and how much it is scaled down.
PICTURE_CROPS = {
    "gutter": ((0, 300, 900, 1200), 2),
    "phone": ((1000, 1100, 2480, 2500), 3),
}


def before_after(paths, labels, out, crop, scale):
    """The same part of several pages side by side, scaled down, as a
    JPEG: the input and what the methods made of it."""
    from PIL import ImageDraw
    pictures = [Image.open(path) for path in paths]
    # Grey pages stay grey, which JPEG stores in a third of the bytes.
    mode = "L" if all(p.mode == "L" for p in pictures) else "RGB"
    panels = []
    for picture in pictures:
        picture = picture.convert(mode).crop(crop)
        panels.append(picture.resize((picture.width // scale, picture.height // scale),
                                     Image.LANCZOS))
    gap, band = 8, 28
    width = sum(p.width for p in panels) + gap * (len(panels) - 1)
    side = Image.new(mode, (width, panels[0].height + band), "white")
    draw = ImageDraw.Draw(side)
    x = 0
    for picture, label in zip(panels, labels):
        side.paste(picture, (x, band))
        draw.text((x + 6, 6), label, fill="black")
        x += picture.width + gap
    side.save(out, "JPEG", quality=80)


def whiten(drivers, src, dst, mode, strength=None):
    if mode in ALTERNATIVES:
        args = [drivers.alternative, src, dst, mode]
    else:
        args = [drivers.engine, src, dst, mode] + ([str(strength)] if strength is not None else [])
    line = subprocess.run(args, capture_output=True, text=True, check=True).stdout.strip()
    return dict(kv.split("=") for kv in line.split())


def row(name, m, note=""):
    return (f"| {name} | {m['white']:.1f} | {m['spread']:.1f} | {m['p1']:.0f} | {m['text']:.1f} | "
            f"{m['pencil']:.1f} | {m['photo']:.1f} | {m['ocr']:.2f} | {m['png']:.2f} | "
            f"{m['jpeg']:.2f} | {note} |")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--driver", required=True)
    ap.add_argument("--alternative", help="the Leptonica methods' driver")
    ap.add_argument("--methods", default=",".join(METHODS))
    ap.add_argument("--no-samples", action="store_true")
    ap.add_argument("--pictures", help="write the README's before/after pictures into this folder")
    ap.add_argument("--out", default="out/quality")
    ap.add_argument("--classes", default=",".join(CLASSES))
    ap.add_argument("--samples", default="samples")
    ap.add_argument("--no-ocr", action="store_true")
    args = ap.parse_args()
    methods = set(args.methods.split(","))
    if not args.alternative:
        methods -= set(ALTERNATIVES)
    drivers = Drivers(args.driver, args.alternative)
    os.makedirs(args.out, exist_ok=True)
    rng = np.random.default_rng(1)
    with tempfile.TemporaryDirectory() as work:
        clean, text = render_clean(work)
        near = around(clean < 200, 3)
        for name in args.classes.split(","):
            pil, pencil, photo, truth_photo = degrade(clean, name, rng)
            # True background lies 3 pixels or more from any content, the
            # photo included, as from the text.
            near_p = near | pencil | np.roll(pencil, 3, 0) | np.roll(pencil, -3, 0)
            near_p |= around(photo, 3)
            bg = ~near_p
            textmask = (clean < 60) & ~photo
            src = os.path.join(args.out, f"{name}-input.png")
            pil.save(src)
            results = []
            def run(label, mode, strength=None, with_ocr=True):
                dst = os.path.join(args.out, f"{name}-{label}.png")
                info = whiten(drivers, src, dst, mode, strength)
                m = measure(dst, src, clean, pencil, photo, truth_photo, text, (bg, textmask),
                            with_ocr and not args.no_ocr)
                return m, info
            if "original" in methods:
                m, _ = run("original", "global", -1)
                results.append(("original", m, ""))
            if "global-auto" in methods:
                m, info = run("global-auto", "global")
                results.append(("global, auto", m, f"strength {info['strength']}"))
            if "global-fixed" in methods:
                best = None
                for s in range(10, 100, 10):
                    mm, _ = run("global-fixed", "global", s, with_ocr=False)
                    score = mm["white"] - 3 * max(0.0, 97 - mm["pencil"])
                    if best is None or score > best[0]:
                        best = (score, s)
                m, _ = run("global-fixed", "global", best[1])
                results.append(("global, best fixed", m, f"strength {best[1]}"))
            if "local" in methods:
                m, info = run("local", "local")
                results.append(("local", m, f"strength {info['strength']}"))
            if "auto" in methods:
                m, info = run("auto", "auto")
                results.append(("auto", m, f"{info['used']}, strength {info['strength']}, "
                                           f"paper spread {info['paper_spread']}"))
            for method, label in ALTERNATIVES.items():
                if method in methods:
                    m, _ = run(method, method)
                    results.append((label, m, ""))
            if args.pictures and name in PICTURE_CROPS:
                os.makedirs(args.pictures, exist_ok=True)
                labels = ["input", "global curve, automatic strength", "local background"]
                paths = [src] + [os.path.join(args.out, f"{name}-{label}.png")
                                 for label in ("global-auto", "local")]
                if all(os.path.exists(p) for p in paths):
                    before_after(paths, labels,
                                 os.path.join(args.pictures, f"local-background-{name}.jpg"),
                                 *PICTURE_CROPS[name])
            print(f"\n### {name}\n")
            print("| method | white % | spread | 1st pct | text err | pencil % | photo err | OCR CER % | PNG x | JPEG x | |")
            print("|---|---|---|---|---|---|---|---|---|---|---|")
            for label, m, note in results:
                print(row(label, m, note))
            sys.stdout.flush()
    if args.no_samples:
        return
    for sample in sorted(os.listdir(args.samples)):
        if not sample.lower().endswith((".png", ".jpg")):
            continue
        src = os.path.join(args.samples, sample)
        stem = os.path.splitext(sample)[0]
        pictures = [Image.open(src).convert("RGB")]
        for mode in ("global", "local", "auto"):
            dst = os.path.join(args.out, f"sample-{stem}-{mode}.png")
            whiten(drivers, src, dst, mode)
            pictures.append(Image.open(dst).convert("RGB"))
        w = sum(p.width for p in pictures) + 10 * (len(pictures) - 1)
        side = Image.new("RGB", (w, pictures[0].height), (255, 0, 0))
        x = 0
        for p in pictures:
            side.paste(p, (x, 0))
            x += p.width + 10
        side.save(os.path.join(args.out, f"sample-{stem}-side-by-side.png"))
    print(f"\nPictures in {args.out}/ (sample-*-side-by-side.png: input, global, local, auto)")


if __name__ == "__main__":
    main()
