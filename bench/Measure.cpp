/*
 * Keeps a table's cases as parallel lists of results, prepare steps and run functions sharing one
 * index, and times them in rounds. Cases are added first, then run fills in the best, median and
 * paired baseline times, and only after that do the lookups by label return measured values.
 */
#include "Measure.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>

namespace bench {

void Table::add(std::string label, std::size_t bytes, std::function<void()> run,
                std::string baseline, std::string secondBaseline) {
  addPrepared(std::move(label), bytes, nullptr, std::move(run), std::move(baseline),
              std::move(secondBaseline));
}

void Table::addPrepared(std::string label, std::size_t bytes, std::function<void()> prepare,
                        std::function<void()> run, std::string baseline,
                        std::string secondBaseline) {
  m_results.push_back({std::move(label), bytes, std::move(baseline), std::move(secondBaseline)});
  m_prepares.push_back(std::move(prepare));
  m_runs.push_back(std::move(run));
}

double TimeOnceMs(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double LoadAverage() {
  std::ifstream loadavg("/proc/loadavg");
  double load = -1;
  // A failed parse can set load to 0, which would read as an idle machine, hence the explicit -1.
  if (!(loadavg >> load)) return -1;
  return load;
}

namespace {

// Pushes the pages of earlier cases out of the caches by reading a buffer
// of clean lines (no write-backs left for the next run to pay), larger
// than the last-level caches of the machines this runs on.
volatile std::uint64_t g_evictionSum;

void evictCaches() {
  // 96 MiB as 12,582,912 eight-byte words, allocated and filled on the first call only, outside
  // any timed span.
  static const std::vector<std::uint64_t> scratch(std::size_t{96} << 20 >> 3, 1);
  std::uint64_t sum = 0;
  // A step of 8 words is 64 bytes, so one read touches each 64-byte stretch; the volatile sum
  // keeps the loop from being optimised away.
  for (std::size_t i = 0; i < scratch.size(); i += 8) sum += scratch[i];
  g_evictionSum = sum;
}

}  // namespace

void Table::prepare(std::size_t index) const {
  // Cases registered through add hold an empty function here, and calling one would throw.
  if (m_prepares[index]) m_prepares[index]();
}

// Needs at least one round, since the best and median are read from each case's list of times.
void Table::run(int rounds) {
  for (std::size_t i = 0; i < m_runs.size(); ++i) {
    prepare(i);
    m_runs[i]();
  }
  // The size of the list stands for "no baseline", the same value indexOf returns for an unknown
  // label, so one bounds check below covers both.
  std::vector<std::size_t> baselineOf(m_runs.size(), m_results.size());
  if (m_pairing == Pairing::kBaselineBeforeEachCase) {
    for (std::size_t i = 0; i < m_results.size(); ++i) {
      if (!m_results[i].baseline.empty()) baselineOf[i] = indexOf(m_results[i].baseline);
    }
  }
  m_loadAtStart = LoadAverage();
  std::vector<std::vector<double>> times(m_runs.size());
  std::vector<double> pairedBest(m_runs.size(), 0);
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
      const std::size_t baseline = baselineOf[i];
      const bool paired = m_pairing == Pairing::kBaselineBeforeEachCase;
      if (baseline < m_runs.size()) {
        // With "memcpy" at 0 and a map case at 1, a round's turn for case 1 is: prepare 0, evict,
        // time 0, prepare 1, evict, time 1. Evicting after prepare also pushes out what prepare
        // loaded.
        prepare(baseline);
        evictCaches();
        const double ms = TimeOnceMs(m_runs[baseline]);
        if (pairedBest[i] == 0 || ms < pairedBest[i]) pairedBest[i] = ms;
      }
      prepare(i);
      if (paired) evictCaches();
      times[i].push_back(TimeOnceMs(m_runs[i]));
    }
  }
  m_loadAtEnd = LoadAverage();
  for (std::size_t i = 0; i < m_runs.size(); ++i) {
    std::vector<double>& t = times[i];
    std::sort(t.begin(), t.end());
    m_results[i].bestMs = t.front();
    // For an even count this is the upper middle: of 4 rounds, the third fastest.
    m_results[i].medianMs = t[t.size() / 2];
    m_results[i].pairedBaselineBestMs = pairedBest[i];
  }
}

std::size_t Table::indexOf(const std::string& label) const {
  for (std::size_t i = 0; i < m_results.size(); ++i) {
    if (m_results[i].label == label) return i;
  }
  return m_results.size();
}

double Table::bestOf(const std::string& label) const {
  const std::size_t i = indexOf(label);
  return i < m_results.size() ? m_results[i].bestMs : 0;
}

double Table::ratioToBaseline(const std::string& label) const {
  const std::size_t i = indexOf(label);
  if (i == m_results.size()) return 0;
  const CaseResult& r = m_results[i];
  // The case's own paired runs come first; an unpaired table leaves them at 0 and falls back to
  // the baseline's best.
  const double base = r.pairedBaselineBestMs > 0 ? r.pairedBaselineBestMs : bestOf(r.baseline);
  return base > 0 ? r.bestMs / base : 0;
}

}  // namespace bench
