// bkgremoval-preview: a local web page on which to look at the whitening of
// a page and tune its strength before running bkgremoval on a batch.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "Options.h"
#include "PageCodec.h"
#include "PreviewServer.h"

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitStartUp = 3;

int Fail(int status, const std::string& message) {
  std::fprintf(stderr, "bkgremoval-preview: %s\n", message.c_str());
  return status;
}

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nuv::preview;
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) {
    return Fail(kExitUsage, error + " (see bkgremoval-preview --help)");
  }
  if (options.help) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("bkgremoval-preview %s\n", NUV_VERSION);
    return 0;
  }

  // The stop signals are taken by one thread that waits for them, so that
  // stopping the server happens outside a signal handler; every thread
  // started from here on inherits the blocked mask.
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ServiceSettings settings;
  settings.uploadLimit = options.uploadLimit;
  settings.pixelLimit = options.pixelLimit;
  // A file that cannot be opened is said at once, not when it is picked.
  FileCheck files = CheckFiles(options.files);
  for (const std::string& problem : files.problems) {
    std::fprintf(stderr, "bkgremoval-preview: %s\n", problem.c_str());
  }
  settings.files = std::move(files.readable);
  settings.fileProblems = std::move(files.problems);
  PreviewServer server(settings);
  const int port = server.bind(options.host, options.port, error);
  if (port < 0) return Fail(kExitStartUp, error);

  std::thread watcher([&server, &stopSignals] {
    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
  });
  std::printf("%s\n", AddressText(options.host, port).c_str());
  std::fflush(stdout);
  const bool served = server.serve();
  // Serving can end without a signal only by failing; the watcher is then
  // still waiting and is woken the same way.
  pthread_kill(watcher.native_handle(), SIGTERM);
  watcher.join();
  if (!served) return Fail(kExitStartUp, "the server stopped unexpectedly");
  return 0;
}
