#include "PixConversion.h"

#include "BilevelPage.h"
#include "MetadataRules.h"
#include "UprightRows.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace nuv {
namespace imageio {
namespace {

PixPtr Checked(PIX* converted) {
  if (converted == nullptr) throw ImageError("cannot convert the decoded image (out of memory?)");
  return PixPtr(converted);
}

// A palette is dropped for its colours: grey entries give grey, any colour
// gives RGB, and transparent entries keep their alpha for compositing.
PixPtr WithoutPalette(PIX* pix, SourceKind& kind) {
  PIXCMAP* palette = pixGetColormap(pix);
  l_int32 hasColour = 0;
  l_int32 opaque = 1;
  pixcmapHasColor(palette, &hasColour);
  pixcmapIsOpaque(palette, &opaque);
  kind.grey = hasColour == 0;
  if (!opaque) return Checked(pixRemoveColormap(pix, REMOVE_CMAP_WITH_ALPHA));
  return Checked(
      pixRemoveColormap(pix, hasColour ? REMOVE_CMAP_TO_FULL_COLOR : REMOVE_CMAP_TO_GRAYSCALE));
}

// Brings any depth to 8-bit grey or 32-bit RGB(A).
PixPtr ToEightOrThirtyTwo(PixPtr pix) {
  switch (pixGetDepth(pix.get())) {
    case 1:
      // Leptonica's 1 is black.
      return Checked(pixConvert1To8(nullptr, pix.get(), 255, 0));
    case 2:
    case 4:
      return Checked(pixConvertTo8(pix.get(), 0));
    case 8:
    case 32:
      return pix;
    case 16:
      return Checked(pixConvert16To8(pix.get(), L_MS_BYTE));
    case 24:
      return Checked(pixConvert24To32(pix.get()));
    default:
      throw ImageError("pixel depth " + std::to_string(pixGetDepth(pix.get())) +
                       " is not supported");
  }
}

PixPtr Normalised(PIX* decoded, SourceKind kind) {
  PixPtr pix = pixGetColormap(decoded) != nullptr ? WithoutPalette(decoded, kind)
                                                  : Checked(pixClone(decoded));
  pix = ToEightOrThirtyTwo(std::move(pix));
  if (pixGetDepth(pix.get()) == 8) return pix;
  if (pixGetSpp(pix.get()) == 4) pix = Checked(pixAlphaBlendUniform(pix.get(), 0xffffff00));
  // Grey with alpha comes back as RGBA with equal channels.
  if (kind.grey) return Checked(pixGetRGBComponent(pix.get(), COLOR_RED));
  return pix;
}

// Leptonica keeps each 32-bit word's bytes in big-endian order, so on a
// little-endian machine a grey row is its words byte-swapped, and an RGB
// pixel is its word byte-swapped with the (unused) fourth byte last.  The
// copies go word by word through memcpy, which compilers turn into plain
// loads and stores and vectorise.
std::uint32_t WordAsBytes(l_uint32 word) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap32(word);
#else
  return word;
#endif
}

void CopyGreyRow(const l_uint32* line, std::uint32_t width, std::uint8_t* out) {
  const std::uint32_t whole = width / 4;
  for (std::uint32_t w = 0; w < whole; ++w) {
    const std::uint32_t bytes = WordAsBytes(line[w]);
    std::memcpy(out + 4 * w, &bytes, 4);
  }
  if (whole * 4 == width) return;
  const std::uint32_t bytes = WordAsBytes(line[whole]);
  std::memcpy(out + 4 * whole, &bytes, width - 4 * whole);
}

void CopyRgbRow(const l_uint32* line, std::uint32_t width, std::uint8_t* out) {
  // Each store writes one byte too many, which the next pixel overwrites;
  // the last pixel is stored without it.
  for (std::uint32_t x = 0; x + 1 < width; ++x) {
    const std::uint32_t bytes = WordAsBytes(line[x]);
    std::memcpy(out + 3 * x, &bytes, 4);
  }
  const std::uint32_t last = WordAsBytes(line[width - 1]);
  std::memcpy(out + 3 * (width - 1), &last, 3);
}

void FillGreyRow(const std::uint8_t* in, std::uint32_t width, l_uint32* line) {
  const std::uint32_t whole = width / 4;
  for (std::uint32_t w = 0; w < whole; ++w) {
    std::uint32_t bytes;
    std::memcpy(&bytes, in + 4 * w, 4);
    line[w] = WordAsBytes(bytes);
  }
  if (whole * 4 == width) return;
  std::uint32_t bytes = 0;
  std::memcpy(&bytes, in + 4 * whole, width - 4 * whole);
  line[whole] = WordAsBytes(bytes);
}

void FillRgbRow(const std::uint8_t* in, std::uint32_t width, l_uint32* line) {
  // Each load takes the next pixel's red byte along, which the mask drops;
  // the last pixel is loaded without it.
  constexpr l_uint32 kColourBits = 0xFFFFFF00U;
  for (std::uint32_t x = 0; x + 1 < width; ++x) {
    std::uint32_t bytes;
    std::memcpy(&bytes, in + 3 * x, 4);
    line[x] = WordAsBytes(bytes) & kColourBits;
  }
  std::uint32_t last = 0;
  std::memcpy(&last, in + 3 * (width - 1), 3);
  line[width - 1] = WordAsBytes(last) & kColourBits;
}

RowBuffer CheckedRows(const RowBufferSource& destination, const PageShape& shape) {
  const RowBuffer rows = destination(shape);
  // This way's rows are made at once: a ring of them is no room.
  if (rows.rows == nullptr || rows.stride < shape.width * BytesPerPixel(shape.format) ||
      rows.ringRows != 0) {
    throw ImageError("no room for the page's rows");
  }
  return rows;
}

// The page's shape with what its file said of it, taking the image's
// resolution where the file said none.
PageShape ShapeOf(PIX* decoded, PIX* page, PixelFormat format, const PageMetadata& metadata) {
  PageShape shape;
  shape.width = static_cast<std::uint32_t>(pixGetWidth(page));
  shape.height = static_cast<std::uint32_t>(pixGetHeight(page));
  shape.format = format;
  shape.dpi = pixGetXRes(decoded);
  shape.metadata = metadata;
  if (!shape.metadata.resolution.known() && pixGetXRes(decoded) > 0) {
    shape.metadata.resolution.x = pixGetXRes(decoded);
    shape.metadata.resolution.y =
        pixGetYRes(decoded) > 0 ? pixGetYRes(decoded) : pixGetXRes(decoded);
    shape.metadata.resolution.unit = ResolutionUnit::Inch;
  }
  if (shape.dpi == 0 && shape.metadata.resolution.known()) {
    shape.dpi = static_cast<int>(shape.metadata.resolution.xPerInch() + 0.5);
  }
  DropForeignProfile(shape.metadata, shape.format);
  return shape;
}

}  // namespace

