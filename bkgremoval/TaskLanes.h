// A fixed number of threads, each working through its own queue of tasks
// in the order they were posted.  Tasks posted to one lane never overlap,
// which keeps the pages of one file in order; tasks on different lanes run
// at the same time.  With no lanes at all, a task runs inline, on the
// posting thread, before Post returns.
#ifndef NUV_BKGREMOVAL_TOOL_TASKLANES_H
#define NUV_BKGREMOVAL_TOOL_TASKLANES_H

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace nuv {
namespace bkgremoval {

class TaskLanes {
 public:
  explicit TaskLanes(std::size_t lanes);
  // Runs the tasks still queued, then joins the threads.
  ~TaskLanes();
  TaskLanes(const TaskLanes&) = delete;
  TaskLanes& operator=(const TaskLanes&) = delete;

  std::size_t Count() const { return m_lanes.size(); }

  // Queues work on lane (lane % Count()), or runs it now when there are no
  // lanes; the future carries its result or the exception it threw.
  template <typename Result>
  std::future<Result> Post(std::size_t lane, std::function<Result()> work) {
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    if (m_lanes.empty()) {
      (*task)();
    } else {
      Queue(lane, [task] { (*task)(); });
    }
    return result;
  }

 private:
  struct Lane {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool closing = false;
    std::thread thread;
  };

  void Queue(std::size_t lane, std::function<void()> task);
  static void Work(Lane& lane);

  std::vector<std::unique_ptr<Lane>> m_lanes;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_TASKLANES_H
