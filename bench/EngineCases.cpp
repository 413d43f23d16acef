#include "EngineCases.h"

#include <hwy/targets.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Baselines.h"
#include "ImageBkgRemoval.h"
#include "Measure.h"
#ifdef NUV_BENCH_OPENCV
#include "OpenCvPeer.h"
#endif
#include "Report.h"
#include "kernels/Kernels.h"

namespace bench {
namespace {

// The engine takes the scalar set while Highway is held to its baseline
// target (the emulated one, which the engine leaves to the plain loops).
class ScalarEngine {
 public:
  ScalarEngine() { hwy::SetSupportedTargetsForTest(HWY_STATIC_TARGET); }
  ~ScalarEngine() { hwy::SetSupportedTargetsForTest(0); }
  ScalarEngine(const ScalarEngine&) = delete;
  ScalarEngine& operator=(const ScalarEngine&) = delete;
};

volatile std::uint64_t g_sink;
volatile int g_level;

}  // namespace

void RunEngineCases(const DocumentPage& page, int rounds) {
  const std::uint32_t bits = page.bytesPerPixel * 8;
  std::vector<std::uint8_t> src = page.pixels;
  std::vector<std::uint8_t> dst(page.bytes(), 1);
  std::vector<std::uint8_t> inPlace(page.pixels);

  CImageBkgRemoval engine;
  const int strength =
      engine.CalcAutoBackgroundLevel(32, page.width, page.height, bits, src.data());
  engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1);

  const std::string simd = nuv::kernels::VectorKernels().name;
  const std::string scalar = nuv::kernels::ScalarKernels().name;
  const std::size_t bytes = page.bytes();
  const auto apply = [&engine, &page, bits](std::uint8_t* from, std::uint8_t* to) {
    engine.Apply(page.width, page.height, bits, from, to);
  };
  const auto detect = [&engine, &page, bits](std::uint8_t* from) {
    g_level = engine.CalcAutoBackgroundLevel(32, page.width, page.height, bits, from);
  };

  char title[160];
  std::snprintf(title, sizeof title, "engine, one thread: A4 600 dpi %s page %u x %u, %.1f MB",
                page.bytesPerPixel == 1 ? "grey" : "RGB", page.width, page.height,
                static_cast<double>(bytes) / 1e6);
  Table table(title);
  table.add("memcpy", bytes, [&] { CopyOnOneThread(src.data(), dst.data(), bytes); });
  table.add(
      "read pass", bytes, [&] { g_sink = ReadOnce(src.data(), bytes); }, "memcpy");
  table.add(
      "Apply " + scalar, bytes,
      [&] {
        const ScalarEngine scalarOnly;
        apply(src.data(), dst.data());
      },
      "memcpy");
  table.add(
      "Apply " + simd, bytes, [&] { apply(src.data(), dst.data()); }, "memcpy");
  table.add(
      "Apply " + simd + " in place", bytes, [&] { apply(inPlace.data(), inPlace.data()); },
      "memcpy");
#ifdef NUV_BENCH_OPENCV
  AddOpenCvCases(table, page, engine.contrastTable(), src.data(), dst.data(), "Apply " + simd);
#endif
  table.add(
      "CalcAutoBackgroundLevel " + scalar, bytes,
      [&] {
        const ScalarEngine scalarOnly;
        detect(src.data());
      },
      "memcpy", "read pass");
  table.add(
      "CalcAutoBackgroundLevel " + simd, bytes, [&] { detect(src.data()); }, "memcpy", "read pass");
  table.run(rounds);

  char setting[160];
  std::snprintf(setting, sizeof setting,
                "strength %d (proposed for the page), mid-tone 150, block size 32; Apply from a "
                "source to a separate destination unless said",
                strength);
  PrintTable(table, {setting});
}

}  // namespace bench
