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

// Where the module is looked for by default, under its versioned name
// (libnuv_BkgRemoval.so.1, which an install without the development files
// has too): beside the running program (the build tree), then in the
// library folder it was installed to, as seen from the program's folder
// (e.g. ../lib/x86_64-linux-gnu), so that a moved prefix still works.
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

// The dlopen handle of the module that LoadPlugin registered in L, for
// dlsym; null when none was.  Raises nothing.
void* LoadedPlugin(lua_State* L) noexcept;

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_PLUGINLOADER_H
