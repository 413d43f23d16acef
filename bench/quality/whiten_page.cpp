// Whitens one page file with the module's engine the way the quality
// benchmark asks, and says what it did on one line of key=value pairs.
//
//   whiten_page IN OUT MODE [STRENGTH]
//
// MODE: global (the tone table, strength from the global detection unless
// given), local (the paper map; strength from the map unless given), auto
// (local where the map suggests it, exactly global otherwise).  Optional third mode word "map"
// writes the paper map, scaled to the page, instead of the whitened page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "ImageBkgRemoval.h"
#include "ImageIO.h"
#include "LocalBkgRemoval.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How far the paper blocks' tones spread, as the automatic choice judges
// it: the tone a tenth of them reach less the tone of their darkest 2%.
int paperSpread(const CLocalBkgRemoval& local) {
  const std::size_t blocks = std::size_t{local.mapColumns()} * local.mapRows();
  std::vector<unsigned char> tones;
  for (std::size_t i = 0; i < blocks; ++i) {
    if (local.paperBlocks()[i] != 0) tones.push_back(local.paperTones()[i]);
  }
  if (tones.empty()) return -1;
  std::sort(tones.begin(), tones.end());
  const auto at = [&](double share) {
    return tones[static_cast<std::size_t>(share * static_cast<double>(tones.size() - 1))];
  };
  return at(0.90) - at(0.02);
}

int run(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: whiten_page IN OUT global|local|auto|map [STRENGTH]\n");
    return 2;
  }
  const std::string mode = argv[3];
  const bool strengthGiven = argc > 4;
  const int givenStrength = strengthGiven ? std::atoi(argv[4]) : 0;

  nuv::imageio::Page page = nuv::imageio::ReadPage(argv[1], 0);
  const unsigned bits = page.format == nuv::imageio::PixelFormat::Grey8 ? 8 : 24;
  unsigned char* rows = page.pixels.data();

  if (mode == "global") {
    CImageBkgRemoval engine;
    int strength = givenStrength;
    if (!strengthGiven) {
      strength = engine.CalcAutoBackgroundLevel(CImageBkgRemoval::DEFAULT_BLOCK_SIZE, page.width,
                                                page.height, bits, rows);
    }
    const auto start = Clock::now();
    if (engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1)) {
      engine.Apply(page.width, page.height, bits, rows, rows);
    }
    std::printf("used=global strength=%d pass_ms=%.3f\n", strength, millisecondsSince(start));
  } else if (mode == "local" || mode == "auto" || mode == "map") {
    CLocalBkgRemoval local;
    const auto start = Clock::now();
    if (!local.EstimateBackground(page.width, page.height, bits, rows, 1,
                                  static_cast<unsigned>(page.dpi))) {
      std::fprintf(stderr, "whiten_page: the page was refused\n");
      return 1;
    }
    const double mapMs = millisecondsSince(start);
    const bool useLocal = mode != "auto" || local.suggestsLocal();
    int strength = strengthGiven ? givenStrength : local.proposedStrength();
    if (!strengthGiven && !useLocal) {
      CImageBkgRemoval engine;
      strength = CImageBkgRemoval::detectedStrength(engine.CalcAutoBackgroundLevel(
          CImageBkgRemoval::DEFAULT_BLOCK_SIZE, page.width, page.height, bits, rows));
    }
    const auto passStart = Clock::now();
    if (mode == "map") {
      const unsigned block = local.mapBlockSize();
      for (std::uint32_t y = 0; y < page.height && block != 0; ++y) {
        for (std::uint32_t x = 0; x < page.width; ++x) {
          const unsigned char tone =
              local.paperTones()[(y / block) * local.mapColumns() + x / block];
          const bool paper = local.paperBlocks()[(y / block) * local.mapColumns() + x / block] != 0;
          for (unsigned c = 0; c < bits / 8; ++c) {
            page.row(y)[x * bits / 8 + c] = static_cast<unsigned char>(paper ? tone : tone / 2);
          }
        }
      }
    } else if (useLocal) {
      if (local.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE)) {
        local.Apply(0, page.height, rows, rows);
      }
    } else {
      CImageBkgRemoval engine;
      if (engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1)) {
        engine.Apply(page.width, page.height, bits, rows, rows);
      }
    }
    std::printf(
        "used=%s strength=%d mapped=%d suggests_local=%d reference=%u paper_spread=%d map_ms=%.3f "
        "pass_ms=%.3f\n",
        useLocal ? "local" : "global", strength, local.hasPaperMap() ? 1 : 0,
        local.suggestsLocal() ? 1 : 0, local.referencePaperTone(), paperSpread(local), mapMs,
        millisecondsSince(passStart));
  } else {
    std::fprintf(stderr, "whiten_page: unknown mode %s\n", mode.c_str());
    return 2;
  }
  nuv::imageio::WritePages(argv[2], {page}, nuv::imageio::FileFormat::Png);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "whiten_page: %s\n", e.what());
    return 1;
  }
}
