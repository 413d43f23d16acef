// A real Lua 5.1 state standing for the host engine, whose CallBack records
// each status it receives and the source text of the chunk that called it.
#ifndef NUV_TESTS_MESSAGING_LUAHOST_H
#define NUV_TESTS_MESSAGING_LUAHOST_H

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

class LuaHost {
 public:
  LuaHost();
  ~LuaHost();
  LuaHost(const LuaHost&) = delete;
  LuaHost& operator=(const LuaHost&) = delete;

  lua_State* state() const { return L_; }
  // Runs host script code; returns the error text, empty on success.
  std::string Run(const char* code);
  // Statuses CallBack received, in order.
  std::vector<std::string> Statuses() const { return StringList("statuses"); }
  // The chunk each CallBack was called from, as the interpreter compiled it.
  std::vector<std::string> Chunks() const { return StringList("chunks"); }

 private:
  std::vector<std::string> StringList(const char* global) const;
  lua_State* L_;
};

#endif  // NUV_TESTS_MESSAGING_LUAHOST_H
