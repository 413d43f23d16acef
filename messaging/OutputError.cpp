// The module's one error reporter: the console first, so that the line shows
// even when logging is off or broken, then the shared log, then a pause that
// keeps the report readable before whatever follows it.

#include <iostream>

#include "OutputStuff.h"
#include "Win32Kernel.h"

void OutputError(const char* message) {
  try {
    std::cerr << "Error:" << message << std::endl;
  } catch (...) {  // a host may have turned on stream exceptions
  }
  NUV_LOG_LINE(log4cplus::ERROR_LOG_LEVEL, "Error:" << message);
  try {
    std::cerr.flush();
  } catch (...) {
  }
  Sleep(500);
}