bool IsBilevel(PIX* decoded) {
  return pixGetDepth(decoded) == 1 && pixGetColormap(decoded) == nullptr;
}

PageShape BilevelShapeOf(PIX* decoded, const PageMetadata& metadata) {
  PageShape shape = ShapeOf(decoded, decoded, PixelFormat::Grey8, metadata);
  try {
    shape.metadata.bilevel = std::make_shared<const BilevelPage>(BilevelFromPix(decoded));
  } catch (const std::bad_alloc&) {
    throw ImageError("out of memory for a 1-bit page");
  }
  return shape;
}

PageShape CopyPixInto(PIX* decoded, SourceKind kind, const PageMetadata& metadata,
                      const RowBufferSource& destination) {
  const PixPtr pix = Normalised(decoded, kind);
  const bool grey = pixGetDepth(pix.get()) == 8;
  const PageShape shape =
      ShapeOf(decoded, pix.get(), grey ? PixelFormat::Grey8 : PixelFormat::Rgb24, metadata);
  const RowBuffer rows = CheckedRows(destination, shape);
  const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(pix.get()));
  const l_uint32* data = pixGetData(pix.get());
  for (std::uint32_t y = 0; y < shape.height; ++y) {
    const l_uint32* line = data + y * wpl;
    std::uint8_t* out = rows.rows + y * rows.stride;
    if (grey) {
      CopyGreyRow(line, shape.width, out);
    } else {
      CopyRgbRow(line, shape.width, out);
    }
  }
  return shape;
}

PixPtr PixFromRows(const PageView& page) {
  UprightRows rows(page);
  const bool grey = page.shape.format == PixelFormat::Grey8;
  PixPtr pix(pixCreateNoInit(static_cast<l_int32>(rows.width()),
                             static_cast<l_int32>(rows.height()), grey ? 8 : 32));
  if (!pix) throw ImageError("out of memory for encoding the page");
  if (!grey) pixSetSpp(pix.get(), 3);
  const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(pix.get()));
  l_uint32* data = pixGetData(pix.get());
  for (std::uint32_t v = 0; v < rows.height(); ++v) {
    if (grey) {
      FillGreyRow(rows.row(v), rows.width(), data + v * wpl);
    } else {
      FillRgbRow(rows.row(v), rows.width(), data + v * wpl);
    }
  }
  const Resolution resolution = ResolutionToWrite(page.shape, true);
  if (resolution.known()) {
    pixSetResolution(pix.get(), static_cast<l_int32>(resolution.xPerInch() + 0.5),
                     static_cast<l_int32>(resolution.yPerInch() + 0.5));
  }
  return pix;
}

}  // namespace imageio
}  // namespace nuv
