/*
 * Reads orientation and resolution from an EXIF block, builds a small block holding an
 * orientation, and removes the thumbnail directory from a block. The first two go through libexif,
 * which wants a header in front of the TIFF structure; that header is added before loading and
 * stripped after saving, so callers handle bare TIFF structures only. Thumbnail removal works on
 * the bytes directly and leaves the rest where it lies, so offsets inside the block stay right.
 * Input that cannot be used gives default facts or the block unchanged.
 */
#include "ExifBlock.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace nuv {
namespace imageio {
namespace {

// What libexif looks for in front of the TIFF structure.
constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// EXIF's ResolutionUnit values.
constexpr ExifShort kExifPerInch = 2;
constexpr ExifShort kExifPerCentimetre = 3;

struct ExifDataDeleter {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifDataPtr = std::unique_ptr<ExifData, ExifDataDeleter>;

// A new ExifData that leaves the block as it is: no tags added or
// "corrected" to follow the standard, none dropped for being unknown.
ExifDataPtr PlainExifData() {
  ExifDataPtr data(exif_data_new());
  if (!data) return data;
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  return data;
}

// Returns an entry only when its format matches and its data holds at least one whole value, so
// callers can read that value without further checks. The entry still belongs to data.
ExifEntry* FirstDirectoryEntry(ExifData* data, ExifTag tag, ExifFormat format) {
  ExifEntry* entry = exif_content_get_entry(data->ifd[EXIF_IFD_0], tag);
  if (entry == nullptr || entry->format != format || entry->components < 1 ||
      entry->data == nullptr || entry->size < exif_format_get_size(format)) {
    return nullptr;
  }
  return entry;
}

// Gives 0 for a missing entry and for a zero denominator, so 0 stands for no resolution. The
// division is done in double: 7201/100 gives 72.01.
double RationalOf(ExifData* data, ExifTag tag) {
  ExifEntry* entry = FirstDirectoryEntry(data, tag, EXIF_FORMAT_RATIONAL);
  if (entry == nullptr) return 0;
  const ExifRational value = exif_get_rational(entry->data, exif_data_get_byte_order(data));
  return value.denominator == 0 ? 0 : static_cast<double>(value.numerator) / value.denominator;
}

// The TIFF structure's numbers in its own byte order, read where they lie
// inside the block only.
class TiffBytes {
 public:
  explicit TiffBytes(const std::vector<std::uint8_t>& block) : m_block(block) {
    // The size test comes first, since Short does not check its range; m_intel must be set before
    // Short(2) reads the 42 that marks a TIFF structure.
    m_valid = block.size() >= 8 &&
              ((block[0] == 'I' && block[1] == 'I') || (block[0] == 'M' && block[1] == 'M'));
    m_intel = m_valid && block[0] == 'I';
    m_valid = m_valid && Short(2) == 42;
  }
  bool valid() const { return m_valid; }
  // Takes 64-bit numbers so that the sum of a 32-bit offset and a length cannot wrap around and
  // pass the test.
  bool holds(std::uint64_t offset, std::uint64_t bytes) const {
    return offset + bytes <= m_block.size();
  }
  // The caller must have checked the range with holds. The bytes 01 02 read as 0x0201 in Intel
  // order and 0x0102 otherwise.
  std::uint32_t Short(std::size_t at) const {
    return m_intel ? std::uint32_t{m_block[at]} | std::uint32_t{m_block[at + 1]} << 8
                   : std::uint32_t{m_block[at]} << 8 | std::uint32_t{m_block[at + 1]};
  }
  std::uint32_t Long(std::size_t at) const {
    return m_intel ? Short(at) | Short(at + 2) << 16 : Short(at) << 16 | Short(at + 2);
  }

