#include "Measure.h"

#include <algorithm>
#include <chrono>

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

void Table::prepare(std::size_t index) const {
  if (m_prepares[index]) m_prepares[index]();
}

void Table::run(int rounds) {
  for (std::size_t i = 0; i < m_runs.size(); ++i) {
    prepare(i);
    m_runs[i]();
  }
  std::vector<std::vector<double>> times(m_runs.size());
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t i = 0; i < m_runs.size(); ++i) {
      prepare(i);
      times[i].push_back(TimeOnceMs(m_runs[i]));
    }
  }
  for (std::size_t i = 0; i < m_runs.size(); ++i) {
    std::vector<double>& t = times[i];
    std::sort(t.begin(), t.end());
    m_results[i].bestMs = t.front();
    m_results[i].medianMs = t[t.size() / 2];
  }
}

double Table::bestOf(const std::string& label) const {
  for (const CaseResult& r : m_results) {
    if (r.label == label) return r.bestMs;
  }
  return 0;
}

}  // namespace bench
