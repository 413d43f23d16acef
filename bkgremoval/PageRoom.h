// The room a batch's pages take in memory, from the start of their
// decoding to the end of their encoding (BatchDriver.h).
#ifndef NUV_BKGREMOVAL_TOOL_PAGEROOM_H
#define NUV_BKGREMOVAL_TOOL_PAGEROOM_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "PagesAtOnce.h"

namespace nuv {
namespace bkgremoval {

// At most `mostPages` pages of the batch at once, and their pixels within
// `budget` bytes beside all that the process holds (the other batches
// running in it, the documents' images); a page that would be alone in the
// process comes in however large, or it could never be done.  Pages come
// in in their order (sequence 0, 1, ...), each after the one before it, so
// that a later page decoded on another lane can never take the room that
// the page the calling thread awaits needs (every page before that one is
// with the writers, which let it go without the calling thread).
// Thread-safe.
class PageRoom {
 public:
  PageRoom(std::size_t mostPages, std::uint64_t budget);

  // Waits until page `sequence`, whose pixels take `bytes`, may come in;
  // false when `stopping` was set first (the page did not come in).
  bool Enter(std::size_t sequence, std::uint64_t bytes, const std::atomic<bool>& stopping);
  // A page that came in with `bytes` lets its room go.
  void Leave(std::uint64_t bytes);

  // The most pages, and the most bytes, of this batch that were in at once
  // so far.
  HeldInMemory Most() const;

 private:
  const std::size_t m_mostPages;
  const std::uint64_t m_budget;
  std::size_t m_nextSequence = 0;
  HeldInMemory m_held;
  HeldInMemory m_most;
};

// For work that admits its own images (a document's pipeline, on one
// thread): counts `bytes` among what the process holds when they fit
// within `budget` beside it, or when nothing is held; otherwise false at
// once, or with `wait` (for a caller that holds nothing of its own, and so
// cannot free room itself) once they fit, false only when `stopRequested`
// says so first.
bool ReserveProcessPixels(std::uint64_t bytes, std::uint64_t budget, bool wait,
                          const std::function<bool()>& stopRequested);
void ReleaseProcessPixels(std::uint64_t bytes);

// The bytes of pixels the process holds now, which the memory available
// does not count as free though they are the batches' own.
std::uint64_t ProcessPixelBytes();

// Lets a page's room go when the last holder of its pixels lets them go,
// on whatever thread that is.
class PageInRoom {
 public:
  PageInRoom(PageRoom& room, std::uint64_t bytes) : m_room(room), m_bytes(bytes) {}
  ~PageInRoom() { m_room.Leave(m_bytes); }
  PageInRoom(const PageInRoom&) = delete;
  PageInRoom& operator=(const PageInRoom&) = delete;

 private:
  PageRoom& m_room;
  const std::uint64_t m_bytes;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PAGEROOM_H
