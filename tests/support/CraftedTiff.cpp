/*
 * Lays out a TIFF by growing one byte vector and patching offsets into it. Each page adds its
 * pixels, then its directory, then values too long for an entry. EncodeTiff carries the position
 * of the last unfilled link from page to page: writePage stores its directory's offset there and
 * returns the position of its own link. Positions are kept as offsets because growing the vector
 * can move its bytes.
 */
#include <algorithm>

#include "CraftedImages.h"

namespace nuv {
namespace crafted {
namespace {

enum TiffType : std::uint16_t { kShort = 3, kLong = 4 };

struct Entry {
  std::uint16_t tag;
  TiffType type;
  std::vector<std::uint32_t> values;
};

void put16(Bytes& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(Bytes& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// New bytes are zero, so padding, the unused half of a short entry and the last page's link need
// no further writing.
std::size_t grow(Bytes& out, std::size_t bytes) {
  const std::size_t at = out.size();
  out.resize(at + bytes, 0);
  return at;
}

// Each row rounds up to whole bytes before multiplying: 10 one-bit pixels by 3 rows need 6 bytes.
// Sizes beyond the 32-bit field are capped.
std::uint32_t stripBytes(const TiffPage& page) {
  const std::uint64_t rowBits =
      std::uint64_t{page.width} * page.samplesPerPixel * page.bitsPerSample;
  const std::uint64_t bytes = (rowBits + 7) / 8 * page.height;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, UINT32_MAX));
}

// Values that do not fit the four bytes of an entry go behind the pixels.
void writeEntry(Bytes& out, std::size_t at, const Entry& entry) {
  put16(out, at, entry.tag);
  put16(out, at + 2, entry.type);
  put32(out, at + 4, static_cast<std::uint32_t>(entry.values.size()));
  const std::size_t width = entry.type == kShort ? 2 : 4;
  std::size_t valueAt = at + 8;
  // One or two shorts stay inside the entry; the three bit depths of an RGB page take 6 bytes, so
  // the entry holds their offset instead.
  if (entry.values.size() * width > 4) {
    valueAt = grow(out, entry.values.size() * width);
    put32(out, at + 8, static_cast<std::uint32_t>(valueAt));
  }
  for (const std::uint32_t value : entry.values) {
    if (entry.type == kShort) {
      put16(out, valueAt, static_cast<std::uint16_t>(value));
    } else {
      put32(out, valueAt, value);
    }
    valueAt += width;
  }
}

// Appends one page and returns where its "next page" link lives.
std::size_t writePage(Bytes& out, const TiffPage& page, std::size_t linkAt) {
  const std::size_t pixelsAt = grow(out, page.pixels.size());
  std::copy(page.pixels.begin(), page.pixels.end(),
            out.begin() + static_cast<std::ptrdiff_t>(pixelsAt));
  if (out.size() % 2 != 0) grow(out, 1);  // directories start on a word boundary
  // TIFF wants the entries in ascending tag order, so a new one must be inserted at its place.
  const std::vector<Entry> entries = {
      {256, kLong, {page.width}},
      {257, kLong, {page.height}},
      {258, kShort, std::vector<std::uint32_t>(page.samplesPerPixel, page.bitsPerSample)},
      {259, kShort, {1}},
      {262, kShort, {page.photometric}},
      {273, kLong, {static_cast<std::uint32_t>(pixelsAt)}},
      {277, kShort, {page.samplesPerPixel}},
      {278, kLong, {page.height}},
      {279, kLong, {stripBytes(page)}},
      {284, kShort, {1}},
  };
  // A 2-byte count, 12 bytes per entry and a 4-byte link: 126 bytes for ten entries. The whole
  // directory is reserved before any entry is written, so that longer values land behind it.
  const std::size_t directoryAt = grow(out, 2 + 12 * entries.size() + 4);
  put32(out, linkAt, static_cast<std::uint32_t>(directoryAt));
  put16(out, directoryAt, static_cast<std::uint16_t>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i)
    writeEntry(out, directoryAt + 2 + 12 * i, entries[i]);
  // The link stays zero, which ends the chain, unless a following page fills it in.
  return directoryAt + 2 + 12 * entries.size();
}

}  // namespace

Bytes EncodeTiff(const std::vector<TiffPage>& pages) {
  Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
  std::size_t linkAt = 4;
  for (const TiffPage& page : pages) linkAt = writePage(out, page, linkAt);
  return out;
}

}  // namespace crafted
}  // namespace nuv
