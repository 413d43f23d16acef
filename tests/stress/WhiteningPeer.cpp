// One of the two processes of the two-process test: creates its own cancel
// event, whitens one page that is cut into strips, and stops at its first
// progress report to say "paused" and wait for a line on standard input, so
// that the test can act while both processes are inside a run.  Then it
// reports how the run ended on one line:
//   outcome results=N final=STATUS stops=K pixels=ok|wrong|none
#include <cstdio>
#include <iostream>
#include <random>
#include <string>

#include "ModuleHost.h"
#include "Pages.h"
#include "Win32Kernel.h"

extern "C" {
#include <lua.h>
}

namespace {

constexpr int kStrength = 35;

// Waits inside the CallBack: the module holds its status lock meanwhile, so
// the run cannot pass another progress point until the test answers.
void PauseAtFirstProgress(const std::string& status) {
  if (status != "BackgroundRemoval:%0") return;
  std::printf("paused\n");
  std::fflush(stdout);
  std::string answer;
  std::getline(std::cin, answer);
}

}  // namespace

int main() {
  const std::string eventName = "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(_getpid());
  HANDLE cancelEvent = CreateEventA(nullptr, TRUE, FALSE, eventName.c_str());
  if (cancelEvent == nullptr) return 3;
  int status = 0;
  {
    nuv_test::ModuleHost host;
    std::mt19937 random(static_cast<unsigned>(_getpid()));
    BitmapBuffer* page = stress::NewPage(900, 700, IMAGE_FORMAT_GRAY8, random);
    const std::vector<std::uint8_t> expected = stress::ExpectedWhitening(*page, kStrength);
    host.PushBitmap(page);
    lua_pushinteger(host.state(), kStrength);
    host.OnStatus(PauseAtFirstProgress);
    const nuv_test::CallOutcome outcome = host.Call("BackgroundRemoval", 2);
    int stops = 0;
    for (const std::string& sent : outcome.statuses) stops += sent == "BackgroundRemoval:FALSE";
    std::string pixels = "none";
    if (const BitmapBuffer* output = nuv_test::ModuleHost::BitmapAt(host.state(), -1)) {
      pixels = stress::RowBytes(*output) == expected ? "ok" : "wrong";
    }
    std::printf("outcome results=%d final=%s stops=%d pixels=%s\n", outcome.results,
                outcome.statuses.empty() ? "none" : outcome.statuses.back().c_str(), stops,
                pixels.c_str());
    status = outcome.status == 0 ? 0 : 4;
  }
  CloseHandle(cancelEvent);
  return status;
}
