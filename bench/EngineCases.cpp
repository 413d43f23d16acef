/*
 * Measures the whitening engine on one thread for each SIMD target this machine can run, against a
 * memcpy of the same page. RunEngineCases prepares one engine, registers rows that pin Highway's
 * dispatch to a target during the call, runs the table and turns its best times into one
 * TargetRatios per target. PrintTargetSummary then sets the grey and the RGB results side by side
 * and marks the figures that miss their aims. Rows are found again by label, so the strings used
 * to register and to look up must agree.
 */
#include "EngineCases.h"

#include <hwy/targets.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Baselines.h"
#include "ImageBkgRemoval.h"
#include "KernelTargets.h"
#include "Measure.h"
#ifdef NUV_BENCH_OPENCV
#include "OpenCvPeer.h"
#endif
#include "Report.h"
#include "StreamFloor.h"
#include "kernels/Kernels.h"

namespace bench {
namespace {

using kernels_test::KernelTarget;
using kernels_test::PinnedTarget;

// Results are stored in volatiles so that the compiler cannot drop a pass whose value nobody else
// uses.
volatile std::uint64_t g_sink;
volatile int g_level;

// The targets whose own SIMD set the engine runs when pinned: the emulated
// ones leave it on the scalar set, which has a row of its own.
std::vector<KernelTarget> simdTargets() {
  std::vector<KernelTarget> targets;
  for (const KernelTarget& target : kernels_test::RunnableKernelTargets()) {
    if (!target.emulated()) targets.push_back(target);
  }
  return targets;
}

// Upper limits for time over memcpy's time, so lower is better; detection has one aim for grey and
// RGB.
constexpr double kApplyGreyTarget = 0.8;
constexpr double kApplyRgbTarget = 0.9;
constexpr double kDetectionTarget = 0.8;

// Rows for the in-cache cases: a few hundred kilobytes, inside the
// second-level cache with Apply's output, and enough calls of them that
// the first, from memory, does not count.  The detection needs one whole
// row of blocks.
constexpr std::uint32_t kRowsInCache = 16;
// Equals the block size of 32 given to CalcAutoBackgroundLevel below; the two have to change
// together.
constexpr std::uint32_t kDetectionRowsInCache = 32;
constexpr int kCallsInCache = 64;

std::string ratioCell(double ratio, double target) {
  char text[32];
  // The mark is decided on the unrounded ratio: with an aim of 0.80, 0.75 gives "0.75x" and 0.804
  // gives "0.80x (!)".
  std::snprintf(text, sizeof text, "%.2fx%s", ratio, ratio <= target ? "" : " (!)");
  return text;
}

}  // namespace

// A givenStrength of 0 means that the engine proposes one for the page. The result has one entry
// per target in the order of simdTargets, which PrintTargetSummary relies on to pair two runs.
std::vector<TargetRatios> RunEngineCases(const DocumentPage& page, int rounds, int givenStrength) {
  const std::uint32_t bits = page.bytesPerPixel * 8;
  std::vector<std::uint8_t> src = page.pixels;
  std::vector<std::uint8_t> dst(page.bytes(), 1);
  // A buffer of its own for the in-place rows, so that src keeps the unwhitened page the other
  // rows read.
  std::vector<std::uint8_t> inPlace(page.pixels);

  CImageBkgRemoval engine;
  const int strength = givenStrength != 0 ? givenStrength
                                          : engine.CalcAutoBackgroundLevel(
                                                32, page.width, page.height, bits, src.data());
  // Has to come before the rows run and before contrastTable is read for the OpenCV rows.
  engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1);

