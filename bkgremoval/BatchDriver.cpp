#include "BatchDriver.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "Interruption.h"
#include "PageRoom.h"
#include "TaskLanes.h"
#include "WhiteningLanes.h"

namespace nuv {
namespace bkgremoval {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks for Ctrl-C.
constexpr std::chrono::milliseconds kInterruptPoll(50);

// What a finished step has to tell the user; run on the calling thread, in
// the order of the pages, so that lines never interleave or reorder.
using Announcement = std::function<void(Report&)>;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Interrupted() {
  return host::PendingInterrupt() != 0;
}

std::future<Announcement> Ready(Announcement announcement) {
  std::promise<Announcement> promise;
  promise.set_value(std::move(announcement));
  return promise.get_future();
}

struct Decoded {
  std::shared_ptr<PageInRoom> slot;  // null when the batch stopped before
  DecodedPage page;                  // no bitmap when the batch stopped before it was decoded
  double seconds = 0;
  // Whitened on its lane too (see WhiteningLanes.h), with its line so far.
  bool whitened = false;
  bool cancelled = false;  // the run stopped at the cancel event
  PageRecord record{};
};

// A page's place among those in flight on the whitening lanes, for as long
// as its task runs.
class PageInFlight {
 public:
  explicit PageInFlight(WhiteningLanes& lanes) : m_lanes(lanes) {}
  ~PageInFlight() { m_lanes.PageEnds(); }
  PageInFlight(const PageInFlight&) = delete;
  PageInFlight& operator=(const PageInFlight&) = delete;

 private:
  WhiteningLanes& m_lanes;
};

// A page to be whitened, or a file that failed before its first page.
struct Ticket {
  std::size_t job = 0;
  int index = 0;
  int count = 0;
  std::future<Decoded> decoded;
  std::string problem;    // set for a file that cannot be done at all
  bool document = false;  // a document (PDF), done as a whole by the steps
};

// Where one file's pages go.  Touched only by tasks on the file's writer
// lane, which run one after the other; `failed` is also read by the
// calling thread, to stop whitening pages that would not be written.
struct JobOutput {
  const Job* job = nullptr;
  FilePlan plan;
  std::unique_ptr<OutputDocument> document;  // from the first page to write
  std::atomic<bool> failed{false};
};

// Pages handed to the writers and not yet encoded.
class WriteAllowance {
 public:
  explicit WriteAllowance(int pages) : m_free(pages) {}

  // Waits for room; false when an interruption came first.
  bool Take() {
    std::unique_lock<std::mutex> hold(m_mutex);
    while (m_free == 0) {
      if (Interrupted()) return false;
      m_room.wait_for(hold, kInterruptPoll);
    }
    --m_free;
    return true;
  }

  void Give() {
    {
      const std::lock_guard<std::mutex> hold(m_mutex);
      ++m_free;
    }
    m_room.notify_one();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_room;
  int m_free;
};

class Batch {
 public:
  // One page at a time has no helper lanes: their tasks run inline, as
  // they are posted.
  Batch(const std::vector<Job>& jobs, PageSteps& steps, const PagesInMemory& limits,
        host::StatusBoard& board, Report& report, WhiteningLanes* lanes)
      : m_jobs(jobs),
        m_steps(steps),
        m_board(board),
        m_report(report),
        m_limits(limits),
        m_readAhead(static_cast<std::size_t>(limits.pagesAtOnce - 1)),
        m_outputs(jobs.size()),
        m_slots(static_cast<std::size_t>(limits.pagesAtOnce) + 1, limits.pixelBudget),
        m_allowance(std::max(limits.pagesAtOnce - 1, 1)),
        m_readers(static_cast<std::size_t>(limits.pagesAtOnce - 1)),
        m_writers(static_cast<std::size_t>(limits.pagesAtOnce - 1)) {
    // One whitener per reader lane, or the calling thread's alone.
    if (lanes != nullptr && lanes->Count() > 0 && lanes->Count() == m_readers.Count()) {
      m_whiteningLanes = lanes;
    }
  }

  ~Batch() { m_stopping = true; }

  BatchResult Run();

 private:
  void TopUp(std::size_t tickets);
  void PlanNextJob();
  void PostDecode(std::size_t job, int index, int count);
  bool Await(std::future<Decoded>& decoded);
  // False when the batch stops at this page.
  bool WhitenTicket(Ticket& ticket);
  void PostAppend(const Ticket& ticket, DecodedPage page, std::shared_ptr<PageInRoom> slot,
                  PageRecord record);
  void FailJob(std::size_t job, const std::string& message);
  BatchResult Stop(std::size_t job);
  void Announce(bool waitForAll);
  JobOutput& OutputOf(std::size_t job);

