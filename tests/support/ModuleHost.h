// The script host with the module registered in it, as the image engine
// runs it: logging set up for the process with every level on (so that the
// module composes each of its lines; they go nowhere), then
// register_in_engine.  For tests and fuzz targets linked with the module's
// testing archive.
#ifndef NUV_TESTS_SUPPORT_MODULEHOST_H
#define NUV_TESTS_SUPPORT_MODULEHOST_H

#include "ScriptHost.h"

namespace nuv_test {

// log4cplus initialised once for the process, with a sink that drops every
// line and all levels enabled.  ModuleHost does this itself.
void SetUpHostLogging();

class ModuleHost : public ScriptHost {
 public:
  ModuleHost();
};

}  // namespace nuv_test

#endif  // NUV_TESTS_SUPPORT_MODULEHOST_H
