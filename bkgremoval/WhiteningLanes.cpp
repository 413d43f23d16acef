#include "WhiteningLanes.h"

#include <algorithm>

#include <dlfcn.h>

#include "PluginLoader.h"

namespace nuv {
namespace bkgremoval {

int TeamPerPage(unsigned cores, int pagesInFlight) {
  const unsigned pages = static_cast<unsigned>(std::max(pagesInFlight, 1));
  return static_cast<int>(std::max(cores / pages, 1U));
}

bool WhiteningLanes::Open(const host::EngineOptions& engine, host::ProgressStyle style,
                          std::size_t lanes, unsigned cores, std::string& error) {
  m_lanes.clear();
  m_cores = std::max(cores, 1U);
  const host::ProgressStyle laneStyle =
      style == host::ProgressStyle::Lines ? host::ProgressStyle::Lines : host::ProgressStyle::None;
  for (std::size_t i = 0; i < lanes; ++i) {
    auto lane = std::make_unique<Lane>(laneStyle);
    host::EngineOptions options = engine;
    options.board = &lane->board;
    lane->state = host::OpenEngine(options, error);
    if (!lane->state) {
      m_lanes.clear();
      return false;
    }
    lane->whitener = std::make_unique<PageWhitener>(lane->state.get(), lane->board);
    m_lanes.push_back(std::move(lane));
  }
  // The module's OpenMP runtime, found through the module's handle (dlsym
  // looks through its dependencies too): linking one into the command
  // would load it before main could tell it how idle threads wait
  // (OpenMpWaiting.h).
  void* module = m_lanes.empty() ? nullptr : host::LoadedPlugin(m_lanes.front()->state.get());
  if (module == nullptr) return true;
  m_setTeam = reinterpret_cast<SetTeam>(dlsym(module, "omp_set_num_threads"));
  // The calling thread, which outlives the lanes, calls the runtime first
  // and so becomes its initial thread.  LLVM's runtime (of clang 14), with
  // a tool attached as under ThreadSanitizer, reads the initial thread's
  // state wherever a critical section ends, and crashed there once a lane
  // that had been the initial thread ended while others were still
  // whitening (as they are when a batch stops).
  using MaxThreads = int (*)();
  if (auto* maxThreads = reinterpret_cast<MaxThreads>(dlsym(module, "omp_get_max_threads"))) {
    maxThreads();
  }
  return true;
}

void WhiteningLanes::SizeTeamForNow() const {
  if (m_setTeam != nullptr) m_setTeam(TeamPerPage(m_cores, m_inFlight.load()));
}

}  // namespace bkgremoval
}  // namespace nuv
