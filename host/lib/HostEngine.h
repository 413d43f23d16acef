// A Lua state set up the way both host programs need it: the standard
// libraries, the "LBitmap" type, a CallBack that reports to a status board,
// and the background-removal module registered.
#ifndef NUV_HOST_LIB_HOSTENGINE_H
#define NUV_HOST_LIB_HOSTENGINE_H

#include <cstdint>
#include <memory>
#include <string>

#include "ImageIO.h"
#include "PluginLoader.h"
#include "StatusBoard.h"

extern "C" {
#include <lua.h>
}

namespace nuv {
namespace host {

struct EngineOptions {
  PluginRequest plugin;
  std::uint64_t pixelLimit = imageio::kDefaultPixelLimit;
  StatusBoard* board = nullptr;  // must outlive the state
};

struct LuaStateCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};
using LuaStatePtr = std::unique_ptr<lua_State, LuaStateCloser>;

// Null with a reason when the state cannot be made or the module not loaded.
LuaStatePtr OpenEngine(const EngineOptions& options, std::string& error);

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_HOSTENGINE_H
