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
  LogErrorLine(message);
  try {
    std::cerr.flush();
  } catch (...) {
  }
  Sleep(500);
}
