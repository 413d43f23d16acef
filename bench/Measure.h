// Timing of the benchmark's cases.  The cases of one table run in rounds,
// each round calling every case once, so that a slow moment of a shared
// machine spreads over all of them instead of spoiling one; every case is
// called once before the first round to warm its buffers (pages faulted
// in, caches and predictors primed) and is then timed on those same
// buffers.  The best and the median round are kept.
//
// A ratio to a baseline is only as good as the moments the two were timed
// at: on a machine that others load, a round of a whole table lasts long
// enough for the load to change within it.  So, unless a table says
// otherwise, every round times a case's baseline again right before the
// case, and the case's ratio divides its best time by the best of those
// paired baseline runs.  What a run leaves in the caches would then favour
// whichever case follows a case that read the same page (a memcpy after a
// read pass of a page near the last-level cache's size took 0.7x its time
// after a write), so in a paired table every timed run starts after a read
// of a buffer larger than that cache: every case finds the page in memory,
// as a page that has just been decoded or is about to be encoded is.
#ifndef NUV_BENCH_MEASURE_H
#define NUV_BENCH_MEASURE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct CaseResult {
  std::string label;
  std::size_t bytes;     // of the image (or buffer) the case works on
  std::string baseline;  // label of the case it is compared with; empty for none
  std::string secondBaseline;
  double bestMs = 0;
  double medianMs = 0;
  // The best of the baseline's runs right before this case's (paired
  // tables); 0 without a baseline.
  double pairedBaselineBestMs = 0;
};

// The 1-minute load average of the machine; negative where unknown.
double LoadAverage();

class Table {
 public:
  enum class Pairing { kBaselineBeforeEachCase, kNone };
  explicit Table(std::string title, Pairing pairing = Pairing::kBaselineBeforeEachCase)
      : m_title(std::move(title)), m_pairing(pairing) {}

  // Adds a case; `baseline` and `secondBaseline` name earlier cases whose
  // best time this one's best time is divided by in the report.
  void add(std::string label, std::size_t bytes, std::function<void()> run,
           std::string baseline = "", std::string secondBaseline = "");
  // As add, with `prepare` called before every call of `run` (the warming
  // one too), outside the timing: it sets up the state the case is about.
  void addPrepared(std::string label, std::size_t bytes, std::function<void()> prepare,
                   std::function<void()> run, std::string baseline = "",
                   std::string secondBaseline = "");

  // Warms every case, then times `rounds` rounds.
  void run(int rounds);

  const std::string& title() const { return m_title; }
  const std::vector<CaseResult>& results() const { return m_results; }
  // The best time of the case called `label`; 0 when there is none.
  double bestOf(const std::string& label) const;
  // The case's best time over its baseline's: the paired runs' best in a
  // paired table, the baseline's own best otherwise; 0 when unknown.
  double ratioToBaseline(const std::string& label) const;
  // The load average when the rounds began and when they ended.
  double loadAtStart() const { return m_loadAtStart; }
  double loadAtEnd() const { return m_loadAtEnd; }

 private:
  void prepare(std::size_t index) const;
  // Index of the case called `label`; m_results.size() when there is none.
  std::size_t indexOf(const std::string& label) const;

  std::string m_title;
  Pairing m_pairing;
  double m_loadAtStart = -1;
  double m_loadAtEnd = -1;
  std::vector<CaseResult> m_results;
  std::vector<std::function<void()>> m_prepares;  // empty where there is nothing to prepare
  std::vector<std::function<void()>> m_runs;
};

// Milliseconds that one call of `run` takes.
double TimeOnceMs(const std::function<void()>& run);

}  // namespace bench

#endif  // NUV_BENCH_MEASURE_H
