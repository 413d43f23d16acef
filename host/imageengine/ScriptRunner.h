// Running the script as the stock lua interpreter does: the global arg
// holds the command line (arg[0] the script, arg[1..] its arguments, the
// interpreter and its options at negative indices), the arguments are also
// passed as ..., and an error is reported with its position and a
// traceback.
#ifndef NUV_HOST_IMAGEENGINE_SCRIPTRUNNER_H
#define NUV_HOST_IMAGEENGINE_SCRIPTRUNNER_H

#include <string>

extern "C" {
#include <lua.h>
}

namespace nuv {
namespace imageengine {

enum class ScriptOutcome { Finished, Failed };

// Runs argv[scriptIndex] ("-": standard input) with the words after it as
// arguments.  On failure, message holds the error text and traceback.
ScriptOutcome RunScript(lua_State* L, int argc, char** argv, int scriptIndex, std::string& message);

}  // namespace imageengine
}  // namespace nuv

#endif  // NUV_HOST_IMAGEENGINE_SCRIPTRUNNER_H