  const std::vector<Job>& m_jobs;
  PageSteps& m_steps;
  host::StatusBoard& m_board;
  Report& m_report;
  const PagesInMemory m_limits;
  const std::size_t m_readAhead;
  WhiteningLanes* m_whiteningLanes = nullptr;

  std::vector<std::unique_ptr<JobOutput>> m_outputs;
  std::vector<bool> m_jobFailed = std::vector<bool>(m_jobs.size(), false);
  std::deque<Ticket> m_tickets;
  std::deque<std::future<Announcement>> m_announcements;
  std::size_t m_nextJob = 0;
  int m_nextPage = 0;
  int m_nextPageCount = 0;
  std::size_t m_decodesPosted = 0;
  int m_pagesWhitened = 0;
  // An output whose writing a stop cut short; set by the announcements,
  // on the calling thread.
  std::string m_stoppedOutput;
  std::atomic<bool> m_stopping{false};
  PageRoom m_slots;
  HeldInMemory m_documentsHeld;
  WriteAllowance m_allowance;

  // Last, so that their threads are joined before anything they use goes.
  TaskLanes m_readers;
  TaskLanes m_writers;
};

JobOutput& Batch::OutputOf(std::size_t job) {
  if (!m_outputs[job]) {
    m_outputs[job] = std::make_unique<JobOutput>();
    m_outputs[job]->job = &m_jobs[job];
  }
  return *m_outputs[job];
}

void Batch::PlanNextJob() {
  const Job& job = m_jobs[m_nextJob];
  Ticket failed;
  failed.job = m_nextJob;
  if (m_steps.IsDocument(job)) {
    Ticket document;
    document.job = m_nextJob;
    document.document = true;
    m_tickets.push_back(std::move(document));
    ++m_nextJob;
    return;
  }
  try {
    FilePlan plan;
    if (m_steps.PlanFile(job, plan, failed.problem)) {
      OutputOf(m_nextJob).plan = plan;
      m_nextPageCount = plan.pageCount;
      return;
    }
  } catch (const std::exception& error) {
    failed.problem = PageSteps::FailureText(job, error);
  }
  m_tickets.push_back(std::move(failed));
  ++m_nextJob;
}

void Batch::PostDecode(std::size_t job, int index, int count) {
  Ticket ticket;
  ticket.job = job;
  ticket.index = index;
  ticket.count = count;
  const Job& input = m_jobs[job];
  const PageSteps& steps = m_steps;
  std::atomic<bool>& stopping = m_stopping;
  PageRoom& slots = m_slots;
  const std::size_t lane = m_decodesPosted++;
  WhiteningLanes* lanes = m_whiteningLanes;
  if (lanes != nullptr) lanes->PageBegins();
  ticket.decoded =
      m_readers.Post<Decoded>(lane, [&input, index, count, &steps, &stopping, &slots, lane, lanes] {
        std::unique_ptr<PageInFlight> inFlight;
        if (lanes != nullptr) inFlight = std::make_unique<PageInFlight>(*lanes);
        Decoded decoded;
        if (stopping) return decoded;
        // Known from the page's header before anything is decoded.
        const std::uint64_t bytes = steps.PixelBytes(input, index);
        if (!slots.Enter(lane, bytes, stopping)) return decoded;
        decoded.slot = std::make_shared<PageInRoom>(slots, bytes);
        const Clock::time_point start = Clock::now();
        decoded.page = steps.Decode(input, index);
        if (lanes != nullptr && !stopping) {
          const std::size_t at = lane % lanes->Count();
          lanes->SizeTeamForNow();
          decoded.cancelled = !steps.Whiten(input, index, count, decoded.page, decoded.record,
                                            lanes->Whitener(at), lanes->Board(at));
          decoded.whitened = !decoded.cancelled;
        }
        decoded.seconds = SecondsSince(start);
        return decoded;
      });
  m_tickets.push_back(std::move(ticket));
}

// Plans the files and queues their pages until `tickets` pages are decoded
// or being decoded (on the reader lanes, or already, inline).
void Batch::TopUp(std::size_t tickets) {
  while (m_tickets.size() < tickets && m_nextJob < m_jobs.size()) {
    // Nothing is decoded past a document: it keeps its own images in
    // memory, as many as the batch keeps pages, and pages decoded meanwhile
    // would come on top of them.
    if (!m_tickets.empty() && m_tickets.back().document) return;
    if (m_nextPage == 0) {
      const std::size_t planned = m_nextJob;
      PlanNextJob();
      if (m_nextJob != planned) continue;
    }
    PostDecode(m_nextJob, m_nextPage, m_nextPageCount);
    if (++m_nextPage == m_nextPageCount) {
      m_nextPage = 0;
      ++m_nextJob;
    }
  }
}

bool Batch::Await(std::future<Decoded>& decoded) {
  while (decoded.wait_for(kInterruptPoll) != std::future_status::ready) {
    if (Interrupted()) return false;
  }
  return true;
}

void Batch::FailJob(std::size_t job, const std::string& message) {
  m_jobFailed[job] = true;
  JobOutput* output = m_outputs[job].get();
  if (output == nullptr) {
    m_announcements.push_back(Ready([message](Report& report) { report.FileFailed(message); }));
    return;
  }
  // After the pages already queued for the file, so that a write failure
  // reported there is not followed by a second line.
  m_announcements.push_back(m_writers.Post<Announcement>(job, [output, message]() -> Announcement {
    output->document.reset();
    if (output->failed.exchange(true)) return [](Report&) {};
    return [message](Report& report) { report.FileFailed(message); };
  }));
}

void Batch::PostAppend(const Ticket& ticket, DecodedPage decoded, std::shared_ptr<PageInRoom> slot,
                       PageRecord record) {
  JobOutput* output = &OutputOf(ticket.job);
  const PageSteps& steps = m_steps;
  const bool last = ticket.index + 1 == ticket.count;
  const bool overwrites = m_jobs[ticket.job].overwrites;
  WriteAllowance& allowance = m_allowance;
  std::string* stoppedOutput = &m_stoppedOutput;
  auto page = std::make_shared<DecodedPage>(std::move(decoded));
  m_announcements.push_back(m_writers.Post<Announcement>(
      ticket.job,
      [output, &steps, last, overwrites, &allowance, stoppedOutput, page, slot,
       record]() mutable -> Announcement {
        const Clock::time_point start = Clock::now();
        Announcement announcement = [](Report&) {};
        // Once encoded, the page gives back its pixels, its room and its
        // place among the pages handed to the writers: finishing the file
        // (flushed to disk, then renamed into place) can take long on a
        // slow disk, and the next pages' decoding need not wait for it.
        bool released = false;
        const auto releasePage = [&] {
          if (released) return;
          released = true;
          page->bitmap.reset();
          page->stream.reset();
          slot.reset();
          allowance.Give();
        };
        try {
          if (!output->failed) {
            if (!output->document) output->document = steps.OpenOutput(*output->job, output->plan);
            steps.Encode(*output->document, *page);
            releasePage();
            if (last) steps.Finish(*output->document, Interrupted);
            record.seconds += SecondsSince(start);
            announcement = [record, last, overwrites](Report& report) {
              report.PageDone(record);
              if (last) report.FileDone(overwrites);
            };
          }
        } catch (const std::exception& error) {
          output->document.reset();
          output->failed = true;
          // A write that a stop cut short (a FIFO's reader awaited, a
          // reader of standard output gone) is the stop's to report.
          if (Interrupted()) {
            const std::string name = output->job->output;
            announcement = [stoppedOutput, name](Report&) { *stoppedOutput = name; };
          } else {
            const std::string message = PageSteps::FailureText(*output->job, error);
            announcement = [message](Report& report) { report.FileFailed(message); };
          }
        }
        releasePage();
        return announcement;
      }));
}

bool Batch::WhitenTicket(Ticket& ticket) {
  const Job& job = m_jobs[ticket.job];
  if (!Await(ticket.decoded)) return false;
  Decoded decoded;
  try {
    decoded = ticket.decoded.get();
  } catch (const std::exception& error) {
    FailJob(ticket.job, PageSteps::FailureText(job, error));
    return true;
  }
  if (Interrupted() || decoded.cancelled) return false;
  const Clock::time_point start = Clock::now();
  PageRecord record{};
  bool whitened = false;
  m_board.setBatchPosition(host::BatchPosition{static_cast<int>(ticket.job) + 1,
                                               static_cast<int>(m_jobs.size()), ticket.index + 1,
                                               ticket.count, m_pagesWhitened});
  if (decoded.whitened) {
    m_steps.ShowWhitened(job, ticket.index, ticket.count);
    record = decoded.record;
    whitened = true;
  } else {
    try {
      whitened = m_steps.Whiten(job, ticket.index, ticket.count, decoded.page, record);
    } catch (const std::exception& error) {
      FailJob(ticket.job, PageSteps::FailureText(job, error));
      return true;
    }
  }
  if (!whitened || Interrupted()) return false;
  ++m_pagesWhitened;
  record.seconds = decoded.seconds + SecondsSince(start);
  if (!m_allowance.Take()) return false;
  PostAppend(ticket, std::move(decoded.page), std::move(decoded.slot), record);
  return true;
}

// Runs the announcements that are due, in order; with waitForAll, waits
// for the steps still running.
void Batch::Announce(bool waitForAll) {
  while (!m_announcements.empty()) {
    std::future<Announcement>& front = m_announcements.front();
    if (!waitForAll && front.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      return;
    }
    const Announcement announcement = front.get();
    m_announcements.pop_front();
    announcement(m_report);
  }
}

// Files whose every page is whitened are still finished; the file being
// worked on is dropped, its temporary file removed by its writer lane.
BatchResult Batch::Stop(std::size_t job) {
  m_stopping = true;
  m_board.endLine();
  if (m_outputs[job]) {
    JobOutput* output = m_outputs[job].get();
    m_announcements.push_back(m_writers.Post<Announcement>(job, [output]() -> Announcement {
      output->document.reset();
      output->failed = true;
      return [](Report&) {};
    }));
  }
  Announce(true);
  BatchResult result;
  result.interrupted = true;
  result.stoppedOutput = m_jobs[job].output;
  return result;
}

BatchResult Batch::Run() {
  for (;;) {
    // The page to whiten now, then as many to decode meanwhile as allowed.
    TopUp(std::max<std::size_t>(m_readAhead, 1));
    if (m_tickets.empty()) break;
    Ticket ticket = std::move(m_tickets.front());
    m_tickets.pop_front();
    if (!ticket.document) TopUp(m_readAhead);
    Announce(false);
    if (!ticket.problem.empty()) {
      const std::string problem = ticket.problem;
      m_announcements.push_back(Ready([problem](Report& report) { report.FileFailed(problem); }));
      continue;
    }
    if (ticket.document) {
      // Its lines come after those of the files before it, whose pages
      // are then all written: the document has the memory to itself.
      Announce(true);
      HeldInMemory held;
      const bool done = m_steps.RunDocument(m_jobs[ticket.job], m_limits, m_report, held);
      m_documentsHeld.pages = std::max(m_documentsHeld.pages, held.pages);
      m_documentsHeld.bytes = std::max(m_documentsHeld.bytes, held.bytes);
      if (!done) {
        return Stop(ticket.job);
      }
      continue;
    }
    const bool abandoned =
        m_jobFailed[ticket.job] || (m_outputs[ticket.job] && m_outputs[ticket.job]->failed);
    if (abandoned) continue;
    if (!WhitenTicket(ticket)) return Stop(ticket.job);
    Announce(false);
  }
  Announce(true);
  // A stop that came while the last outputs were written, or while the
  // last lines were printed (their reader gone), is a stop all the same.
  if (Interrupted()) {
    m_board.endLine();
    BatchResult result;
    result.interrupted = true;
    result.stoppedOutput = m_stoppedOutput;
    return result;
  }
  m_board.finishBatch(m_pagesWhitened);
  BatchResult result;
  // Nothing else is in memory while a document is.
  result.mostInMemory.pages = std::max(m_slots.Most().pages, m_documentsHeld.pages);
  result.mostInMemory.bytes = std::max(m_slots.Most().bytes, m_documentsHeld.bytes);
  return result;
}

}  // namespace

BatchResult RunBatch(const std::vector<Job>& jobs, PageSteps& steps, const PagesInMemory& limits,
                     host::StatusBoard& board, Report& report, WhiteningLanes* lanes) {
  const Clock::time_point start = Clock::now();
  BatchResult result;
  {
    Batch batch(jobs, steps, limits, board, report, lanes);
    result = batch.Run();
  }
  result.seconds = SecondsSince(start);
  return result;
}

}  // namespace bkgremoval
}  // namespace nuv
