// What the host shows of the status strings that the module sends to the
// script's CallBack: a progress bar on a terminal, plain lines otherwise.
// The board also remembers the last final status (anything but progress),
// so that C++ callers can learn how a script function ended.
//
// With a label set, progress lines are human ("scan.tif page 2/5: 40%");
// without one they are the module's statuses as they come.  For a batch,
// the bar is the whole batch's: where it stands (file N of M, pages done,
// pages per second, time left) with the page's own progress folded in.
//
// The module sends statuses from whichever thread meets them, one at a time
// (under its status lock), so the board takes no lock of its own.
#ifndef NUV_HOST_LIB_STATUSBOARD_H
#define NUV_HOST_LIB_STATUSBOARD_H

#include <chrono>
#include <cstdio>

extern "C" {
#include <lua.h>
}

namespace nuv {
namespace host {

enum class ProgressStyle {
  Bar,    // redrawn in place; for terminals
  Lines,  // one line per progress status
  None,   // progress is not shown
};

// Where a batch stands before the page whose progress comes next.
struct BatchPosition {
  int file = 0;  // from 1
  int files = 0;
  int page = 0;  // from 1, within the file
  int pages = 0;
  int pagesDone = 0;  // whitened before this one, in the whole batch
};

class StatusBoard {
 public:
  // echoFinal: also print final statuses ("BackgroundRemoval:OK", ...) as lines.
  StatusBoard(ProgressStyle style, bool echoFinal, FILE* stream = stderr);

  // Text put before progress, e.g. the file and page being worked on.
  void setLabel(const char* label) noexcept;
  void report(const char* status) noexcept;
  // Clears a bar that is still drawn.
  void endLine() noexcept;

  // From the first call on, the bar is the batch's; the page's progress
  // draws it.
  void setBatchPosition(const BatchPosition& position) noexcept;
  // Draws the batch's bar with the page of the last position done: for a
  // page whitened where this board did not see its progress.
  void showPageDone() noexcept;
  // Draws the batch's bar at 100% and leaves it standing on its line.
  void finishBatch(int pagesDone) noexcept;

  // The last final status since forgetFinal, or "" when none came.
  const char* lastFinal() const noexcept { return m_lastFinal; }
  void forgetFinal() noexcept { m_lastFinal[0] = '\0'; }

 private:
  void drawBar(int percent) noexcept;
  void drawBatchBar(double fraction) noexcept;
  void drawLine(const char* text) noexcept;

  ProgressStyle m_style;
  bool m_echoFinal;
  FILE* m_stream;
  bool m_barDrawn = false;
  char m_label[256] = "";
  char m_lastFinal[256] = "";
  bool m_batch = false;
  BatchPosition m_position;
  std::chrono::steady_clock::time_point m_batchStart;
};

// Defines the global CallBack(status) of L to report to board, which must
// outlive L.  May raise a Lua memory error: call it in protected mode.
void RegisterCallBack(lua_State* L, StatusBoard* board);

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_STATUSBOARD_H
