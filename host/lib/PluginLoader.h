// Loading the background-removal module into a Lua state: dlopen, then its
// entry point register_in_engine, which defines the script functions.
#ifndef NUV_HOST_LIB_PLUGINLOADER_H
#define NUV_HOST_LIB_PLUGINLOADER_H

#include <string>
#include <vector>

extern "C" {
#include <lua.h>
}

namespace nuv {
namespace host {

constexpr const char* kPluginFileName = "libnuv_BkgRemoval.so";

// Where the module is looked for by default: beside the running program,
// then in ../lib next to it (the installed layout).
std::vector<std::string> DefaultPluginPaths();

struct PluginRequest {
  std::string path;  // empty: the default places
  // The module announces its registration on standard output; a program
  // whose standard output carries results can keep that line out.
  bool silenceAnnouncement = false;
};

// Loads the module and registers it in L.  False with a reason naming the
// file when the library cannot be loaded, lacks register_in_engine, or
// registers nothing.  The library stays loaded for the life of the process.
bool LoadPlugin(lua_State* L, const PluginRequest& request, std::string& error);

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_PLUGINLOADER_H
