// The hostile inputs: files that are empty, cut short, garbled, lying about
// their size, extreme in shape, or legal but unusual (16-bit samples,
// palettes, alpha, CMYK, several pages, a misleading extension).
#ifndef NUV_TESTS_HOSTILE_HOSTILEFILES_H
#define NUV_TESTS_HOSTILE_HOSTILEFILES_H

#include <string>
#include <vector>

#include "CraftedImages.h"

namespace hostile {

enum class Verdict {
  kWhitened,  // must be whitened correctly
  kRefused,   // must be refused with a message naming the file
  // Either, but a whitened result must be that of the intact file: a cut or
  // garbled file that is read as something else is corrupted data.
  kWhitenedOrRefused,
};

struct HostileFile {
  std::string name;  // file name, extension included
  nuv::crafted::Bytes bytes;
  Verdict verdict = Verdict::kWhitened;
  std::string reason;          // what a refusal must say besides the name
  nuv::crafted::Bytes intact;  // what the file was meant to be; empty: bytes
};

// Built once; the JPEG cases start from a page of the samples folder.
const std::vector<HostileFile>& HostileFiles(const std::string& samplesFolder);

}  // namespace hostile

#endif  // NUV_TESTS_HOSTILE_HOSTILEFILES_H
