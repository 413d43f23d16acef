// Local-background whitening: the paper map, the curve, and the per-row
// pass that lifts each pixel by the light its place lost before the curve.
#include "LocalBkgRemoval.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "ImageBkgRemoval.h"
#include "PaperMap.h"
#include "RowStride.h"
#include "kernels/Kernels.h"

namespace {

// Whether every gain of the rows at this position is 1.
bool isUnityPosition(const nuv::engine::PaperMap& map, const nuv::engine::MapRowPosition& at) {
  // A weight of 0 gives the lower map row no part in the gain, so its flag need not be set.
  return map.unityRows[at.above] && (at.weight == 0 || map.unityRows[at.below]);
}

}  // namespace

struct CLocalBkgRemoval::PaperMap : nuv::engine::PaperMap {
  // Moving takes over the map's vectors; gainRows holds one entry per pixel column for each map
  // row, too much to copy needlessly.
  explicit PaperMap(nuv::engine::PaperMap&& map) : nuv::engine::PaperMap(std::move(map)) {}
};

const unsigned int CLocalBkgRemoval::MIN_RESOLUTION = 150;
const unsigned int CLocalBkgRemoval::MAX_RESOLUTION = 1200;
// EstimatePaperMap replaces a resolution of 0 by one derived from the page's longer side.
const unsigned int CLocalBkgRemoval::UNKNOWN_RESOLUTION = 0;

CLocalBkgRemoval::CLocalBkgRemoval()
    : m_map(nullptr),
      m_backgroundStrength(0),
      m_midToneValue(CImageBkgRemoval::DEFAULT_MIDTONE_VALUE),
      m_contrastTable() {}

// Each object owns its map and deletes it, so a copy needs a map of its own.
CLocalBkgRemoval::CLocalBkgRemoval(const CLocalBkgRemoval& other)
    : m_map(other.m_map != nullptr ? new PaperMap(*other.m_map) : nullptr),
      m_backgroundStrength(other.m_backgroundStrength),
      m_midToneValue(other.m_midToneValue) {
  std::memcpy(m_contrastTable, other.m_contrastTable, sizeof m_contrastTable);
}

CLocalBkgRemoval& CLocalBkgRemoval::operator=(const CLocalBkgRemoval& other) {
  if (this == &other) return *this;
  // The new map is allocated before the old one goes, so a std::bad_alloc here leaves this object
  // as it was.
  PaperMap* copy = other.m_map != nullptr ? new PaperMap(*other.m_map) : nullptr;
  delete m_map;
  m_map = copy;
  m_backgroundStrength = other.m_backgroundStrength;
  m_midToneValue = other.m_midToneValue;
  std::memcpy(m_contrastTable, other.m_contrastTable, sizeof m_contrastTable);
  return *this;
}

CLocalBkgRemoval::~CLocalBkgRemoval() {
  delete m_map;
}

// Depths 8 and 24; src is only read, during the call.  False for the
// arguments Apply of the global engine refuses; std::bad_alloc passes.
bool CLocalBkgRemoval::EstimateBackground(std::uint32_t width, std::uint32_t height,
                                          unsigned int bitsPerPixel, const unsigned char* src,
                                          unsigned int rowAlignment, unsigned int resolution) {
  // The old map goes first, so after a refused call or an exception hasEstimate is false rather
  // than describing an earlier page.
  delete m_map;
  m_map = nullptr;
  if (src == nullptr || width == 0 || height == 0 || rowAlignment == 0) return false;
  if (!nuv::engine::isSupportedDepth(bitsPerPixel)) return false;
  nuv::engine::RowGeometry geometry{};
  if (!nuv::engine::checkedRowGeometry(width, height, bitsPerPixel, rowAlignment, geometry)) {
    return false;
  }
  const nuv::engine::PageRows page{src, width, height, bitsPerPixel, geometry.stride, rowAlignment};
  m_map = new PaperMap(nuv::engine::EstimatePaperMap(page, resolution));
  // The pixels belong to the caller and may be gone after this call; Apply needs just the size,
  // depth and stride that stay in page.
  m_map->page.src = nullptr;
  return true;
}

bool CLocalBkgRemoval::hasEstimate() const {
  return m_map != nullptr;
}

bool CLocalBkgRemoval::hasPaperMap() const {
  // An estimate may lack a map: with fewer than 4 paper blocks, or under 3% of all blocks, it
  // carries just a white point.
  return m_map != nullptr && m_map->mapped;
}

bool CLocalBkgRemoval::suggestsLocal() const {
  return hasPaperMap() && m_map->suggestsLocal;
}

// The white point of the map, as a strength for this mid-tone, rounded half
// up like the global detection's.
int CLocalBkgRemoval::proposedStrength(unsigned char midTone) const {
  if (m_map == nullptr) return CImageBkgRemoval::BAD_BACKGROUND_STRENGTH_VALUE;
  // Leaves before the division below, whose divisor would be 0.
  if (midTone == 255) return -100;
  // White point 240 and mid-tone 150 give 100 x 15 / 105 = 14.29, so 14; the table built from 14
  // has its white point at 240 again.
  const double exact = 100.0 * (255.0 - m_map->whitePoint) / (255 - midTone);
  return std::clamp(static_cast<int>(exact + 0.5), 0, 100);
}

