// Timing of the benchmark's cases.  The cases of one table run in rounds,
// each round calling every case once, so that a slow moment of a shared
// machine spreads over all of them instead of spoiling one; every case is
// called once before the first round to warm its buffers (pages faulted
// in, caches and predictors primed) and is then timed on those same
// buffers.  The best and the median round are kept.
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
};

class Table {
 public:
  explicit Table(std::string title) : m_title(std::move(title)) {}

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

 private:
  void prepare(std::size_t index) const;

  std::string m_title;
  std::vector<CaseResult> m_results;
  std::vector<std::function<void()>> m_prepares;  // empty where there is nothing to prepare
  std::vector<std::function<void()>> m_runs;
};

// Milliseconds that one call of `run` takes.
double TimeOnceMs(const std::function<void()>& run);

}  // namespace bench

#endif  // NUV_BENCH_MEASURE_H
