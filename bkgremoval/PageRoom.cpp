#include "PageRoom.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace nuv {
namespace bkgremoval {
namespace {

// How often a wait looks at `stopping`.
constexpr std::chrono::milliseconds kStopPoll(50);

// The pixels every batch of the process holds: several batches may run
// side by side in one process (a Dask worker runs one per task, on each of
// its threads), and the memory they share is the process's.  Never
// destroyed: threads may still let pages go while statics are.
struct ProcessPixels {
  std::mutex mutex;
  std::condition_variable changed;
  HeldInMemory held;
};

ProcessPixels& Process() {
  static ProcessPixels* const process = new ProcessPixels;
  return *process;
}

// Whether `bytes` more fit within `budget` beside what the process holds;
// a page that would be alone in the process always does.
bool FitsInProcess(const ProcessPixels& process, std::uint64_t bytes, std::uint64_t budget) {
  return process.held.pages == 0 || (bytes <= budget && process.held.bytes <= budget - bytes);
}

void Add(HeldInMemory& held, std::uint64_t bytes) {
  ++held.pages;
  held.bytes += bytes;
}

void Remove(HeldInMemory& held, std::uint64_t bytes) {
  --held.pages;
  held.bytes -= bytes;
}

}  // namespace

PageRoom::PageRoom(std::size_t mostPages, std::uint64_t budget)
    : m_mostPages(std::max<std::size_t>(mostPages, 1)), m_budget(budget) {}

bool PageRoom::Enter(std::size_t sequence, std::uint64_t bytes, const std::atomic<bool>& stopping) {
  ProcessPixels& process = Process();
  std::unique_lock<std::mutex> hold(process.mutex);
  while (sequence != m_nextSequence || (m_held.pages > 0 && m_held.pages >= m_mostPages) ||
         !FitsInProcess(process, bytes, m_budget)) {
    if (stopping) return false;
    process.changed.wait_for(hold, kStopPoll);
  }
  ++m_nextSequence;
  Add(m_held, bytes);
  Add(process.held, bytes);
  m_most.pages = std::max(m_most.pages, m_held.pages);
  m_most.bytes = std::max(m_most.bytes, m_held.bytes);
  hold.unlock();
  // The next page's turn.
  process.changed.notify_all();
  return true;
}

void PageRoom::Leave(std::uint64_t bytes) {
  ProcessPixels& process = Process();
  {
    const std::lock_guard<std::mutex> hold(process.mutex);
    Remove(m_held, bytes);
    Remove(process.held, bytes);
  }
  process.changed.notify_all();
}

HeldInMemory PageRoom::Most() const {
  const std::lock_guard<std::mutex> hold(Process().mutex);
  return m_most;
}

bool ReserveProcessPixels(std::uint64_t bytes, std::uint64_t budget, bool wait,
                          const std::function<bool()>& stopRequested) {
  ProcessPixels& process = Process();
  std::unique_lock<std::mutex> hold(process.mutex);
  while (!FitsInProcess(process, bytes, budget)) {
    if (!wait || (stopRequested && stopRequested())) return false;
    process.changed.wait_for(hold, kStopPoll);
  }
  Add(process.held, bytes);
  return true;
}

void ReleaseProcessPixels(std::uint64_t bytes) {
  ProcessPixels& process = Process();
  {
    const std::lock_guard<std::mutex> hold(process.mutex);
    Remove(process.held, bytes);
  }
  process.changed.notify_all();
}

std::uint64_t ProcessPixelBytes() {
  ProcessPixels& process = Process();
  const std::lock_guard<std::mutex> hold(process.mutex);
  return process.held.bytes;
}

}  // namespace bkgremoval
}  // namespace nuv
