// Which images are whitened.  Only what can be decoded to 8-bit grey or RGB
// and stored again with nothing but its samples changed: an image whose
// samples are indices, inks, masks or inverted would be damaged by a tone
// curve meant for paper, so it is left with the reason.
#include <cstddef>

#include "DocumentState.h"

namespace nuv {
namespace pdf {
namespace {

// Names outside the list, the full ones included, come back unchanged, so later tests need to
// compare only the long forms.
std::string SpelledOut(const std::string& name) {
  // Inline images' abbreviations, which some writers use in streams too.
  if (name == "Fl") return "FlateDecode";
  if (name == "LZW") return "LZWDecode";
  if (name == "RL") return "RunLengthDecode";
  if (name == "A85") return "ASCII85Decode";
  if (name == "AHx") return "ASCIIHexDecode";
  if (name == "DCT") return "DCTDecode";
  if (name == "CCF") return "CCITTFaxDecode";
  return name;
}

// A chain counts as lossless only if each of its filters is listed here: ASCII85Decode with
// FlateDecode passes, ASCII85Decode with DCTDecode does not.
bool LosslessFilter(const std::string& name) {
  return name == "FlateDecode" || name == "LZWDecode" || name == "RunLengthDecode" ||
         name == "ASCII85Decode" || name == "ASCIIHexDecode";
}

std::string WithoutSlash(const std::string& name) {
  return !name.empty() && name[0] == '/' ? name.substr(1) : name;
}

// Components of an 8-bit space we whiten (1 or 3), 0 for any other, with
// the space's name and, when it is not whitened, the reason.
int ColourComponents(QPDFObjectHandle space, std::string& name, std::string& reason) {
  QPDFObjectHandle family = space;
  // A space is a bare name or an array that starts with its family's name; an empty array stays an
  // array and is reported as unreadable.
  if (space.isArray() && space.getArrayNItems() > 0) family = space.getArrayItem(0);
  if (!family.isName()) {
    name = "none";
    reason = space.isNull() ? "no colour space" : "unreadable colour space";
    return 0;
  }
  name = WithoutSlash(family.getName());
  if (name == "DeviceGray" || name == "CalGray" || name == "G") return 1;
  if (name == "DeviceRGB" || name == "CalRGB" || name == "RGB") return 3;
  // The profile stream's /N decides here, not the profile itself; a missing /N or a value such as
  // 2 falls through to the unreadable reason.
  if (name == "ICCBased" && space.isArray() && space.getArrayNItems() >= 2) {
    QPDFObjectHandle profile = space.getArrayItem(1);
    QPDFObjectHandle components =
        profile.isStream() ? profile.getDict().getKey("/N") : QPDFObjectHandle::newNull();
    if (components.isInteger()) {
      const long long n = components.getIntValue();
      if (n == 1 || n == 3) return static_cast<int>(n);
      if (n == 4) {
        reason = "CMYK";
        return 0;
      }
    }
    reason = "unreadable ICC colour space";
    return 0;
  }
  if (name == "DeviceCMYK" || name == "CMYK") {
    reason = "CMYK";
  } else if (name == "Indexed" || name == "I") {
    reason = "indexed colour";
  } else if (name == "Separation" || name == "DeviceN") {
    reason = "spot colour";
  } else if (name == "Lab") {
    reason = "Lab colour";
  } else {
    reason = "colour space " + name;
  }
  // Each path that returns 0 has set the reason, which ClassifyImage relies on when it returns
  // without setting one.
  return 0;
}

// A /Decode array that maps every component 0..1 as it is, or none.
bool IdentityDecode(QPDFObjectHandle decode, int components) {
  if (decode.isNull()) return true;
  if (!decode.isArray() || decode.getArrayNItems() != 2 * components) return false;
  // For RGB the bounds must read 0 1 0 1 0 1, which is i % 2; an inverted grey image's 1 0 fails
  // at the first bound.
  for (int i = 0; i < 2 * components; ++i) {
    QPDFObjectHandle bound = decode.getArrayItem(i);
    if (!bound.isNumber() || bound.getNumericValue() != static_cast<double>(i % 2)) return false;
  }
  return true;
}

// On failure `out` keeps its old value. The upper bound also keeps width times height below 2^62,
// so the product cannot overflow 64 bits.
bool PositiveDimension(QPDFObjectHandle value, std::uint32_t& out) {
  if (!value.isInteger()) return false;
  const long long v = value.getIntValue();
  if (v <= 0 || v > 0x7fffffffLL) return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

}  // namespace

// Lists the filters in the order they are undone, so the last one yields the samples. No /Filter
// is a success with an empty list; on false the list may hold the names read before the bad item.
bool StreamFilters(QPDFObjectHandle dictionary, std::vector<std::string>& filters) {
  filters.clear();
  QPDFObjectHandle filter = dictionary.getKey("/Filter");
  if (filter.isNull()) return true;
  if (filter.isName()) {
    filters.push_back(SpelledOut(WithoutSlash(filter.getName())));
    return true;
  }
  if (!filter.isArray()) return false;
  for (int i = 0; i < filter.getArrayNItems(); ++i) {
    QPDFObjectHandle item = filter.getArrayItem(i);
    if (!item.isName()) return false;
    filters.push_back(SpelledOut(WithoutSlash(item.getName())));
  }
  return true;
}

// Fills in the descriptive fields first, so that images left alone are described too, then runs
// the checks in order. The first one that fails gives the reason, and whitenable turns true only
// at the very end.
void ClassifyImage(QPDFObjectHandle image, const OpenOptions& options, ImageInfo& info) {
  QPDFObjectHandle dictionary = image.getDict();
  info.whitenable = false;

  std::vector<std::string> filters;
  const bool filtersRead = StreamFilters(dictionary, filters);
  info.filter = filtersRead ? "" : "unreadable";
  // Two filters give "ASCII85Decode+DCTDecode"; a list that broke off after one name gives
  // "unreadable+FlateDecode".
  for (const std::string& name : filters) info.filter += (info.filter.empty() ? "" : "+") + name;
  if (info.filter.empty()) info.filter = "none";

  const bool hasWidth = PositiveDimension(dictionary.getKey("/Width"), info.width);
  const bool hasHeight = PositiveDimension(dictionary.getKey("/Height"), info.height);
  QPDFObjectHandle bits = dictionary.getKey("/BitsPerComponent");
  // 0 stands for a missing, non-integer or out-of-range value.
  info.bitsPerComponent = bits.isInteger() && bits.getIntValue() > 0 && bits.getIntValue() <= 64
                              ? static_cast<int>(bits.getIntValue())
                              : 0;
  // The reason set here is provisional: the mask, filter and bit depth checks below overwrite it
  // when they fail first.
  const int components =
      ColourComponents(dictionary.getKey("/ColorSpace"), info.colourSpace, info.reason);

  // Tested before the bit depth, or a stencil mask would be reported as "1-bit".
  QPDFObjectHandle imageMask = dictionary.getKey("/ImageMask");
  if (imageMask.isBool() && imageMask.getBoolValue()) {
    info.reason = "image mask";
    return;
  }
  if (!filtersRead) {
    info.reason = "unreadable filter";
    return;
  }
  // JPEG 2000 images may omit the bit depth and colour space, so they are caught before those
  // checks can give a misleading reason.
  if (!filters.empty() && filters.back() == "JPXDecode") {
    info.reason = "JPEG 2000";
    return;
  }
  if (info.bitsPerComponent != 8) {
    info.reason = info.bitsPerComponent == 0 ? "no bits per component"
                                             : std::to_string(info.bitsPerComponent) + "-bit";
    return;
  }
  if (components == 0) return;  // the reason is set
  if (!hasWidth || !hasHeight) {
    info.reason = "no size";
    return;
  }
  if (!IdentityDecode(dictionary.getKey("/Decode"), components)) {
    info.reason = "a /Decode array";
    return;
  }
  // Only the array form is refused here; a /Mask that is a stream leaves this image eligible.
  if (dictionary.getKey("/Mask").isArray()) {
    // Colour-key masking picks samples by value: new values would change
    // what is transparent.
    info.reason = "colour-key mask";
    return;
  }

  // Stays true for an empty list, so unfiltered samples count as lossless; when it is false there
  // is at least one filter, which makes filters.back() below valid.
  bool allLossless = true;
  for (const std::string& name : filters) allLossless = allLossless && LosslessFilter(name);
  // The JPEG must be the only filter, because fetchImage hands the raw stream bytes to the JPEG
  // decoder with no outer filter undone.
  if (filters.size() == 1 && filters[0] == "DCTDecode") {
    QPDFObjectHandle parameters = dictionary.getKey("/DecodeParms");
    if (parameters.isDictionary() && parameters.hasKey("/ColorTransform")) {
      info.reason = "JPEG colour transform setting";
      return;
    }
    info.storedAs = StoredAs::Jpeg;
  } else if (allLossless) {
    info.storedAs = StoredAs::Lossless;
  } else {
    info.reason = filters.back() == "CCITTFaxDecode" ? "CCITT" : "filter " + info.filter;
    return;
  }

  // Counts pixels, not bytes, and an image exactly at the limit passes.
  if (std::uint64_t{info.width} * info.height > options.pixelLimit) {
    info.reason = "above the pixel limit";
    return;
  }
  info.format = components == 1 ? imageio::PixelFormat::Grey8 : imageio::PixelFormat::Rgb24;
  info.reason.clear();
  // Not final: LeaveMasksOfOtherImages can still withdraw it once all pages are catalogued.
  info.whitenable = true;
}

}  // namespace pdf
}  // namespace nuv
