// Running a program to its end with its output collected, and a deadline
// after which it is killed, so that a hang fails the test instead of
// stalling it.
#ifndef NUV_TESTS_HOSTILE_PROGRAMRUN_H
#define NUV_TESTS_HOSTILE_PROGRAMRUN_H

#include <chrono>
#include <string>
#include <vector>

namespace hostile {

struct ProgramRun {
  int exitStatus = -1;  // -1: killed by a signal (a crash, or the deadline)
  int signal = 0;       // the signal that ended it, if one did
  bool timedOut = false;
  std::string out;
  std::string err;
};

ProgramRun RunProgram(const std::vector<std::string>& argv, std::chrono::seconds deadline);

}  // namespace hostile

#endif  // NUV_TESTS_HOSTILE_PROGRAMRUN_H
