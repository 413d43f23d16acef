#include "PageRoom.h"

#include <algorithm>
#include <chrono>

namespace nuv {
namespace bkgremoval {
namespace {

// How often a wait looks at `stopping`.
constexpr std::chrono::milliseconds kStopPoll(50);

}  // namespace

PageRoom::PageRoom(std::size_t mostPages, std::uint64_t budget)
    : m_mostPages(std::max<std::size_t>(mostPages, 1)), m_budget(budget) {}

bool PageRoom::fits(std::uint64_t bytes) const {
  if (m_held.pages == 0) return true;
  return m_held.pages < m_mostPages && bytes <= m_budget && m_held.bytes <= m_budget - bytes;
}

bool PageRoom::Enter(std::size_t sequence, std::uint64_t bytes, const std::atomic<bool>& stopping) {
  std::unique_lock<std::mutex> hold(m_mutex);
  while (sequence != m_nextSequence || !fits(bytes)) {
    if (stopping) return false;
    m_changed.wait_for(hold, kStopPoll);
  }
  ++m_nextSequence;
  ++m_held.pages;
  m_held.bytes += bytes;
  m_most.pages = std::max(m_most.pages, m_held.pages);
  m_most.bytes = std::max(m_most.bytes, m_held.bytes);
  hold.unlock();
  // The next page's turn.
  m_changed.notify_all();
  return true;
}

void PageRoom::Leave(std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> hold(m_mutex);
    --m_held.pages;
    m_held.bytes -= bytes;
  }
  m_changed.notify_all();
}

HeldInMemory PageRoom::Most() const {
  const std::lock_guard<std::mutex> hold(m_mutex);
  return m_most;
}

}  // namespace bkgremoval
}  // namespace nuv
