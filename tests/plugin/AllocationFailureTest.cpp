// Running out of memory in the script functions, and the release of every
// output that is not handed to the script.
//
// This program counts the GlobalAlloc blocks of the process and can refuse
// one, and it can make operator new fail, so that the failure paths run on
// demand: its own GlobalAlloc and GlobalFree take the place of the
// platform's for everything linked into it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "BitmapBuffer.h"
#include "PluginEntry.h"
#include "RegisteredModule.h"
#include "ScriptHost.h"
#include "Win32Kernel.h"

namespace {

std::atomic<int> liveGlobalBlocks{0};
std::atomic<bool> refuseNextGlobalAlloc{false};
std::atomic<bool> refuseOperatorNew{false};

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (refuseNextGlobalAlloc.exchange(false)) return nullptr;
  if ((flags & ~(GMEM_FIXED | GMEM_ZEROINIT)) != 0) return nullptr;
  const SIZE_T size = bytes == 0 ? 1 : bytes;
  void* block = (flags & GMEM_ZEROINIT) != 0 ? std::calloc(1, size) : std::malloc(size);
  if (block != nullptr) ++liveGlobalBlocks;
  return block;
}

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block != nullptr) --liveGlobalBlocks;
  std::free(block);
  return nullptr;
}

// Every plain form of new and delete is replaced, so that memory from one
// of them is never released by a form of another library (the sanitizers
// bring their own).
namespace {

void* Allocate(std::size_t size) {
  if (refuseOperatorNew.load()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  void* memory = Allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

void* operator new(std::size_t size) {
  return AllocateOrThrow(size);
}

void* operator new[](std::size_t size) {
  return AllocateOrThrow(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}

// GCC cannot see through the replacement that these blocks come from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* memory) noexcept {
  std::free(memory);
}

void operator delete[](void* memory) noexcept {
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
  std::free(memory);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using nuv_test::FillUniform;
using nuv_test::ScriptHost;

class AllocationFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nuv_test::RegisterModule(host);
    page = &host.AddBitmap("page", 64, 600, 64, IMAGE_FORMAT_GRAY8);
    FillUniform(*page, 220);
    blocksBefore = liveGlobalBlocks.load();
    bitmapsBefore = BitmapBuffer::LiveInstances();
  }

  void ExpectNothingLeftBehind() {
    host.CollectGarbage();
    EXPECT_EQ(liveGlobalBlocks.load(), blocksBefore);
    EXPECT_EQ(BitmapBuffer::LiveInstances(), bitmapsBefore);
    EXPECT_EQ(page->OpenLocks(), 0);
  }

  ScriptHost host;
  BitmapBuffer* page = nullptr;
  int blocksBefore = 0;
  int bitmapsBefore = 0;
};

TEST_F(AllocationFailureTest, NoBlockForTheOutputFailsWithoutResult) {
  refuseNextGlobalAlloc = true;
  ASSERT_EQ(host.Run("out = BackgroundRemoval(page)"), "");
  EXPECT_FALSE(refuseNextGlobalAlloc.load());
  EXPECT_EQ(host.Statuses(), std::vector<std::string>{"BackgroundRemoval:FAIL"});
  EXPECT_EQ(host.Run("assert(out == nil)"), "");
  ExpectNothingLeftBehind();
}

// The output copies the source's geometry; a geometry whose pixels cannot
// be had, or one the bitmap library refuses, makes its constructor throw.
TEST_F(AllocationFailureTest, OutputBitmapThatCannotBeBuiltFailsAndFreesItsBlock) {
  struct Case {
    const char* what;
    unsigned height, stride;
  };
  const Case cases[] = {{"pixels beyond any memory", 0xFFFFFFFFU, 1U << 16},
                        {"stride shorter than a row", 600, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.ClearStatuses();
    const unsigned height = page->height, stride = page->stride;
    page->height = c.height;
    page->stride = c.stride;
    const std::string error = host.Run("out = BackgroundRemoval(page)");
    page->height = height;
    page->stride = stride;
    ASSERT_EQ(error, "");
    EXPECT_EQ(host.Statuses(), std::vector<std::string>{"BackgroundRemoval:FAIL"});
    EXPECT_EQ(host.Run("assert(out == nil)"), "");
    ExpectNothingLeftBehind();
  }
}

TEST_F(AllocationFailureTest, CancelledRunReleasesItsOutput) {
  host.SignalCancel();
  ASSERT_EQ(host.Run("out = BackgroundRemoval(page, 40)"), "");
  EXPECT_EQ(host.Statuses(), std::vector<std::string>{"BackgroundRemoval:FALSE"});
  ExpectNothingLeftBehind();
}

TEST_F(AllocationFailureTest, DeliveredOutputIsReleasedByTheHostLikeItsOwnBitmaps) {
  ASSERT_EQ(host.Run("out = BackgroundRemoval(page, 40)"), "");
  ASSERT_NE(host.BitmapOf("out"), nullptr);
  EXPECT_EQ(liveGlobalBlocks.load(), blocksBefore + 1);
  EXPECT_EQ(BitmapBuffer::LiveInstances(), bitmapsBefore + 1);
  ASSERT_EQ(host.Run("out = nil"), "");
  ExpectNothingLeftBehind();
}

// The detection's block counters are the one allocation of GetBkgLevel.
// Its row locks go through a lock of the OpenMP runtime, whose start (once
// per process, with whatever tool it loads) allocates too; a first call
// starts it before new is refused.
TEST_F(AllocationFailureTest, DetectionOutOfMemoryFailsAndUnlocksTheRows) {
  ASSERT_EQ(host.Run("GetBkgLevel(page)"), "");
  host.ClearStatuses();
  const std::string chunk = "results = select('#', GetBkgLevel(page))";
  refuseOperatorNew = true;
  const std::string error = host.Run(chunk);
  refuseOperatorNew = false;
  ASSERT_EQ(error, "");
  EXPECT_EQ(host.NumberOf("results"), 0);
  EXPECT_EQ(host.Statuses(), std::vector<std::string>{"GetBkgLevel:FAIL"});
  ExpectNothingLeftBehind();

  host.ClearStatuses();
  ASSERT_EQ(host.Run("level = GetBkgLevel(page)"), "");
  EXPECT_EQ(host.NumberOf("level"), 33);
}

}  // namespace