// The table is the global engine's, built at once so that Apply only reads.
bool CLocalBkgRemoval::Create(int strength, unsigned char midTone) {
  CImageBkgRemoval curve;
  curve.setMidToneValue(midTone);
  curve.setBackgroundStrength(strength);
  // Read back from the engine, which clamps, so the stored strength is the one the table is built
  // for.
  m_backgroundStrength = curve.getBackgroundStrength();
  m_midToneValue = midTone;
  const unsigned char* table = curve.contrastTable();
  // Strength 0 builds no table. The old bytes stay, but Apply returns before reading them.
  if (table == nullptr) return false;
  std::memcpy(m_contrastTable, table, sizeof m_contrastTable);
  return true;
}

int CLocalBkgRemoval::getBackgroundStrength() const {
  return m_backgroundStrength;
}

unsigned int CLocalBkgRemoval::getMidToneValue() const {
  return m_midToneValue;
}

// Rows between map rows whose gains are all 1 go through the global
// kernels in runs; the others through the local kernel, in runs of rows
// between the same two map rows.
std::uint32_t CLocalBkgRemoval::Apply(std::uint32_t firstRow, std::uint32_t rowCount,
                                      const unsigned char* src, unsigned char* dst) const {
  if (m_map == nullptr || src == nullptr || rowCount == 0)
    return CImageBkgRemoval::APPLY_BAD_ARGUMENTS;
  const nuv::engine::PaperMap& map = *m_map;
  // Subtracting keeps the test from wrapping where firstRow + rowCount could: with height 100 and
  // firstRow 90, at most 10 rows pass.
  if (firstRow >= map.page.height || rowCount > map.page.height - firstRow)
    return CImageBkgRemoval::APPLY_BAD_ARGUMENTS;
  const std::size_t stride = map.page.stride;
  const std::uint32_t bytes = static_cast<std::uint32_t>(stride * rowCount);
  // A null dst asks for the size of the output; nothing is written, and the answer is the same at
  // strength 0.
  if (dst == nullptr) return bytes;
  // Here dst is left untouched, so a caller that gets 0 has to use its source rows.
  if (m_backgroundStrength == 0) return 0;

  const nuv::kernels::KernelSet& kernels = nuv::kernels::ActiveKernels();
  const bool grey = map.page.bitsPerPixel == 8;
  const nuv::kernels::ApplyRowsFn globalRows = grey ? kernels.applyGreyRows : kernels.applyRgbRows;
  const nuv::kernels::ApplyLocalRowsFn localRows =
      grey ? kernels.applyLocalGreyRows : kernels.applyLocalRgbRows;
  const std::uint32_t width = map.page.width;
  // Without a map there are no gain rows to read, and the whole band gets the plain curve.
  if (!map.mapped) {
    globalRows(m_contrastTable, src, dst, width, rowCount, stride);
    return bytes;
  }

  constexpr std::uint32_t kLongestRun = 256;
  std::uint16_t weights[kLongestRun];
  std::uint32_t y = 0;
  while (y < rowCount) {
    // src and dst begin at page row firstRow, so the map is asked for firstRow + y while the
    // buffers are indexed by y.
    const nuv::engine::MapRowPosition at = nuv::engine::MapRowOf(map, firstRow + y);
    const bool unity = isUnityPosition(map, at);
    std::uint32_t run = 1;
    weights[0] = at.weight;
    while (y + run < rowCount && run < kLongestRun) {
      const nuv::engine::MapRowPosition next = nuv::engine::MapRowOf(map, firstRow + y + run);
      // A unity run may cross map rows, since its gains are not read. Another run ends where the
      // pair changes, because one localRows call takes a single pair. With blocks of 32 rows, page
      // rows 16 to 47 lie between map rows 0 and 1, and row 48 starts the next pair.
      if (unity ? !isUnityPosition(map, next) : next.above != at.above || next.below != at.below) {
        break;
      }
      weights[run] = next.weight;
      ++run;
    }
    if (unity) {
      globalRows(m_contrastTable, src + y * stride, dst + y * stride, width, run, stride);
    } else {
      // The gains were already spread over the pixel columns, width entries per map row, so just
      // the blend between the two rows is left, by each row's weight.
      localRows(m_contrastTable, map.gainRows.data() + std::size_t{at.above} * width,
                map.gainRows.data() + std::size_t{at.below} * width, weights, run, src + y * stride,
                dst + y * stride, width, stride);
    }
    y += run;
  }
  return bytes;
}

std::uint32_t CLocalBkgRemoval::mapColumns() const {
  return hasPaperMap() ? m_map->columns : 0;
}

std::uint32_t CLocalBkgRemoval::mapRows() const {
  return hasPaperMap() ? m_map->rows : 0;
}

std::uint32_t CLocalBkgRemoval::mapBlockSize() const {
  return hasPaperMap() ? m_map->blockSide : 0;
}

const unsigned char* CLocalBkgRemoval::paperTones() const {
  // Points into the map, so it is valid until the next EstimateBackground, an assignment to this
  // object or its destruction.
  return hasPaperMap() ? m_map->tones.data() : nullptr;
}

const unsigned char* CLocalBkgRemoval::paperBlocks() const {
  return hasPaperMap() ? m_map->paper.data() : nullptr;
}

unsigned int CLocalBkgRemoval::referencePaperTone() const {
  // With a map the tone is at least 200, so 0 can only mean that there is none.
  return hasPaperMap() ? m_map->reference : 0;
}
