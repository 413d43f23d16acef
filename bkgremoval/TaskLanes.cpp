/*
 * Each lane pairs one worker thread with a deque guarded by that lane's own mutex. Queue appends
 * under the lock and wakes the worker, which runs the task unlocked, so posting never waits for a
 * running task.
 */
#include "TaskLanes.h"

#include <utility>

namespace nuv {
namespace bkgremoval {

TaskLanes::TaskLanes(std::size_t lanes) {
  for (std::size_t i = 0; i < lanes; ++i) {
    m_lanes.push_back(std::make_unique<Lane>());
    Lane& lane = *m_lanes.back();
    lane.thread = std::thread([&lane] { Work(lane); });
  }
}

TaskLanes::~TaskLanes() {
  for (const auto& lane : m_lanes) {
    {
      const std::lock_guard<std::mutex> hold(lane->mutex);
      lane->closing = true;
    }
    lane->wake.notify_one();
  }
  for (const auto& lane : m_lanes) lane->thread.join();
}

void TaskLanes::Queue(std::size_t lane, std::function<void()> task) {
  // Post runs inline when there are no lanes, so the modulo never divides by zero; with 4 lanes,
  // lane 6 means lane 2.
  Lane& chosen = *m_lanes[lane % m_lanes.size()];
  {
    const std::lock_guard<std::mutex> hold(chosen.mutex);
    chosen.tasks.push_back(std::move(task));
  }
  chosen.wake.notify_one();
}

void TaskLanes::Work(Lane& lane) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> hold(lane.mutex);
      lane.wake.wait(hold, [&lane] { return lane.closing || !lane.tasks.empty(); });
      // Empty after the wait means closing; a closing lane with tasks left still runs them.
      if (lane.tasks.empty()) return;
      task = std::move(lane.tasks.front());
      lane.tasks.pop_front();
    }
    // A packaged task keeps its exceptions for its future.
    task();
  }
}

}  // namespace bkgremoval
}  // namespace nuv
