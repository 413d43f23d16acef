// Fuzzes the image layer's reading of files: every format it reads, from
// file contents alone.  A file either reads as pages that hold exactly the
// pixels their size promises, or fails with an ImageError whose text names
// the file; nothing else may come out, and the sanitizers watch the codecs'
// use of memory on the way.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "ImageIO.h"
#include "SanitizerReports.h"

namespace {

// Small enough that a page that passes it decodes quickly under the
// sanitizers; the limit itself is what a hostile header runs into.
constexpr std::uint64_t kPixelLimit = 4U << 20;
// Pages of a multi-page file that one input may cost.
constexpr int kPagesRead = 4;

std::string g_scratchDir;
std::string g_inputPath;

void removeScratch() {
  if (!g_inputPath.empty()) std::remove(g_inputPath.c_str());
  if (!g_scratchDir.empty()) rmdir(g_scratchDir.c_str());
}

bool writeInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(g_inputPath.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && written;
}

void checkNamesFile(const nuv::imageio::ImageError& error) {
  NUV_FUZZ_CHECK(std::strncmp(error.what(), g_inputPath.c_str(), g_inputPath.size()) == 0,
                 "a read error names the file");
}

void checkPage(const nuv::imageio::Page& page) {
  NUV_FUZZ_CHECK(page.width > 0 && page.height > 0, "a page has pixels");
  NUV_FUZZ_CHECK(std::uint64_t{page.width} * page.height <= kPixelLimit,
                 "a page above the pixel limit is refused");
  NUV_FUZZ_CHECK(page.pixels.size() == page.rowBytes() * page.height,
                 "a page holds exactly its rows");
}

void readPages(int pages) {
  nuv::imageio::ReadOptions options;
  options.pixelLimit = kPixelLimit;
  for (int index = 0; index < pages && index < kPagesRead; ++index) {
    try {
      checkPage(nuv::imageio::ReadPage(g_inputPath, index, options));
    } catch (const nuv::imageio::ImageError& error) {
      checkNamesFile(error);
    }
  }
  // One past the last page is an error, never a page.
  bool refused = false;
  try {
    nuv::imageio::ReadPage(g_inputPath, pages, options);
  } catch (const nuv::imageio::ImageError& error) {
    checkNamesFile(error);
    refused = true;
  }
  NUV_FUZZ_CHECK(refused, "a page past the last is refused");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nuv::fuzz::KeepSanitizerReportsOnStandardError();
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nuv_fuzz_imageio_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  g_scratchDir = pattern;
  // No extension: the format must come from the contents.
  g_inputPath = g_scratchDir + "/input";
  std::atexit(removeScratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  NUV_FUZZ_CHECK(writeInput(data, size), "the input can be written to the scratch folder");
  int pages = 0;
  try {
    pages = nuv::imageio::CountPages(g_inputPath);
  } catch (const nuv::imageio::ImageError& error) {
    checkNamesFile(error);
    return 0;
  }
  NUV_FUZZ_CHECK(pages >= 1, "a readable file has a page");
  readPages(pages);
  return 0;
}
