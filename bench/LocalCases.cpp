/*
 * Times the local-background work in three parts: building the map, applying a prepared one, and
 * both together. RunLocalCases registers a memcpy case first, then three cases for the scalar
 * reference and for each SIMD target, runs the table, prints it and reads the ratios back by
 * label. The cases share one source and one destination buffer and, for the pass, one prepared
 * object. PrintLocalSummary then sets the grey results beside the colour ones.
 */
#include "LocalCases.h"

#include <hwy/targets.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Baselines.h"
#include "ImageBkgRemoval.h"
#include "KernelTargets.h"
#include "LocalBkgRemoval.h"
#include "Measure.h"
#include "Report.h"
#include "kernels/Kernels.h"

namespace bench {
namespace {

using kernels_test::KernelTarget;
using kernels_test::PinnedTarget;

// The whole local work (map and pass) on one thread, in memcpy of the page.
constexpr double kWholeTarget = 5.0;

// The emulated target is left out because the engine stays on its scalar set there; RunLocalCases
// adds that row itself under the scalar set's name.
std::vector<KernelTarget> simdTargets() {
  std::vector<KernelTarget> targets;
  for (const KernelTarget& target : kernels_test::RunnableKernelTargets()) {
    if (!target.emulated()) targets.push_back(target);
  }
  return targets;
}

// The mark follows the unrounded ratio: 5.00 exactly gives "5.00x", while 5.004 gives "5.00x (!)".
std::string ratioCell(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2fx%s", ratio, ratio <= kWholeTarget ? "" : " (!)");
  return text;
}

volatile bool g_estimated;

}  // namespace

std::vector<LocalRatios> RunLocalCases(const DocumentPage& page, int rounds) {
  const std::uint32_t bits = page.bytesPerPixel * 8;
  const std::size_t bytes = page.bytes();
  std::vector<std::uint8_t> src = page.pixels;
  std::vector<std::uint8_t> dst(bytes, 1);

  // The map and curve the pass cases apply, made once.
  CLocalBkgRemoval prepared;
  // Done before any timing, so the pass rows carry none of the map's cost and every target applies
  // the same map at the same strength.
  prepared.EstimateBackground(page.width, page.height, bits, src.data(), 1, 600);
  const int strength = prepared.proposedStrength();
  prepared.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE);

  // Each call runs with Highway's dispatch (and so the engine) held to one
  // target; the emulated baseline leaves the engine on the scalar set.
  const auto map = [&](std::int64_t target) {
    const PinnedTarget pinned(target);
    // A fresh object for each call, so no state of an earlier estimate can shorten this one; its
    // construction and destruction are timed too.
    CLocalBkgRemoval local;
    // Storing the result in a volatile keeps it observable to the compiler.
    g_estimated = local.EstimateBackground(page.width, page.height, bits, src.data(), 1, 600);
  };
  const auto pass = [&](std::int64_t target) {
    const PinnedTarget pinned(target);
    prepared.Apply(0, page.height, src.data(), dst.data());
  };
  const auto whole = [&](std::int64_t target) {
    const PinnedTarget pinned(target);
    CLocalBkgRemoval local;
    local.EstimateBackground(page.width, page.height, bits, src.data(), 1, 600);
    local.Create(local.proposedStrength(), CImageBkgRemoval::DEFAULT_MIDTONE_VALUE);
    local.Apply(0, page.height, src.data(), dst.data());
  };

  char title[160];
  std::snprintf(title, sizeof title,
                "local background, one thread: A4 600 dpi %s page %u x %u, %.1f MB",
                page.bytesPerPixel == 1 ? "grey" : "RGB", page.width, page.height,
                static_cast<double>(bytes) / 1e6);
  Table table(title);
  table.add("memcpy", bytes, [&] { CopyOnOneThread(src.data(), dst.data(), bytes); });
  // The scalar row leads the table for comparison, but it isn't in targets, so the returned ratios
  // leave it out.
  std::vector<std::pair<std::string, std::int64_t>> sets = {
      {nuv::kernels::ScalarKernels().name, HWY_STATIC_TARGET}};
  const std::vector<KernelTarget> targets = simdTargets();
  for (const KernelTarget& target : targets) sets.emplace_back(target.kernels->name, target.target);
  for (const auto& [name, bit] : sets) {
    // The cases run later, inside table.run, when this loop variable is gone, so each lambda holds
    // its own copy of the target. The helpers map, pass and whole are captured by reference and
    // outlive that run.
    const std::int64_t target = bit;
    table.add(
        "map " + name, bytes, [&, target] { map(target); }, "memcpy");
    table.add(
        "pass " + name, bytes, [&, target] { pass(target); }, "memcpy");
    table.add(
        "map and pass " + name, bytes, [&, target] { whole(target); }, "memcpy");
  }
  table.run(rounds);

  char setting[240];
  std::snprintf(setting, sizeof setting,
                "map of %u x %u blocks of %u pixels, %s, reference paper %u, strength %d "
                "(proposed by the map); the pass from a source to a separate destination",
                prepared.mapColumns(), prepared.mapRows(), prepared.mapBlockSize(),
                prepared.suggestsLocal() ? "local suggested" : "global suggested",
                prepared.referencePaperTone(), strength);
  PrintTable(table, {setting});

  std::vector<LocalRatios> ratios;
  for (const KernelTarget& target : targets) {
    const std::string name = target.kernels->name;
    // These labels must match the ones given to table.add above, character for character; an
    // unknown label yields a ratio of 0 instead of an error.
    ratios.push_back({name, table.ratioToBaseline("map " + name),
                      table.ratioToBaseline("pass " + name),
                      table.ratioToBaseline("map and pass " + name)});
  }
  return ratios;
}

void PrintLocalSummary(const std::vector<LocalRatios>& grey, const std::vector<LocalRatios>& rgb) {
  std::printf(
      "\nlocal background, every target, one thread: best time over memcpy of the same page\n"
      "(aim: map and pass <= %.1fx, grey and RGB; (!) misses it)\n",
      kWholeTarget);
  std::printf("  %-10s %-10s %-10s %-14s %-10s %-10s %-14s\n", "target", "map grey", "pass grey",
              "both grey", "map RGB", "pass RGB", "both RGB");
  // Rows are paired by position, not by name, so both lists must come from the same target order,
  // as two RunLocalCases calls in one process give; the longer list's extra rows are dropped.
  for (std::size_t i = 0; i < grey.size() && i < rgb.size(); ++i) {
    std::printf("  %-10s %-10.2f %-10.2f %-14s %-10.2f %-10.2f %-14s\n", grey[i].target.c_str(),
                grey[i].map, grey[i].pass, ratioCell(grey[i].whole).c_str(), rgb[i].map,
                rgb[i].pass, ratioCell(rgb[i].whole).c_str());
  }
  std::fflush(stdout);
}

}  // namespace bench
