// The host's configuration of the shared log4cplus logger that modules
// reach through CommonLogger().  By default nothing is logged: the logger's
// level is OFF, so modules do not even compose their trace lines.
#ifndef NUV_HOST_LIB_LOGSETUP_H
#define NUV_HOST_LIB_LOGSETUP_H

#include <string>

namespace nuv {
namespace host {

struct LogOptions {
  std::string configFile;  // a log4cplus properties file; excludes the two below
  std::string level;       // "error" or "debug"; empty: off (error when only file is given)
  std::string file;        // where lines go; empty: standard error
};

// Applies the options; false with a reason for an unknown level, a
// configuration file that cannot be read, or a log file that cannot be
// opened.  Needs a live log4cplus::Initializer.
bool ConfigureLogging(const LogOptions& options, std::string& error);

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_LIB_LOGSETUP_H
