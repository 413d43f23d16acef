/*
 * Builds a PNG in memory from header fields, an optional palette and packed rows. EncodePng writes
 * the signature and passes each chunk body to putChunk, which adds length and checksum; the IDAT
 * body comes from compressedRows, which cuts the rows by the size PngRowBytes computes. The fields
 * are not checked against each other, so contradictory images are encoded as they stand.
 */
#include <zlib.h>

#include "CraftedImages.h"

namespace nuv {
namespace crafted {
namespace {

void putBigEndian32(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void putChunk(Bytes& out, const char type[4], const Bytes& data) {
  putBigEndian32(out, static_cast<std::uint32_t>(data.size()));
  // The length counts the data alone, but the checksum covers type and data, so its start is noted
  // after the length is written.
  const std::size_t typeStart = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = crc32(0L, out.data() + typeStart, static_cast<uInt>(out.size() - typeStart));
  putBigEndian32(out, static_cast<std::uint32_t>(crc));
}

unsigned samplesPerPixel(PngColourType type) {
  switch (type) {
    case kPngRgb:
      return 3;
    case kPngGreyAlpha:
      return 2;
    case kPngRgba:
      return 4;
    case kPngGrey:
    case kPngPalette:
      return 1;
  }
  return 1;
}

Bytes compressedRows(const PngImage& image) {
  const std::size_t rowBytes = PngRowBytes(image);
  Bytes filtered;
  // Only whole rows are taken: 25 bytes with 10-byte rows give two. The zero test prevents an
  // endless loop when a row has no bytes.
  for (std::size_t start = 0; start + rowBytes <= image.rows.size() && rowBytes != 0;
       start += rowBytes) {
    filtered.push_back(0);  // filter type None
    filtered.insert(filtered.end(), image.rows.begin() + static_cast<std::ptrdiff_t>(start),
                    image.rows.begin() + static_cast<std::ptrdiff_t>(start + rowBytes));
  }
  // The buffer starts at zlib's worst-case size; compress2 then sets size to the bytes used.
  uLongf size = compressBound(static_cast<uLong>(filtered.size()));
  Bytes packed(size);
  compress2(packed.data(), &size, filtered.data(), static_cast<uLong>(filtered.size()),
            image.compression);
  packed.resize(size);
  return packed;
}

}  // namespace

std::size_t PngRowBytes(const PngImage& image) {
  // Packed rows round up to whole bytes: 10 one-bit pixels take 2.
  const std::uint64_t bits =
      std::uint64_t{image.width} * image.bitDepth * samplesPerPixel(image.colourType);
  return static_cast<std::size_t>((bits + 7) / 8);
}

Bytes EncodePng(const PngImage& image) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  putBigEndian32(header, image.width);
  putBigEndian32(header, image.height);
  header.push_back(image.bitDepth);
  header.push_back(image.colourType);
  header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filters, no interlace
  putChunk(out, "IHDR", header);
  if (!image.palette.empty()) putChunk(out, "PLTE", image.palette);
  putChunk(out, "IDAT", compressedRows(image));
  putChunk(out, "IEND", {});
  return out;
}

}  // namespace crafted
}  // namespace nuv