  const std::size_t bytes = page.bytes();
  // Each call runs with Highway's dispatch (and so the engine) held to one
  // target; the emulated baseline leaves the engine on the scalar set.
  const auto apply = [&engine, &page, bits](std::int64_t target, std::uint8_t* from,
                                            std::uint8_t* to) {
    const PinnedTarget pinned(target);
    engine.Apply(page.width, page.height, bits, from, to);
  };
  // The level goes to the volatile, and the pin lasts until the lambda returns, so it covers the
  // whole detection.
  const auto detect = [&engine, &page, bits](std::int64_t target, std::uint8_t* from) {
    const PinnedTarget pinned(target);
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
  const std::string scalar = nuv::kernels::ScalarKernels().name;
  table.add(
      "Apply " + scalar, bytes, [&] { apply(HWY_STATIC_TARGET, src.data(), dst.data()); },
      "memcpy");
  const std::vector<KernelTarget> targets = simdTargets();
  for (const KernelTarget& target : targets) {
    const std::string name = target.kernels->name;
    // Copied into the closures by value: it ends with this loop pass, while the closures run only
    // in table.run.
    const std::int64_t bit = target.target;
    table.add(
        "Apply " + name, bytes, [&, bit] { apply(bit, src.data(), dst.data()); }, "memcpy");
    // The page is put back before every call: whitened once, it is paper
    // white, and the kernels' white runs would make later rounds look fast.
    // (The copy leaves part of the page in the last-level cache.)
    table.addPrepared(
        "Apply " + name + " in place", bytes,
        [&] { std::memcpy(inPlace.data(), src.data(), bytes); },
        [&, bit] { apply(bit, inPlace.data(), inPlace.data()); }, "memcpy");
  }
  // What the stores alone cost: each target's vectors loaded and streamed
  // out with no work, as Apply writes a page out of place.
  for (const KernelTarget& target : targets) {
    const std::int64_t bit = target.target;
    table.add(
        "stream copy " + std::string(target.kernels->name), bytes,
        [&, bit] {
          // StreamCopy takes no target argument, so the pin is what decides whose vectors it uses.
          const PinnedTarget pinned(bit);
          StreamCopy(src.data(), dst.data(), bytes);
        },
        "memcpy");
  }
  // What the work alone costs: the first rows of the page, in the caches,
  // many times over.
  const std::size_t inCacheBytes = std::size_t{kRowsInCache} * page.rowBytes() * kCallsInCache;
  const std::size_t detectionInCacheBytes =
      std::size_t{kDetectionRowsInCache} * page.rowBytes() * kCallsInCache;
  for (const KernelTarget& target : targets) {
    const std::string name = target.kernels->name;
    const std::int64_t bit = target.target;
    // No baseline is named here: these rows handle a different number of bytes from memcpy's, so
    // they are compared later per byte.
    table.add("Apply " + name + " in cache", inCacheBytes, [&, bit] {
      const PinnedTarget pinned(bit);
      for (int call = 0; call < kCallsInCache; ++call) {
        engine.Apply(page.width, kRowsInCache, bits, src.data(), dst.data());
      }
    });
    table.add("CalcAutoBackgroundLevel " + name + " in cache", detectionInCacheBytes, [&, bit] {
      const PinnedTarget pinned(bit);
      for (int call = 0; call < kCallsInCache; ++call) {
        g_level =
            engine.CalcAutoBackgroundLevel(32, page.width, kDetectionRowsInCache, bits, src.data());
      }
    });
  }
  // Read with no target pinned, so it names the set the engine gets by normal dispatch.
  const std::string dispatched = nuv::kernels::VectorKernels().name;
#ifdef NUV_BENCH_OPENCV
  // The last argument is the label of the row to compare with, and so must be spelled as in the
  // Apply loop above.
  AddOpenCvCases(table, page, engine.contrastTable(), src.data(), dst.data(),
                 "Apply " + dispatched);
#endif
  // Detection reads the page without writing a copy, so the plain read pass is named beside memcpy
  // as a second comparison.
  table.add(
      "CalcAutoBackgroundLevel " + scalar, bytes, [&] { detect(HWY_STATIC_TARGET, src.data()); },
      "memcpy", "read pass");
  for (const KernelTarget& target : targets) {
    const std::int64_t bit = target.target;
    table.add(
        "CalcAutoBackgroundLevel " + std::string(target.kernels->name), bytes,
        [&, bit] { detect(bit, src.data()); }, "memcpy", "read pass");
  }
  // The closures refer to the locals above, which are all still alive here; the figures below
  // exist only after this call.
  table.run(rounds);

  char setting[200];
  std::snprintf(setting, sizeof setting,
                "strength %d (%s), mid-tone 150, block size 32; Apply from a "
                "source to a separate destination unless said; %s is dispatched",
                strength, givenStrength != 0 ? "given" : "proposed for the page",
                dispatched.c_str());
  PrintTable(table, {setting});

  // The table has one pair of load figures, which is copied into each target's entry.
  TargetRatios::Load load{table.loadAtStart(), table.loadAtEnd()};
  std::vector<TargetRatios> ratios;
  for (const KernelTarget& target : targets) {
    const std::string name = target.kernels->name;
    const auto nsPerByte = [&table](const std::string& label, std::size_t of) {
      // Best times are in milliseconds, hence the factor 1e6: 3.48 ms over the 34.8 million bytes
      // of a grey A4 page is 0.1 ns per byte. The in-cache rows must be divided by their own byte
      // counts.
      return table.bestOf(label) * 1e6 / static_cast<double>(of);
    };
    // Filled by position, so the order here has to follow the fields of Costs; the same goes for
    // the entry pushed below.
    TargetRatios::Costs costs{
        table.ratioToBaseline("stream copy " + name), nsPerByte("memcpy", bytes),
        nsPerByte("Apply " + name + " in cache", inCacheBytes),
        nsPerByte("CalcAutoBackgroundLevel " + name + " in cache", detectionInCacheBytes)};
    ratios.push_back({name, table.ratioToBaseline("Apply " + name),
                      table.ratioToBaseline("Apply " + name + " in place"),
                      table.ratioToBaseline("CalcAutoBackgroundLevel " + name), load, costs});
  }
  return ratios;
}

// Pairs grey[i] with rgb[i], so both must come from runs over the same targets. If either is
// empty, only the aims and the first heading line are printed.
void PrintTargetSummary(const std::vector<TargetRatios>& grey,
                        const std::vector<TargetRatios>& rgb) {
  std::printf(
      "\nevery target, one thread: best time over the best of memcpy of the same page run\n"
      "right before it in each round\n"
      "(aims: Apply grey <= %.2fx, Apply RGB <= %.2fx, detection <= %.2fx; (!) misses it)\n",
      kApplyGreyTarget, kApplyRgbTarget, kDetectionTarget);
  if (!grey.empty() && !rgb.empty()) {
    // Takes the start from grey and the end from RGB, which is right when the grey run came first;
    // the front entry will do, as a run's entries share their load.
    std::printf(
        "load average (1 min): %.1f at the start of the grey rounds, %.1f after the RGB "
        "ones\n",
        grey.front().load.atStart, rgb.front().load.atEnd);
  }
  std::printf("  %-10s %-13s %-13s %-13s %-13s %-13s %-13s\n", "target", "Apply grey", "in place",
              "detect grey", "Apply RGB", "in place", "detect RGB");
  for (std::size_t i = 0; i < grey.size() && i < rgb.size(); ++i) {
    // The in-place figures are held to the same aims as Apply to a separate destination.
    std::printf("  %-10s %-13s %-13s %-13s %-13s %-13s %-13s\n", grey[i].target.c_str(),
                ratioCell(grey[i].apply, kApplyGreyTarget).c_str(),
                ratioCell(grey[i].applyInPlace, kApplyGreyTarget).c_str(),
                ratioCell(grey[i].detection, kDetectionTarget).c_str(),
                ratioCell(rgb[i].apply, kApplyRgbTarget).c_str(),
                ratioCell(rgb[i].applyInPlace, kApplyRgbTarget).c_str(),
                ratioCell(rgb[i].detection, kDetectionTarget).c_str());
  }
  if (!grey.empty() && !rgb.empty()) {
    std::printf(
        "\nwhere the time goes, per target: \"stream\" is a loop that loads the page and\n"
        "streams it out with no work, over memcpy (the floor of Apply out of place); the\n"
        "others are ns per byte on %u rows (detection %u) in the caches (the work alone),\n"
        "beside memcpy's "
        "ns per byte from memory (grey %.3f, RGB %.3f) times the aims\n",
        kRowsInCache, kDetectionRowsInCache, grey.front().costs.memcpyNsPerByte,
        rgb.front().costs.memcpyNsPerByte);
    std::printf("  %-10s %-13s %-13s %-13s %-13s %-13s %-13s\n", "target", "stream grey",
                "Apply grey", "detect grey", "stream RGB", "Apply RGB", "detect RGB");
    // The limit is the aim applied to memcpy's cost per byte: at 0.100 ns and an aim of 0.8 it is
    // 0.080, so 0.0750 passes and 0.0900 is marked.
    const auto nsCell = [](double ns, double memcpyNs, double target) {
      char text[32];
      std::snprintf(text, sizeof text, "%.4f%s", ns, ns <= memcpyNs * target ? "" : " (!)");
      return std::string(text);
    };
    for (std::size_t i = 0; i < grey.size() && i < rgb.size(); ++i) {
      const TargetRatios::Costs& g = grey[i].costs;
      const TargetRatios::Costs& c = rgb[i].costs;
      // The stream copy is judged by Apply's aim: where it misses, loading and storing alone
      // already use up the time allowed, whatever the kernel's work costs.
      std::printf("  %-10s %-13s %-13s %-13s %-13s %-13s %-13s\n", grey[i].target.c_str(),
                  ratioCell(g.streamCopy, kApplyGreyTarget).c_str(),
                  nsCell(g.applyInCacheNsPerByte, g.memcpyNsPerByte, kApplyGreyTarget).c_str(),
                  nsCell(g.detectionInCacheNsPerByte, g.memcpyNsPerByte, kDetectionTarget).c_str(),
                  ratioCell(c.streamCopy, kApplyRgbTarget).c_str(),
                  nsCell(c.applyInCacheNsPerByte, c.memcpyNsPerByte, kApplyRgbTarget).c_str(),
                  nsCell(c.detectionInCacheNsPerByte, c.memcpyNsPerByte, kDetectionTarget).c_str());
    }
  }
  std::fflush(stdout);
}

}  // namespace bench
