// Pages whitened side by side share the cores: each call's team is the
// cores over the pages in flight, never none; and lanes that cannot be
// opened leave none behind, so that the batch whitens on its own thread.
#include <gtest/gtest.h>

#include <string>

#include "WhiteningLanes.h"

namespace nuv {
namespace bkgremoval {
namespace {

TEST(WhiteningLanes, TeamsShareTheCoresAmongThePagesInFlight) {
  struct Case {
    unsigned cores;
    int pagesInFlight;
    int team;
  };
  for (const Case& c :
       {Case{15, 1, 15}, Case{15, 0, 15}, Case{15, 4, 3}, Case{15, 14, 1}, Case{15, 40, 1},
        Case{2, 3, 1}, Case{8, 2, 4}, Case{1, 1, 1}, Case{0, 1, 1}}) {
    EXPECT_EQ(TeamPerPage(c.cores, c.pagesInFlight), c.team)
        << c.cores << " cores, " << c.pagesInFlight << " pages in flight";
  }
}

TEST(WhiteningLanes, NoneAreLeftWhenTheModuleCannotBeLoaded) {
  host::EngineOptions engine;
  engine.plugin.path = "/nonexistent/libnuv_BkgRemoval.so.1";
  engine.plugin.silenceAnnouncement = true;
  WhiteningLanes lanes;
  std::string error;
  EXPECT_FALSE(lanes.Open(engine, host::ProgressStyle::None, 3, 4, error));
  EXPECT_EQ(lanes.Count(), 0U);
  EXPECT_NE(error.find("/nonexistent/libnuv_BkgRemoval.so.1"), std::string::npos) << error;
}

}  // namespace
}  // namespace bkgremoval
}  // namespace nuv
