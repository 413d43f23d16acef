#include "PixelMemory.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ProcessLock.h"

namespace nuv {
namespace standins {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;

std::size_t RoundUp(std::size_t value, std::size_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

std::size_t MappedLength(std::size_t bytes) {
  return RoundUp(bytes, kSmallPage);
}

// Large blocks handed out and not yet released.
std::atomic<std::size_t> blocksInUse{0};

// Longer than small pages take to fault in 2 MB (about 0.7 ms on the Zen 4
// virtual machine) and far longer than a resident huge page takes (under
// 0.1 ms), but short of one that its host must back anew (3-10 ms).
constexpr std::chrono::steady_clock::duration kSlowHugeFault = std::chrono::milliseconds(1);

enum class PageSize {
  Small,
  Huge,
  // Huge pages faulted in at once while they come resident, small pages
  // from the first that does not on.
  HugeWhileResident,
};

// Writes the block's huge pages in turn, each timed; from the first that
// took longer than small pages would, the rest gets small pages.
void FaultInWhileResident(unsigned char* pixels, std::size_t length) noexcept {
  for (std::size_t at = 0; at < length; at += kHugePage) {
    const auto before = std::chrono::steady_clock::now();
    static_cast<volatile unsigned char*>(pixels)[at] = 0;
    if (std::chrono::steady_clock::now() - before > kSlowHugeFault) {
      const std::size_t rest = at + kHugePage;
      if (rest < length) madvise(pixels + rest, length - rest, MADV_NOHUGEPAGE);
      return;
    }
  }
}

// A fresh bitmap is normally written whole right away, by the workers of a
// parallel loop.  Anonymous pages cost nothing until that first write, and
// huge ones take one fault per 2 MB instead of one per 4 KB, which on a
// large page is most of the time a conversion into a new bitmap takes, when
// the memory behind them is resident.  A virtual machine whose host takes
// back what the guest leaves free backs a huge page free for more than a
// few seconds anew on its first write: on the Zen 4 machine 3-6 ms a huge
// page, against 0.07 ms for a recently freed one and about 0.7 ms for the
// same 2 MB in small pages.  Recently freed huge pages are few (20-36 right
// after another process exits, the first of a block nearly always), and a
// batch of 40 A4 colour pages on 15 cores, mapping 16 blocks at its start,
// spent 0.8 s of its 2.8 s of CPU time clearing huge pages (0.15 s with
// small pages).  So only the blocks of one page (kHugeBlocksInUse) get huge
// pages; where more are in use at once, a fresh one gets small pages.  The
// first block in use, a page that its decoder writes row after row, is
// faulted in here while its huge pages come resident (its writer would
// take the same faults in the same order), and gets small pages from the
// first that does not: a 600 dpi colour JPEG page took 0.35 s on huge pages
// after 3 s idle, against 0.19 s on small ones and 0.17 s on resident huge
// ones.  The second, often an output that a team writes, keeps its faults
// spread over the team.
unsigned char* MapZeroedPixels(std::size_t length, PageSize pages) noexcept {
  const std::size_t reserved = length + kHugePage;
  void* mapping =
      mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  // Trim to a block that starts on a huge-page boundary.
  const auto start = reinterpret_cast<std::uintptr_t>(mapping);
  const std::uintptr_t aligned = RoundUp(start, kHugePage);
  if (aligned > start) munmap(mapping, aligned - start);
  const std::uintptr_t end = aligned + length;
  const std::uintptr_t reservedEnd = start + reserved;
  if (reservedEnd > end) munmap(reinterpret_cast<void*>(end), reservedEnd - end);
  auto* pixels = reinterpret_cast<unsigned char*>(aligned);
  // Only advice: the block works whatever pages it gets.  Small pages are
  // asked for outright, so that a system whose default is huge pages keeps
  // to the choice made here.
  if (pages == PageSize::Small) {
    madvise(pixels, length, MADV_NOHUGEPAGE);
    return pixels;
  }
  madvise(pixels, length, MADV_HUGEPAGE);
  if (pages == PageSize::HugeWhileResident) FaultInWhileResident(pixels, length);
  return pixels;
}

struct Mapping {
  unsigned char* start;
  std::size_t length;
};

// Mappings taken out of the cache, to be unmapped once its lock is let go:
// unmapping a page-sized block takes milliseconds that no other thread
// needs to wait for.
struct Evicted {
  Mapping mappings[kMaxCachedBlocks + 1];
  std::size_t count;
};

void Unmap(const Evicted& evicted) noexcept {
  for (std::size_t i = 0; i < evicted.count; ++i) {
    munmap(evicted.mappings[i].start, evicted.mappings[i].length);
  }
}

// Guards the cache, also across fork.
pthread_mutex_t cacheLock = PTHREAD_MUTEX_INITIALIZER;
using CacheGuard = ProcessLockGuard<cacheLock>;
const int forkHandlers = CacheGuard::HoldAcrossFork();

// Released mappings, the oldest first; guarded by cacheLock.
struct MappingCache {
  Mapping kept[kMaxCachedBlocks];
  std::size_t count;
  std::size_t bytes;
};
MappingCache cache;

void RemoveKept(std::size_t index) noexcept {
  cache.bytes -= cache.kept[index].length;
  for (std::size_t i = index + 1; i < cache.count; ++i) cache.kept[i - 1] = cache.kept[i];
  --cache.count;
}

bool RoomFor(std::size_t length) noexcept {
  return cache.count < kMaxCachedBlocks && cache.bytes + length <= kMaxCachedBytes;
}

Evicted Keep(const Mapping& mapping) noexcept {
  Evicted evicted{};
  if (mapping.length > kMaxCachedBytes) {
    evicted.mappings[evicted.count++] = mapping;
    return evicted;
  }
  const CacheGuard guard;
  while (!RoomFor(mapping.length)) {
    evicted.mappings[evicted.count++] = cache.kept[0];
    RemoveKept(0);
  }
  cache.kept[cache.count++] = mapping;
  cache.bytes += mapping.length;
  return evicted;
}

// The most recently released mapping of that length: the likeliest to be
// still resident.
unsigned char* TakeCached(std::size_t length) noexcept {
  const CacheGuard guard;
  for (std::size_t i = cache.count; i-- > 0;) {
    if (cache.kept[i].length != length) continue;
    unsigned char* start = cache.kept[i].start;
    RemoveKept(i);
    return start;
  }
  return nullptr;
}

Evicted TakeAll() noexcept {
  Evicted evicted{};
  const CacheGuard guard;
  while (cache.count > 0) {
    evicted.mappings[evicted.count++] = cache.kept[0];
    RemoveKept(0);
  }
  return evicted;
}

// Cached blocks must not be why a mapping fails: they are given back and
// the mapping tried once more.
unsigned char* MapZeroedPixelsOrEmptyCache(std::size_t length, PageSize pages) noexcept {
  unsigned char* pixels = MapZeroedPixels(length, pages);
  if (pixels != nullptr || CachedPixels().blocks == 0) return pixels;
  ReleaseCachedPixels();
  return MapZeroedPixels(length, pages);
}

}  // namespace

PixelBlock AllocatePixels(std::size_t bytes, bool zeroFilled) noexcept {
  // Heap blocks come zeroed whichever was asked: zeroing a few megabytes
  // at most is cheap next to the faults a large fresh mapping takes.
  if (bytes < kMappedFrom) {
    return {static_cast<unsigned char*>(std::calloc(bytes == 0 ? 1 : bytes, 1)), true};
  }
  const std::size_t length = MappedLength(bytes);
  // A request for zeros takes a kept block too, and clears it: that costs
  // what the kernel's clearing of a fresh mapping costs, without the faults,
  // and leaves the released block in use instead of unmapped (an unmap
  // interrupts every core the process runs on, to flush its mappings).
  const std::size_t othersInUse = blocksInUse.fetch_add(1);
  unsigned char* recycled = TakeCached(length);
  if (recycled != nullptr) {
    if (zeroFilled) std::memset(recycled, 0, length);
    return {recycled, zeroFilled};
  }
  const PageSize pages = othersInUse == 0                 ? PageSize::HugeWhileResident
                         : othersInUse < kHugeBlocksInUse ? PageSize::Huge
                                                          : PageSize::Small;
  unsigned char* pixels = MapZeroedPixelsOrEmptyCache(length, pages);
  if (pixels == nullptr) blocksInUse.fetch_sub(1);
  return {pixels, true};
}

void FreePixels(unsigned char* pixels, std::size_t bytes) noexcept {
  if (pixels == nullptr) return;
  if (bytes < kMappedFrom) {
    std::free(pixels);
    return;
  }
  // Kept as it is, without MADV_FREE: writing such a block again costs no
  // faults, but the advice itself took about 0.9 ms on a 104 MB block of
  // huge pages (60% of an munmap) on every release.  The cache is bounded,
  // and ReleaseCachedPixels gives the memory back.
  blocksInUse.fetch_sub(1);
  Unmap(Keep({pixels, MappedLength(bytes)}));
}

void ReleaseCachedPixels() noexcept {
  Unmap(TakeAll());
}

CachedPixelsSummary CachedPixels() noexcept {
  const CacheGuard guard;
  return {cache.count, cache.bytes};
}

}  // namespace standins
}  // namespace nuv
