#include "PluginLoader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>

namespace nuv {
namespace host {
namespace {

// Both come from the build: the module's soname and the installed library
// folder relative to the installed programs' folder.
constexpr const char* kPluginFileName = NUV_MODULE_FILE_NAME;
constexpr const char* kLibraryFolderFromPrograms = NUV_LIBDIR_FROM_BINDIR;

using RegisterFunction = int (*)(lua_State*);

struct RegisterCall {
  RegisterFunction entry;
  void* library;
};

// The registry key of the loaded library's handle: the address of this
// variable, a light userdata, which looking up never allocates.
char g_libraryKey;

// Runs the entry point in protected mode: it pushes and sets globals, and
// a memory error there must not jump past the host.  Then notes the
// library in the registry, so that the host can reach what else it exports.
int RegisterInProtectedMode(lua_State* L) {
  const RegisterCall* call = static_cast<const RegisterCall*>(lua_touserdata(L, 1));
  call->entry(L);
  lua_pushlightuserdata(L, &g_libraryKey);
  lua_pushlightuserdata(L, call->library);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return ".";
  path[length] = '\0';
  std::string folder(path);
  const auto slash = folder.find_last_of('/');
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

// Keeps the module's announcement off standard output.
class StdoutSilencer {
 public:
  explicit StdoutSilencer(bool active) {
    if (!active) return;
    std::fflush(stdout);
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (sink >= 0 && m_saved >= 0) dup2(sink, STDOUT_FILENO);
    if (sink >= 0) close(sink);
  }
  ~StdoutSilencer() {
    if (m_saved < 0) return;
    std::fflush(stdout);
    dup2(m_saved, STDOUT_FILENO);
    close(m_saved);
  }
  StdoutSilencer(const StdoutSilencer&) = delete;
  StdoutSilencer& operator=(const StdoutSilencer&) = delete;

 private:
  int m_saved = -1;
};

void* OpenLibrary(const PluginRequest& request, std::string& opened, std::string& error) {
  if (!request.path.empty()) {
    void* library = dlopen(request.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) error = std::string("cannot load the module: ") + dlerror();
    opened = request.path;
    return library;
  }
  std::string tried;
  for (const std::string& candidate : DefaultPluginPaths()) {
    if (access(candidate.c_str(), F_OK) != 0) {
      tried += "\n  " + candidate + " (not found)";
      continue;
    }
    void* library = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) {
      opened = candidate;
      return library;
    }
    tried += std::string("\n  ") + dlerror();
  }
  error = std::string("cannot load the module ") + kPluginFileName + "; tried:" + tried +
          "\n(use --plugin PATH to name it)";
  return nullptr;
}

bool HasFunction(lua_State* L, const char* name) {
  lua_getfield(L, LUA_GLOBALSINDEX, name);
  const bool present = lua_isfunction(L, -1);
  lua_pop(L, 1);
  return present;
}

}  // namespace

std::vector<std::string> DefaultPluginPaths() {
  const std::string folder = ProgramFolder();
  return {folder + "/" + kPluginFileName,
          folder + "/" + kLibraryFolderFromPrograms + "/" + kPluginFileName};
}

bool LoadPlugin(lua_State* L, const PluginRequest& request, std::string& error) {
  std::string opened;
  void* library = OpenLibrary(request, opened, error);
  if (library == nullptr) return false;
  RegisterCall call{reinterpret_cast<RegisterFunction>(dlsym(library, "register_in_engine")),
                    library};
  if (call.entry == nullptr) {
    error = opened + ": no function register_in_engine; not a plug-in of this engine";
    return false;
  }
  int status = 0;
  {
    StdoutSilencer silencer(request.silenceAnnouncement);
    status = lua_cpcall(L, RegisterInProtectedMode, &call);
  }
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    error = opened + ": register_in_engine failed: " + (message != nullptr ? message : "?");
    lua_pop(L, 1);
    return false;
  }
  if (!HasFunction(L, "BackgroundRemoval") || !HasFunction(L, "GetBkgLevel")) {
    error = opened + ": register_in_engine did not define BackgroundRemoval and GetBkgLevel";
    return false;
  }
  return true;
}

void* LoadedPlugin(lua_State* L) noexcept {
  lua_pushlightuserdata(L, &g_libraryKey);
  lua_rawget(L, LUA_REGISTRYINDEX);
  void* library = lua_touserdata(L, -1);
  lua_pop(L, 1);
  return library;
}

}  // namespace host
}  // namespace nuv
