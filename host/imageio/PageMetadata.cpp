// What a page's metadata means, and the rules for keeping it.
#include <cmath>
#include <cstring>
#include <utility>

#include "MetadataRules.h"

namespace nuv {
namespace imageio {
namespace {

constexpr double kCentimetresPerInch = 2.54;
// No scanner or camera comes near; a file that says more says nothing
// true, and the value would not fit the whole numbers made of it.
constexpr double kMostPerInch = 1e7;
constexpr double kMetresPerInch = 0.0254;

double PerInch(double value, ResolutionUnit unit) {
  switch (unit) {
    case ResolutionUnit::Inch:
      return value;
    case ResolutionUnit::Centimetre:
      return value * kCentimetresPerInch;
    case ResolutionUnit::Metre:
      return value * kMetresPerInch;
    case ResolutionUnit::None:
      break;
  }
  return 0;
}

// An ICC profile's header: 128 bytes, the data colour space at 16.
constexpr std::size_t kProfileHeaderBytes = 128;
constexpr std::size_t kColourSpaceAt = 16;

}  // namespace

Orientation OrientationFromTag(unsigned value) {
  if (value < 1 || value > 8) return Orientation::TopLeft;
  return static_cast<Orientation>(value);
}

bool SwapsAxes(Orientation orientation) {
  return static_cast<unsigned>(orientation) >= static_cast<unsigned>(Orientation::LeftTop);
}

bool Resolution::known() const {
  return unit != ResolutionUnit::None && std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0 &&
         PerInch(x, unit) <= kMostPerInch && PerInch(y, unit) <= kMostPerInch;
}

double Resolution::xPerInch() const {
  return known() ? PerInch(x, unit) : 0;
}

double Resolution::yPerInch() const {
  return known() ? PerInch(y, unit) : 0;
}

void DropForeignProfile(PageMetadata& metadata, PixelFormat format) {
  const std::vector<std::uint8_t>& profile = metadata.iccProfile;
  if (profile.empty()) return;
  const char* wanted = format == PixelFormat::Grey8 ? "GRAY" : "RGB ";
  if (profile.size() < kProfileHeaderBytes ||
      std::memcmp(profile.data() + kColourSpaceAt, wanted, 4) != 0) {
    metadata.iccProfile.clear();
  }
}

Resolution ResolutionToWrite(const PageShape& shape, bool upright) {
  Resolution resolution = shape.metadata.resolution;
  // A dpi that is not the file's resolution in whole pixels per inch was
  // set by the caller, and wins.
  if (resolution.known() && std::abs(resolution.xPerInch() - shape.dpi) >= 1) {
    resolution = Resolution();
  }
  if (!resolution.known() && shape.dpi > 0) {
    resolution.x = shape.dpi;
    resolution.y = shape.dpi;
    resolution.unit = ResolutionUnit::Inch;
  }
  if (!resolution.known()) return Resolution();
  if (upright && SwapsAxes(shape.metadata.orientation)) std::swap(resolution.x, resolution.y);
  return resolution;
}

}  // namespace imageio
}  // namespace nuv
