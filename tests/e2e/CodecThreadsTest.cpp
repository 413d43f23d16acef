// The codec threads: every piece of a call runs once, calls from several
// pages at once share the threads without waiting on each other, and a
// piece's failure comes out of its call once every piece has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "CodecThreads.h"

namespace nuv {
namespace e2e {
namespace {

using imageio::RunInParallel;

TEST(CodecThreads, EveryPieceRunsOnceWhenPagesShareTheThreads) {
  constexpr std::size_t kPieces = 997;
  constexpr std::size_t kPages = 6;
  std::vector<std::vector<std::atomic<int>>> runs(kPages);
  for (auto& page : runs) page = std::vector<std::atomic<int>>(kPieces);
  std::vector<std::thread> pages;
  for (std::size_t page = 0; page < kPages; ++page) {
    pages.emplace_back([&runs, page] {
      for (int round = 0; round < 20; ++round) {
        RunInParallel(kPieces, [&runs, page](std::size_t i) { ++runs[page][i]; });
      }
    });
  }
  for (std::thread& page : pages) page.join();
  for (std::size_t page = 0; page < kPages; ++page) {
    for (std::size_t i = 0; i < kPieces; ++i) {
      ASSERT_EQ(runs[page][i].load(), 20) << "page " << page << " piece " << i;
    }
  }
}

TEST(CodecThreads, AFailureComesOutOnceEveryPieceHasEnded) {
  std::atomic<int> running{0};
  std::atomic<int> ranAfterReturn{0};
  std::atomic<bool> returned{false};
  try {
    RunInParallel(400, [&](std::size_t i) {
      ++running;
      if (returned) ++ranAfterReturn;
      if (i % 37 == 5) throw std::runtime_error("piece " + std::to_string(i));
      std::this_thread::yield();
      --running;
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    returned = true;
    EXPECT_EQ(std::string(error.what()).rfind("piece ", 0), 0U);
  }
  // Pieces that threw never counted down; every other one had ended.
  EXPECT_EQ(ranAfterReturn.load(), 0);
  const int thrown = running.load();
  EXPECT_GE(thrown, 1);
  EXPECT_LE(thrown, 11);
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
