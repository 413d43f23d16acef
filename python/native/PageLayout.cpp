/*
 * Describes strided pixel blocks and moves their samples to and from packed rows. Two offset
 * helpers turn steps of either sign into the byte extent that the overlap test compares.
 * rowsAreRuns is the switch for the rest: it decides whether a copy may use memcpy per row or must
 * walk sample by sample, and whether an engine alignment is looked for at all. Layouts only point
 * at pixels, so the caller keeps the memory alive. Extents need width, height and channels of at
 * least 1, because size - 1 is unsigned and would wrap at 0.
 */
#include "PageLayout.h"

#include <cstring>

#include "ImageBkgRemoval.h"

namespace nuv {
namespace python {
namespace {

// The byte offsets of the layout's extreme samples from its origin.
std::ptrdiff_t LowestOffset(const PageLayout& layout) {
  // Only negative steps reach below the origin: a flipped page of 3 rows with rowStep -100 gives
  // -200.
  std::ptrdiff_t offset = 0;
  if (layout.rowStep < 0) offset += layout.rowStep * static_cast<std::ptrdiff_t>(layout.height - 1);
  if (layout.pixelStep < 0)
    offset += layout.pixelStep * static_cast<std::ptrdiff_t>(layout.width - 1);
  if (layout.sampleStep < 0) {
    offset += layout.sampleStep * static_cast<std::ptrdiff_t>(layout.channels - 1);
  }
  return offset;
}

std::ptrdiff_t HighestOffset(const PageLayout& layout) {
  // The mirror case: 2 rows of 4 RGB pixels with steps 12, 3 and 1 give 12 + 9 + 2 = 23, and
  // highest() adds 1 to get the end.
  std::ptrdiff_t offset = 0;
  if (layout.rowStep > 0) offset += layout.rowStep * static_cast<std::ptrdiff_t>(layout.height - 1);
  if (layout.pixelStep > 0)
    offset += layout.pixelStep * static_cast<std::ptrdiff_t>(layout.width - 1);
  if (layout.sampleStep > 0) {
    offset += layout.sampleStep * static_cast<std::ptrdiff_t>(layout.channels - 1);
  }
  return offset;
}

}  // namespace

bool PageLayout::rowsAreRuns() const {
  // A dimension of size 1 never uses its step, so whatever value the step holds there is ignored.
  const bool samplesFollow = channels == 1 || sampleStep == 1;
  const bool pixelsFollow = width == 1 || pixelStep == static_cast<std::ptrdiff_t>(channels);
  // The distance is compared without its sign so that flipped pages qualify. A row step of 0, the
  // same row repeated, fails once there are two rows.
  const std::ptrdiff_t rowDistance = rowStep < 0 ? -rowStep : rowStep;
  const bool rowsApart = height == 1 || rowDistance >= static_cast<std::ptrdiff_t>(rowBytes());
  return samplesFollow && pixelsFollow && rowsApart;
}

const unsigned char* PageLayout::lowest() const {
  return origin + LowestOffset(*this);
}

const unsigned char* PageLayout::highest() const {
  return origin + HighestOffset(*this) + 1;
}

bool SameSamples(const PageLayout& a, const PageLayout& b) {
  return a.origin == b.origin && a.width == b.width && a.height == b.height &&
         a.channels == b.channels && (a.height == 1 || a.rowStep == b.rowStep) &&
         (a.width == 1 || a.pixelStep == b.pixelStep) &&
         (a.channels == 1 || a.sampleStep == b.sampleStep);
}

bool MayOverlap(const PageLayout& a, const PageLayout& b) {
  // Compares whole extents, so interleaved layouts that share no byte, such as the even and the
  // odd columns of one array, still count as overlapping.
  return a.lowest() < b.highest() && b.lowest() < a.highest();
}

unsigned int EngineRowAlignment(const PageLayout& layout) {
  if (!layout.rowsAreRuns()) return 0;
  // One row has no stride to match: any alignment walks it.
  if (layout.height == 1) return 1;
  // Flipped pages pass rowsAreRuns and are turned away here, which also keeps the unsigned casts
  // below from turning a negative step into a huge stride.
  if (layout.rowStep <= 0) return 0;
  CImageBkgRemoval engine;
  // The engine's own stride rule, through its size query (no destination):
  // the block it would walk for each alignment.
  for (unsigned int alignment = 1; alignment <= (1U << 20); alignment <<= 1) {
    engine.Create(0, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, alignment);
    const std::uint32_t block =
        engine.Apply(layout.width, layout.height, layout.bitsPerPixel(), layout.origin, nullptr);
    if (block == CImageBkgRemoval::APPLY_BAD_ARGUMENTS) return 0;
    const std::uint64_t stride = block / layout.height;
    if (stride == static_cast<std::uint64_t>(layout.rowStep)) return alignment;
    // Larger alignments are taken to give no smaller stride, so the search ends once the row step
    // is passed.
    if (stride > static_cast<std::uint64_t>(layout.rowStep)) return 0;
  }
  return 0;
}

std::vector<unsigned char> PackedCopy(const PageLayout& layout) {
  const std::size_t rowBytes = layout.rowBytes();
  std::vector<unsigned char> packed(rowBytes * layout.height);
  const bool runs = layout.rowsAreRuns();
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    const unsigned char* row = layout.row(y);
    unsigned char* to = packed.data() + rowBytes * y;
    if (runs) {
      std::memcpy(to, row, rowBytes);
      continue;
    }
    for (std::uint32_t x = 0; x < layout.width; ++x) {
      const unsigned char* pixel = row + layout.pixelStep * static_cast<std::ptrdiff_t>(x);
      // Samples are stored in channel order whatever the step's sign: with sampleStep -1, three
      // bytes that lie backwards in memory come out reversed.
      for (unsigned int c = 0; c < layout.channels; ++c) {
        *to++ = pixel[layout.sampleStep * static_cast<std::ptrdiff_t>(c)];
      }
    }
  }
  return packed;
}

// Nothing is copied or allocated: `bytes` must hold rowBytes() x height bytes and outlive the
// layout. For 5 RGB pixels a row, pixelStep is 3 and rowStep 15.
PageLayout PackedLayout(unsigned char* bytes, const PageLayout& shape) {
  PageLayout packed = shape;
  packed.origin = bytes;
  packed.sampleStep = 1;
  packed.pixelStep = static_cast<std::ptrdiff_t>(shape.channels);
  packed.rowStep = static_cast<std::ptrdiff_t>(shape.rowBytes());
  return packed;
}

void CopySamples(const PageLayout& from, const PageLayout& to) {
  // One memcpy per row needs runs on both sides; a single strided side sends the whole page
  // through the sample loop.
  const bool runs = from.rowsAreRuns() && to.rowsAreRuns();
  for (std::uint32_t y = 0; y < from.height; ++y) {
    const unsigned char* source = from.row(y);
    unsigned char* target = to.row(y);
    if (runs) {
      std::memcpy(target, source, from.rowBytes());
      continue;
    }
    for (std::uint32_t x = 0; x < from.width; ++x) {
      const std::ptrdiff_t column = static_cast<std::ptrdiff_t>(x);
      for (unsigned int c = 0; c < from.channels; ++c) {
        const std::ptrdiff_t sample = static_cast<std::ptrdiff_t>(c);
        target[to.pixelStep * column + to.sampleStep * sample] =
            source[from.pixelStep * column + from.sampleStep * sample];
      }
    }
  }
}

// Does for one row the reverse of PackedCopy: `packed` is read straight through while the layout's
// steps place each sample. y must be below the height, which is not checked.
void CopyPackedRowInto(const unsigned char* packed, const PageLayout& layout, std::uint32_t y) {
  unsigned char* row = layout.row(y);
  if (layout.rowsAreRuns()) {
    std::memcpy(row, packed, layout.rowBytes());
    return;
  }
  for (std::uint32_t x = 0; x < layout.width; ++x) {
    unsigned char* pixel = row + layout.pixelStep * static_cast<std::ptrdiff_t>(x);
    for (unsigned int c = 0; c < layout.channels; ++c) {
      pixel[layout.sampleStep * static_cast<std::ptrdiff_t>(c)] = *packed++;
    }
  }
}

}  // namespace python
}  // namespace nuv
