#include "StatusBoard.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
}

namespace nuv {
namespace host {
namespace {

constexpr int kBarWidth = 30;

// The percentage of a progress status "<Function>:%<n>", or -1.
int ProgressPercent(const char* status) {
  const char* mark = std::strstr(status, ":%");
  if (mark == nullptr) return -1;
  char* end = nullptr;
  const long percent = std::strtol(mark + 2, &end, 10);
  if (end == mark + 2 || *end != '\0' || percent < 0 || percent > 100) return -1;
  return static_cast<int>(percent);
}

int CallBackFunction(lua_State* L) {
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
    } else if (m_style == ProgressStyle::Lines) {
      std::fprintf(m_stream, "%s%s%s\n", m_label, m_label[0] != '\0' ? ": " : "", status);
      std::fflush(m_stream);
    }
    return;
  }
  std::snprintf(m_lastFinal, sizeof m_lastFinal, "%s", status);
  endLine();
  if (m_echoFinal) {
    std::fprintf(m_stream, "%s\n", status);
    std::fflush(m_stream);
  }
}

void StatusBoard::drawBar(int percent) noexcept {
  char bar[kBarWidth + 1];
  const int filled = percent * kBarWidth / 100;
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '.';
  bar[kBarWidth] = '\0';
  std::fprintf(m_stream, "\r%s%s[%s] %3d%%", m_label, m_label[0] != '\0' ? " " : "", bar, percent);
  std::fflush(m_stream);
  m_barDrawn = true;
}

void StatusBoard::endLine() noexcept {
  if (!m_barDrawn) return;
  // Carriage return, then erase to the end of the line.
  std::fputs("\r\033[K", m_stream);
  std::fflush(m_stream);
  m_barDrawn = false;
}

void RegisterCallBack(lua_State* L, StatusBoard* board) {
  lua_pushlightuserdata(L, board);
  lua_pushcclosure(L, CallBackFunction, 1);
  lua_setfield(L, LUA_GLOBALSINDEX, "CallBack");
}

}  // namespace host
}  // namespace nuv
