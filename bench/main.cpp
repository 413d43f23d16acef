// The benchmark of the background removal on an A4 page at 600 dpi: the
// engine's kernels on one thread on every SIMD target the processor runs, "BackgroundRemoval"
// through the script face, and the bkgremoval command on page files, each figure set against
// copying (or reading) the same bytes.  Speed targets live here, not in
// the tests.
//
//   nuv_bench [--rounds N] [--command-rounds N] [--strength N] [--skip-engine]
//             [--skip-local] [--skip-script] [--skip-command]
//
// --strength sets the engine table's strength (1..100) in place of the one
// proposed for the page: 50 and more give the ramps steeper than a tone a
// step, which the kernels compute or look up otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "DocumentPage.h"
#include "EngineCases.h"
#include "ImageBkgRemoval.h"
#include "LocalCases.h"
#include "PeakMemory.h"
#include "Report.h"
#ifdef NUV_BENCH_MODULE
#include "ScriptFaceCases.h"
#endif
#ifdef NUV_BENCH_COMMAND
#include "CommandCases.h"
#endif

namespace {

struct Options {
  int rounds = 9;
  int commandRounds = 3;
  int strength = 0;  // 0: the one proposed for the page
  bool engine = true;
  bool local = true;
  bool script = true;
  bool command = true;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: nuv_bench [--rounds N] [--command-rounds N] [--strength N] "
               "[--skip-engine] [--skip-local] [--skip-script] [--skip-command]\n");
  std::exit(2);
}

int countArgument(int argc, char** argv, int& i) {
  if (i + 1 >= argc) usage();
  const int n = std::atoi(argv[++i]);
  if (n < 1) usage();
  return n;
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0) {
      options.rounds = countArgument(argc, argv, i);
    } else if (std::strcmp(argv[i], "--command-rounds") == 0) {
      options.commandRounds = countArgument(argc, argv, i);
    } else if (std::strcmp(argv[i], "--strength") == 0) {
      options.strength = countArgument(argc, argv, i);
      if (options.strength > 100) usage();
    } else if (std::strcmp(argv[i], "--skip-engine") == 0) {
      options.engine = false;
    } else if (std::strcmp(argv[i], "--skip-local") == 0) {
      options.local = false;
    } else if (std::strcmp(argv[i], "--skip-script") == 0) {
      options.script = false;
    } else if (std::strcmp(argv[i], "--skip-command") == 0) {
      options.command = false;
    } else {
      usage();
    }
  }
  return options;
}

#ifdef NUV_BENCH_MODULE
int proposedStrength(bench::DocumentPage& page) {
  CImageBkgRemoval engine;
  return engine.CalcAutoBackgroundLevel(32, page.width, page.height, page.bytesPerPixel * 8,
                                        page.pixels.data());
}
#endif

}  // namespace

int main(int argc, char** argv) {
  // The command cases measure memory in a fresh copy of this program.
  if (argc > 2 && std::strcmp(argv[1], "--peak-of") == 0) return bench::RunForPeak(argv + 2);
  const Options options = parse(argc, argv);
  try {
    bench::PrintMachine(options.rounds);
    bench::DocumentPage grey = bench::MakeDocumentPage(bench::kA4Width, bench::kA4Height, 1);
    bench::DocumentPage rgb = bench::MakeDocumentPage(bench::kA4Width, bench::kA4Height, 3);

    if (options.engine) {
      const auto greyRatios = bench::RunEngineCases(grey, options.rounds, options.strength);
      const auto rgbRatios = bench::RunEngineCases(rgb, options.rounds, options.strength);
      bench::PrintTargetSummary(greyRatios, rgbRatios);
    }
    if (options.local) {
      const auto greyLocal = bench::RunLocalCases(grey, options.rounds);
      const auto rgbLocal = bench::RunLocalCases(rgb, options.rounds);
      bench::PrintLocalSummary(greyLocal, rgbLocal);
    }
#ifdef NUV_BENCH_MODULE
    if (options.script) {
      const bench::ScriptFaceLogging logging;
      bench::RunScriptFaceCases(grey, proposedStrength(grey), options.rounds, NUV_BENCH_MODULE);
      bench::RunScriptFaceCases(rgb, proposedStrength(rgb), options.rounds, NUV_BENCH_MODULE);
    }
#endif
#ifdef NUV_BENCH_COMMAND
    if (options.command) bench::RunCommandCases(rgb, options.commandRounds, NUV_BENCH_COMMAND);
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nuv_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
