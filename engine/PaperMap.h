// The paper-tone map behind CLocalBkgRemoval: where the page's paper is how
// light, on a grid of blocks whose size follows the resolution, and the
// gain that lifts each place's paper to the best-lit paper.  Internal to
// the module.
#ifndef NUV_BKGREMOVAL_PAPERMAP_H
#define NUV_BKGREMOVAL_PAPERMAP_H

#include <cstdint>
#include <vector>

namespace nuv {
namespace engine {

// The page as EstimatePaperMap reads it: `height` rows of `width` pixels of
// 8 or 24 bits, `stride` bytes apart (already checked).
struct PageRows {
  const unsigned char* src;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bitsPerPixel;
  std::uint32_t stride;
  std::uint32_t rowAlignment;
};

// Gains are fixed point with 256 = 1.
constexpr std::uint16_t kUnityGain = 256;
constexpr std::uint16_t kLargestGain = 4 * kUnityGain;
// The largest gain that still changes no tone: (v x 257) >> 8 is v for
// every v up to 255.  Gains up to it are taken as 1, so that such places
// get the global curve's very bytes.
constexpr std::uint16_t kLargestNeutralGain = kUnityGain + 1;

struct PaperMap {
  PageRows page;                 // src is not kept valid: the map never reads the page again
  std::uint32_t resolution = 0;  // the dots per inch the blocks were made for
  std::uint32_t blockSide = 0;   // pixels
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  bool mapped = false;  // the page held enough paper; otherwise the global curve
  bool suggestsLocal = false;
  std::uint32_t reference = 0;      // tone to which shaded paper is lifted
  std::uint32_t whitePoint = 255;   // the proposed white point on the evened page
  std::vector<std::uint8_t> tones;  // columns x rows, smoothed paper tones
  std::vector<std::uint8_t> paper;  // 1 where a block showed paper itself
  // Per map row, the gains of every pixel column, interpolated between the
  // block centres of that row (rows x width); empty when not mapped.
  std::vector<std::uint16_t> gainRows;
  std::vector<std::uint8_t> unityRows;  // per map row: every gain is kUnityGain
};

// The resolution the map is made for: `resolution` clamped to 150..1200
// dpi, or, when it is 0 or makes the page smaller than 1.5 or larger than
// 40 inches, the one that makes the longer side 11.7 inches.
std::uint32_t EffectiveResolution(std::uint32_t width, std::uint32_t height,
                                  std::uint32_t resolution);

// Reads the page once and builds its map.  Throws std::bad_alloc.
PaperMap EstimatePaperMap(const PageRows& page, std::uint32_t resolution);

// Where row y lies between the map rows: the upper map row and the weight
// (0..32767) of the lower one, as the local kernels take it.
struct MapRowPosition {
  std::uint32_t above;
  std::uint32_t below;
  std::uint16_t weight;
};
MapRowPosition MapRowOf(const PaperMap& map, std::uint32_t y);

}  // namespace engine
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_PAPERMAP_H
