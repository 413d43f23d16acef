/*
 * Turns status strings into a bar redrawn in place, plain lines or nothing, all on one stream. A
 * string reaches report through the Lua closure that RegisterCallBack installs; ProgressPercent
 * then decides whether it is progress to draw or a final status to keep. In Bar style,
 * setBatchPosition switches drawBar from the page's percentage to the whole batch's, so it has to
 * come before the page's progress. Both bars end in drawLine, whose m_barDrawn flag tells endLine
 * whether there is something to erase.
 */
#include "StatusBoard.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
}

namespace nuv {
namespace host {
namespace {

constexpr int kBarWidth = 30;
// Before this, a rate and the time left would be guesses.
constexpr double kSecondsBeforeRate = 1.0;
constexpr int kDefaultColumns = 80;

void FillBar(char (&bar)[kBarWidth + 1], double fraction) {
  // The cast cuts off the fraction: 42% gives 12.6, so 12 marks, and 99% still leaves one dot.
  const int filled = static_cast<int>(fraction * kBarWidth);
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
}

// "42 s", "3:07", "1:02:33".
void WriteDuration(char (&text)[32], double seconds) {
  // Past 99 hours a time left says nothing more.
  const long whole = static_cast<long>(std::min(seconds, 99 * 3600.0) + 0.5);
  // The form is chosen after rounding, so 59.6 seconds reads "1:00" and not "60 s".
  if (whole < 60) {
    std::snprintf(text, sizeof text, "%ld s", whole);
  } else if (whole < 3600) {
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
  }
}

int TerminalColumns(FILE* stream) {
  winsize size{};
  // Fails when the stream is no terminal, and some terminals report a width of 0; both get the
  // default.
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// The percentage of a progress status "<Function>:%<n>", or -1.
int ProgressPercent(const char* status) {
  const char* mark = std::strstr(status, ":%");
  if (mark == nullptr) return -1;
  char* end = nullptr;
  const long percent = std::strtol(mark + 2, &end, 10);
  // Nothing may follow the digits: "X:%40" gives 40, but "X:%40 done" gives -1, and report then
  // treats it as a final status.
  if (end == mark + 2 || *end != '\0' || percent < 0 || percent > 100) return -1;
  return static_cast<int>(percent);
}

int CallBackFunction(lua_State* L) {
  // Raises a Lua error when the argument is neither a string nor a number, before the board is
  // touched.
  const char* status = luaL_checkstring(L, 1);
  StatusBoard* board = static_cast<StatusBoard*>(lua_touserdata(L, lua_upvalueindex(1)));
  board->report(status);
  return 0;
}

}  // namespace

StatusBoard::StatusBoard(ProgressStyle style, bool echoFinal, FILE* stream)
    : m_style(style), m_echoFinal(echoFinal), m_stream(stream) {}

void StatusBoard::setLabel(const char* label) noexcept {
  std::snprintf(m_label, sizeof m_label, "%s", label);
}

void StatusBoard::report(const char* status) noexcept {
  const int percent = ProgressPercent(status);
  if (percent >= 0) {
    if (m_style == ProgressStyle::Bar) {
      drawBar(percent);
    } else if (m_style == ProgressStyle::Lines && m_label[0] != '\0') {
      std::fprintf(m_stream, "%s: %d%%\n", m_label, percent);
      std::fflush(m_stream);
    } else if (m_style == ProgressStyle::Lines) {
      std::fprintf(m_stream, "%s\n", status);
      std::fflush(m_stream);
    }
    return;
  }
  // The kept copy is cut to 255 characters; the echo below prints the status whole. The bar is
  // erased first, so that the echo starts on a clean line.
  std::snprintf(m_lastFinal, sizeof m_lastFinal, "%s", status);
  endLine();
  if (m_echoFinal) {
    std::fprintf(m_stream, "%s\n", status);
    std::fflush(m_stream);
  }
}

void StatusBoard::drawBar(int percent) noexcept {
  if (m_batch) {
    const BatchPosition& at = m_position;
    // Pages count equally within a file, and files within the batch. Page 2 of 5 at 40% gives (1 +
    // 0.4) / 5 = 0.28 of the file; as file 3 of 10 that is (2 + 0.28) / 10 = 0.228 of the batch.
    // The max calls keep a count of 0 from dividing.
    const double inFile = (at.page - 1 + percent / 100.0) / std::max(at.pages, 1);
    drawBatchBar((at.file - 1 + inFile) / std::max(at.files, 1));
    return;
  }
  char bar[kBarWidth + 1];
  FillBar(bar, percent / 100.0);
  char line[sizeof m_label + kBarWidth + 16];
  std::snprintf(line, sizeof line, "%s%s[%s] %3d%%", m_label, m_label[0] != '\0' ? " " : "", bar,
                percent);
  drawLine(line);
}

void StatusBoard::setBatchPosition(const BatchPosition& position) noexcept {
  // Only the first position starts the clock, so rate and time left are reckoned over the whole
  // batch.
  if (!m_batch) m_batchStart = std::chrono::steady_clock::now();
  m_batch = true;
  m_position = position;
}

void StatusBoard::showPageDone() noexcept {
  if (m_batch && m_style == ProgressStyle::Bar) drawBar(100);
}

void StatusBoard::finishBatch(int pagesDone) noexcept {
  if (!m_batch || m_style != ProgressStyle::Bar) return;
  m_position.file = m_position.files;
  m_position.pagesDone = pagesDone;
  m_label[0] = '\0';
  drawBatchBar(1.0);
  std::fputc('\n', m_stream);
  std::fflush(m_stream);
  // The newline has left the bar behind, so a later endLine must not erase the line that follows
  // it.
  m_barDrawn = false;
}

// "label [####......]  42% file 3 of 10, 12 pages, 4.1 pages/s, 0:42 left";
// the label gives way (from its start) where the terminal is narrow.
void StatusBoard::drawBatchBar(double fraction) noexcept {
  // A position still at its defaults gives a negative fraction, which FillBar and the percentage
  // should not see.
  fraction = std::min(std::max(fraction, 0.0), 1.0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - m_batchStart).count();
  const BatchPosition& at = m_position;
  char rate[32] = "";
  // A finished batch shows its rate even when it took under a second; only zero elapsed time is
  // kept out of the division.
  if (seconds >= kSecondsBeforeRate || (fraction >= 1.0 && seconds > 0)) {
    std::snprintf(rate, sizeof rate, ", %.1f pages/s", at.pagesDone / seconds);
  }
  char left[48] = "";
  char duration[32];
  if (fraction >= 1.0) {
    WriteDuration(duration, seconds);
    std::snprintf(left, sizeof left, ", %s", duration);
  } else if (fraction > 0 && seconds >= kSecondsBeforeRate) {
    // Assumes the rest goes at the pace so far: 60 seconds for a quarter of the batch leaves 60 *
    // 0.75 / 0.25 = 180, shown as "3:00 left".
    WriteDuration(duration, seconds * (1 - fraction) / fraction);
    std::snprintf(left, sizeof left, ", %s left", duration);
  }
  char bar[kBarWidth + 1];
  FillBar(bar, fraction);
  char tail[160];
  std::snprintf(tail, sizeof tail, "[%s] %3d%% file %d of %d, %d page%s%s%s", bar,
                static_cast<int>(fraction * 100), at.file, at.files, at.pagesDone,
                at.pagesDone == 1 ? "" : "s", rate, left);
  // One column stays free: a line that wrapped could not be redrawn, since the carriage return
  // goes back only to the start of the last row.
  const std::size_t room = static_cast<std::size_t>(std::max(TerminalColumns(m_stream) - 1, 0));
  const std::size_t tailLength = std::strlen(tail);
  const std::size_t labelLength = std::strlen(m_label);
  char line[sizeof m_label + sizeof tail + 8];
  if (labelLength == 0) {
    std::snprintf(line, sizeof line, "%s", tail);
  } else if (tailLength + 1 + labelLength <= room) {
    std::snprintf(line, sizeof line, "%s %s", m_label, tail);
  } else if (room > tailLength + 4) {
    // The 4 are the three dots and the space. With room 99, a tail of 80 and a label of 40, the
    // last 15 characters stay: 3 + 15 + 1 + 80 = 99. The branch before has ruled out labels that
    // fit, so keep is less than the label's length.
    const std::size_t keep = room - tailLength - 4;
    std::snprintf(line, sizeof line, "...%s %s", m_label + labelLength - keep, tail);
  } else {
    std::snprintf(line, sizeof line, "%s", tail);
  }
  drawLine(line);
}

// Redraws the line in place, erasing what a longer line before left.
void StatusBoard::drawLine(const char* text) noexcept {
  std::fprintf(m_stream, "\r%s\033[K", text);
  std::fflush(m_stream);
  m_barDrawn = true;
}

void StatusBoard::endLine() noexcept {
  // Without a drawn bar nothing is written, which keeps escape sequences out of plain line output.
  if (!m_barDrawn) return;
  // Carriage return, then erase to the end of the line.
  std::fputs("\r\033[K", m_stream);
  std::fflush(m_stream);
  m_barDrawn = false;
}

void RegisterCallBack(lua_State* L, StatusBoard* board) {
  // Lua holds the bare pointer as the closure's upvalue and never frees the board.
  lua_pushlightuserdata(L, board);
  lua_pushcclosure(L, CallBackFunction, 1);
  lua_setfield(L, LUA_GLOBALSINDEX, "CallBack");
}

}  // namespace host
}  // namespace nuv
