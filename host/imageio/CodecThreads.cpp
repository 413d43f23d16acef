#include "CodecThreads.h"

#include <sched.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace nuv {
namespace imageio {
namespace {

// One call's pieces, taken by index by whoever is free.
struct Batch {
  std::size_t count = 0;
  const std::function<void(std::size_t)>* task = nullptr;
  std::atomic<std::size_t> next{0};
  std::size_t done = 0;  // under the pool's lock
  std::exception_ptr failure;
  std::atomic<bool> failed{false};
};

class Pool {
 public:
  explicit Pool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) std::thread([this] { serve(); }).detach();
  }

  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void run(std::size_t count, const std::function<void(std::size_t)>& task) {
    auto batch = std::make_shared<Batch>();
    batch->count = count;
    batch->task = &task;
    {
      const std::lock_guard<std::mutex> hold(m_mutex);
      m_batches.push_back(batch);
    }
    m_work.notify_all();
    work(*batch);
    std::unique_lock<std::mutex> hold(m_mutex);
    m_finished.wait(hold, [&batch] { return batch->done == batch->count; });
    if (batch->failure) std::rethrow_exception(batch->failure);
  }

 private:
  // Takes pieces of the batch until none is left.
  void work(Batch& batch) {
    for (;;) {
      const std::size_t index = batch.next.fetch_add(1);
      if (index >= batch.count) return;
      std::exception_ptr failure;
      if (!batch.failed.load()) {
        try {
          (*batch.task)(index);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      const std::lock_guard<std::mutex> hold(m_mutex);
      if (failure && !batch.failure) {
        batch.failure = failure;
        batch.failed = true;
      }
      if (++batch.done == batch.count) m_finished.notify_all();
    }
  }

  void serve() {
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
      m_work.wait(hold, [this] { return !m_batches.empty(); });
      std::shared_ptr<Batch> batch = m_batches.front();
      if (batch->next.load() >= batch->count) {
        // Every piece is taken; the last ones may still be running.
        m_batches.pop_front();
        continue;
      }
      hold.unlock();
      work(*batch);
      hold.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_work;
  std::condition_variable m_finished;
  std::deque<std::shared_ptr<Batch>> m_batches;
};

std::size_t ProcessorsToUse() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

Pool& ThePool() {
  // The calling thread is one of the processors.  Never destroyed: its
  // threads end with the process, and a child forked from it (which has
  // none of them) has nothing to join when it exits.
  static Pool* const pool = new Pool(ProcessorsToUse() - 1);
  return *pool;
}

}  // namespace

std::size_t ParallelPieces() {
  static const std::size_t pieces = ProcessorsToUse();
  return pieces;
}

void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (count == 1 || ParallelPieces() == 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  ThePool().run(count, task);
}

}  // namespace imageio
}  // namespace nuv
