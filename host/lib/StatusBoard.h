// What the host shows of the status strings that the module sends to the
// script's CallBack: a progress bar on a terminal, plain lines otherwise.
// The board also remembers the last final status (anything but progress),
// so that C++ callers can learn how a script function ended.
//
// The module sends statuses from whichever thread meets them, one at a time
// (under its status lock), so the board takes no lock of its own.
#ifndef NUV_HOST_LIB_STATUSBOARD_H
#define NUV_HOST_LIB_STATUSBOARD_H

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

class StatusBoard {
 public:
  // echoFinal: also print final statuses ("BackgroundRemoval:OK", ...) as lines.
  StatusBoard(ProgressStyle style, bool echoFinal, FILE* stream = stderr);

  // Text put before progress, e.g. the file and page being worked on.
  void setLabel(const char* label) noexcept;
  void report(const char* status) noexcept;
  // Clears a bar that is still drawn.
  void endLine() noexcept;

  // The last final status since ForgetFinal, or "" when none came.
  const char* lastFinal() const noexcept { return m_lastFinal; }
  void forgetFinal() noexcept { m_lastFinal[0] = '\0'; }

 private:
  void drawBar(int percent) noexcept;

  ProgressStyle m_style;
  bool m_echoFinal;
  FILE* m_stream;
  bool m_barDrawn = false;
  char m_label[256] = "";
  char m_lastFinal[256] = "";
};

// Defines the global CallBack(status) of L to report to board, which must
// outlive L.  May raise a Lua memory error: call it in protected mode.
void RegisterCallBack(lua_State* L, StatusBoard* board);

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_STATUSBOARD_H
