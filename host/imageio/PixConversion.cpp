#include "PixConversion.h"

#include <string>

namespace nuv {
namespace imageio {
namespace {

PixPtr checked(PIX* converted) {
  if (converted == nullptr) throw ImageError("cannot convert the decoded image (out of memory?)");
  return PixPtr(converted);
}

// A palette is dropped for its colours: grey entries give grey, any colour
// gives RGB, and transparent entries keep their alpha for compositing.
PixPtr withoutPalette(PIX* pix, SourceKind& kind) {
  PIXCMAP* palette = pixGetColormap(pix);
  l_int32 hasColour = 0;
  l_int32 opaque = 1;
  pixcmapHasColor(palette, &hasColour);
  pixcmapIsOpaque(palette, &opaque);
  kind.grey = hasColour == 0;
  if (!opaque) return checked(pixRemoveColormap(pix, REMOVE_CMAP_WITH_ALPHA));
  return checked(
      pixRemoveColormap(pix, hasColour ? REMOVE_CMAP_TO_FULL_COLOR : REMOVE_CMAP_TO_GRAYSCALE));
}

// Brings any depth to 8-bit grey or 32-bit RGB(A).
PixPtr toEightOrThirtyTwo(PixPtr pix) {
  switch (pixGetDepth(pix.get())) {
    case 1:
      // Leptonica's 1 is black.
      return checked(pixConvert1To8(nullptr, pix.get(), 255, 0));
    case 2:
    case 4:
      return checked(pixConvertTo8(pix.get(), 0));
    case 8:
    case 32:
      return pix;
    case 16:
      return checked(pixConvert16To8(pix.get(), L_MS_BYTE));
    case 24:
      return checked(pixConvert24To32(pix.get()));
    default:
      throw ImageError("pixel depth " + std::to_string(pixGetDepth(pix.get())) +
                       " is not supported");
  }
}

PixPtr normalised(PIX* decoded, SourceKind kind) {
  PixPtr pix = pixGetColormap(decoded) != nullptr ? withoutPalette(decoded, kind)
                                                  : checked(pixClone(decoded));
  pix = toEightOrThirtyTwo(std::move(pix));
  if (pixGetDepth(pix.get()) == 8) return pix;
  if (pixGetSpp(pix.get()) == 4) pix = checked(pixAlphaBlendUniform(pix.get(), 0xffffff00));
  // Grey with alpha comes back as RGBA with equal channels.
  if (kind.grey) return checked(pixGetRGBComponent(pix.get(), COLOR_RED));
  return pix;
}

void copyGreyRows(PIX* pix, Page& page) {
  const l_int32 wpl = pixGetWpl(pix);
  const l_uint32* data = pixGetData(pix);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    const l_uint32* line = data + std::size_t{y} * static_cast<std::size_t>(wpl);
    std::uint8_t* out = page.row(y);
    for (std::uint32_t x = 0; x < page.width; ++x) {
      out[x] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, x));
    }
  }
}

void copyRgbRows(PIX* pix, Page& page) {
  const l_int32 wpl = pixGetWpl(pix);
  const l_uint32* data = pixGetData(pix);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    const l_uint32* line = data + std::size_t{y} * static_cast<std::size_t>(wpl);
    std::uint8_t* out = page.row(y);
    for (std::uint32_t x = 0; x < page.width; ++x) {
      const l_uint32 pixel = line[x];
      out[3 * x] = static_cast<std::uint8_t>(pixel >> L_RED_SHIFT);
      out[3 * x + 1] = static_cast<std::uint8_t>(pixel >> L_GREEN_SHIFT);
      out[3 * x + 2] = static_cast<std::uint8_t>(pixel >> L_BLUE_SHIFT);
    }
  }
}

void fillGreyRows(const Page& page, PIX* pix) {
  const l_int32 wpl = pixGetWpl(pix);
  l_uint32* data = pixGetData(pix);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    l_uint32* line = data + std::size_t{y} * static_cast<std::size_t>(wpl);
    const std::uint8_t* in = page.row(y);
    for (std::uint32_t x = 0; x < page.width; ++x) SET_DATA_BYTE(line, x, in[x]);
  }
}

void fillRgbRows(const Page& page, PIX* pix) {
  const l_int32 wpl = pixGetWpl(pix);
  l_uint32* data = pixGetData(pix);
  for (std::uint32_t y = 0; y < page.height; ++y) {
    l_uint32* line = data + std::size_t{y} * static_cast<std::size_t>(wpl);
    const std::uint8_t* in = page.row(y);
    for (std::uint32_t x = 0; x < page.width; ++x) {
      line[x] = (l_uint32{in[3 * x]} << L_RED_SHIFT) | (l_uint32{in[3 * x + 1]} << L_GREEN_SHIFT) |
                (l_uint32{in[3 * x + 2]} << L_BLUE_SHIFT);
    }
  }
}

}  // namespace

Page pageFromPix(PIX* decoded, SourceKind kind) {
  const PixPtr pix = normalised(decoded, kind);
  const bool grey = pixGetDepth(pix.get()) == 8;
  Page page = makePage(static_cast<std::uint32_t>(pixGetWidth(pix.get())),
                       static_cast<std::uint32_t>(pixGetHeight(pix.get())),
                       grey ? PixelFormat::Grey8 : PixelFormat::Rgb24, pixGetXRes(decoded));
  if (grey) {
    copyGreyRows(pix.get(), page);
  } else {
    copyRgbRows(pix.get(), page);
  }
  return page;
}

PixPtr pixFromPage(const Page& page) {
  const bool grey = page.format == PixelFormat::Grey8;
  PixPtr pix(pixCreateNoInit(static_cast<l_int32>(page.width), static_cast<l_int32>(page.height),
                             grey ? 8 : 32));
  if (!pix) throw ImageError("out of memory for encoding the page");
  if (grey) {
    fillGreyRows(page, pix.get());
  } else {
    pixSetSpp(pix.get(), 3);
    fillRgbRows(page, pix.get());
  }
  pixSetResolution(pix.get(), page.dpi, page.dpi);
  return pix;
}

}  // namespace imageio
}  // namespace nuv
