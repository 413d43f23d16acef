// The benchmark of the image layer's codecs on an A4 page at 600 dpi, grey
// and RGB: decode and encode times per format next to a memcpy of the
// page, and peak resident memory next to the page's pixel bytes.
//
//   nuv_codec_bench [--rounds N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "CodecCases.h"
#include "DocumentPage.h"
#include "PeakMemory.h"
#include "Report.h"

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--peak-of") == 0) return bench::RunForPeak(argv + 2);
  if (argc == 5 && std::strcmp(argv[1], "--codec-rss") == 0) {
    return bench::RunCodecRssCase(argv[2], argv[3], std::strcmp(argv[4], "lzw") == 0);
  }
  int rounds = 5;
  if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0 && std::atoi(argv[2]) > 0) {
    rounds = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: nuv_codec_bench [--rounds N]\n");
    return 2;
  }
  try {
    bench::PrintMachine(rounds);
    for (const std::uint32_t bytesPerPixel : {1U, 3U}) {
      const bench::DocumentPage page =
          bench::MakeDocumentPage(bench::kA4Width, bench::kA4Height, bytesPerPixel);
      bench::RunCodecCases(page, rounds, "/proc/self/exe", NUV_BENCH_COMMAND);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nuv_codec_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
