// Whitening on the reader lanes of a batch (BatchDriver.h): a Lua state
// with the module registered for each lane, each reporting to a status
// board of its own, so that the pages of a batch are whitened side by side
// on the lanes that decoded them instead of one after another on the
// calling thread.  The module keeps nothing per state; its progress state
// is the process's and is touched only under its status lock, which is one
// for the whole process, so states on several threads do not race there.
//
// Each call's OpenMP team is sized to the pages then in flight, so that
// pages side by side do not multiply the threads past the cores: a page
// alone gets every core, N pages a share each, one core at least.
#ifndef NUV_BKGREMOVAL_TOOL_WHITENINGLANES_H
#define NUV_BKGREMOVAL_TOOL_WHITENINGLANES_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "HostEngine.h"
#include "PageWhitener.h"
#include "StatusBoard.h"

namespace nuv {
namespace bkgremoval {

// The threads one page's whitening gets when `pagesInFlight` pages share
// `cores`: at least 1.
int TeamPerPage(unsigned cores, int pagesInFlight);

class WhiteningLanes {
 public:
  // Opens `lanes` states as `engine` says, each with a board of its own in
  // place of engine.board: drawing progress lines when `style` is Lines
  // (labelled with the page, as the calling thread's board would), nothing
  // otherwise (a batch's bar is drawn by the calling thread).  False with
  // the reason when a state cannot be made; then there are no lanes.
  bool Open(const host::EngineOptions& engine, host::ProgressStyle style, std::size_t lanes,
            unsigned cores, std::string& error);

  std::size_t Count() const { return m_lanes.size(); }
  // Lane i's; used only on lane i's thread.
  PageWhitener& Whitener(std::size_t lane) { return *m_lanes[lane]->whitener; }
  host::StatusBoard& Board(std::size_t lane) { return m_lanes[lane]->board; }

  // A page posted to the lanes, and the same page done (whitened, failed
  // or skipped); any thread.
  void PageBegins() { m_inFlight.fetch_add(1); }
  void PageEnds() { m_inFlight.fetch_sub(1); }
  // Sets the team of the calling thread's next parallel region for the
  // pages in flight now (where the module's OpenMP runtime is found).
  void SizeTeamForNow() const;

 private:
  struct Lane {
    explicit Lane(host::ProgressStyle style) : board(style, false) {}
    host::StatusBoard board;
    host::LuaStatePtr state;
    std::unique_ptr<PageWhitener> whitener;
  };

  std::vector<std::unique_ptr<Lane>> m_lanes;
  using SetTeam = void (*)(int);

  std::atomic<int> m_inFlight{0};
  unsigned m_cores = 1;
  SetTeam m_setTeam = nullptr;  // omp_set_num_threads
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_WHITENINGLANES_H