 private:
  // A reference, so the block must outlive this object.
  const std::vector<std::uint8_t>& m_block;
  bool m_valid = false;
  bool m_intel = false;
};

constexpr std::uint32_t kTiffLong = 4;
constexpr std::uint32_t kThumbnailOffsetTag = 0x0201;  // JPEGInterchangeFormat
constexpr std::uint32_t kThumbnailLengthTag = 0x0202;  // JPEGInterchangeFormatLength
// Tag (2 bytes), type (2), component count (4), then the value or its offset (4).
constexpr std::size_t kEntryBytes = 12;

// The value of a LONG entry of one component in the directory at `ifd`;
// 0 when there is none.
std::uint32_t LongEntry(const TiffBytes& tiff, std::size_t ifd, std::uint32_t tag) {
  // The caller has made sure that the two bytes of the count lie inside the block.
  const std::uint32_t count = tiff.Short(ifd);
  // A directory that runs past the block counts as having no such entry.
  if (!tiff.holds(ifd + 2, std::uint64_t{count} * kEntryBytes)) return 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + i * kEntryBytes;
    if (tiff.Short(entry) == tag && tiff.Short(entry + 2) == kTiffLong &&
        tiff.Long(entry + 4) == 1) {
      return tiff.Long(entry + 8);
    }
  }
  return 0;
}

}  // namespace

std::vector<std::uint8_t> ExifWithoutThumbnail(const std::vector<std::uint8_t>& block) {
  const TiffBytes tiff(block);
  if (!tiff.valid()) return block;
  const std::uint32_t first = tiff.Long(4);
  if (!tiff.holds(first, 2)) return block;
  // The link to the next directory follows the last entry: a directory at 8 with 2 entries has it
  // at 8 + 2 + 24 = 34.
  const std::uint64_t link = first + 2 + std::uint64_t{tiff.Short(first)} * kEntryBytes;
  if (!tiff.holds(link, 4)) return block;
  const std::uint32_t second = tiff.Long(static_cast<std::size_t>(link));
  if (second == 0) return block;
  std::uint32_t thumbnail = 0;
  std::uint32_t length = 0;
  // If the second directory lies outside the block, both numbers stay 0: the link is still cut,
  // but nothing is removed.
  if (tiff.holds(second, 2)) {
    thumbnail = LongEntry(tiff, second, kThumbnailOffsetTag);
    length = LongEntry(tiff, second, kThumbnailLengthTag);
  }
  std::vector<std::uint8_t> result = block;
  // Zero ends the chain of directories and reads the same in both byte orders.
  std::fill_n(result.begin() + static_cast<std::ptrdiff_t>(link), 4, std::uint8_t{0});
  // Writers pad the block to an even length.
  const std::uint64_t end = std::uint64_t{thumbnail} + length;
  // The bytes are dropped only when the thumbnail lies after the link and ends the block, give or
  // take one padding byte. In a block of 1000 bytes, a thumbnail at 600 of length 399 ends at 999,
  // so 600 bytes remain. Testing end against the size first keeps the subtraction from wrapping.
  if (thumbnail > link + 4 && length > 0 && end <= result.size() && result.size() - end <= 1) {
    result.resize(thumbnail);
  }
  return result;
}

ExifFacts ReadExifFacts(const std::uint8_t* block, std::size_t size) {
  ExifFacts facts;
  // The limit leaves room for the header, so the total still fits the unsigned int that libexif
  // takes.
  if (block == nullptr || size == 0 || size > 0xFFFFFFF0U - sizeof kExifHeader) return facts;
  std::vector<unsigned char> withHeader;
  try {
    // Reserving the full size here means the assign and insert below need no allocation outside
    // the try block.
    withHeader.reserve(sizeof kExifHeader + size);
  } catch (const std::bad_alloc&) {
    return facts;
  }
  withHeader.assign(kExifHeader, kExifHeader + sizeof kExifHeader);
  withHeader.insert(withHeader.end(), block, block + size);
  const ExifDataPtr data = PlainExifData();
  if (!data) return facts;
  // Returns no status; a damaged block shows only as entries that are not found below.
  exif_data_load_data(data.get(), withHeader.data(), static_cast<unsigned int>(withHeader.size()));
  const ExifByteOrder order = exif_data_get_byte_order(data.get());
  if (ExifEntry* entry = FirstDirectoryEntry(data.get(), EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT)) {
    facts.orientation = OrientationFromTag(exif_get_short(entry->data, order));
  }
  // Inches apply when the block names no unit. A unit other than the two known ones leaves
  // resolution.unit at its default.
  ExifShort unit = kExifPerInch;
  if (ExifEntry* entry =
          FirstDirectoryEntry(data.get(), EXIF_TAG_RESOLUTION_UNIT, EXIF_FORMAT_SHORT)) {
    unit = exif_get_short(entry->data, order);
  }
  facts.resolution.x = RationalOf(data.get(), EXIF_TAG_X_RESOLUTION);
  facts.resolution.y = RationalOf(data.get(), EXIF_TAG_Y_RESOLUTION);
  // A block that gives only the horizontal resolution is taken to have square pixels.
  if (facts.resolution.y == 0) facts.resolution.y = facts.resolution.x;
  if (unit == kExifPerInch) facts.resolution.unit = ResolutionUnit::Inch;
  if (unit == kExifPerCentimetre) facts.resolution.unit = ResolutionUnit::Centimetre;
  if (!facts.resolution.known()) facts.resolution = Resolution();
  return facts;
}

std::vector<std::uint8_t> ExifForOrientation(Orientation orientation) {
  const ExifDataPtr data = PlainExifData();
  if (!data) return {};
  exif_data_set_byte_order(data.get(), EXIF_BYTE_ORDER_INTEL);
  ExifEntry* entry = exif_entry_new();
  if (entry == nullptr) return {};
  // The entry must be in a directory before it is initialised, because libexif takes the byte
  // order from the data it belongs to.
  exif_content_add_entry(data->ifd[EXIF_IFD_0], entry);
  exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
  // The directory holds its own reference, so entry stays usable as long as data lives.
  exif_entry_unref(entry);
  if (entry->data == nullptr) return {};
  exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data.get(), &saved, &size);
  std::vector<std::uint8_t> block;
  if (saved != nullptr && size > sizeof kExifHeader &&
      std::memcmp(saved, kExifHeader, sizeof kExifHeader) == 0) {
    // Caught here so that the release of saved below is reached even when the copy fails.
    try {
      block.assign(saved + sizeof kExifHeader, saved + size);
    } catch (const std::bad_alloc&) {
      block.clear();
    }
  }
  std::free(saved);
  return block;
}

}  // namespace imageio
}  // namespace nuv
