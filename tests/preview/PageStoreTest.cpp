// The capped store of opened pages.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "PageStore.h"

namespace nuv {
namespace preview {
namespace {

// Checks how PageStore evicts pages once it is full, using documents that carry nothing but a
// name. Adding a page returns the id under which find gives it back as a shared pointer, or null
// once it has been dropped. A successful find also counts as use, so the order of lookups decides
// which page goes next.
std::shared_ptr<const PreviewDocument> Named(const std::string& name) {
  auto document = std::make_shared<PreviewDocument>();
  document->name = name;
  return document;
}

TEST(PageStore, KeepsTheMostRecentlyUsedPagesOnly) {
  PageStore store(3);
  const std::string a = store.add(Named("a"));
  const std::string b = store.add(Named("b"));
  const std::string c = store.add(Named("c"));
  ASSERT_NE(store.find(a), nullptr);  // a is now the most recently used
  // The oldest by use is now b, not a, so b makes room for d.
  const std::string d = store.add(Named("d"));
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(store.find(b), nullptr);
  for (const auto& [id, name] : {std::pair{a, "a"}, std::pair{c, "c"}, std::pair{d, "d"}}) {
    const auto found = store.find(id);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, name);
  }
}

TEST(PageStore, NeverReusesAnId) {
  PageStore store(1);
  const std::string first = store.add(Named("first"));
  const std::string second = store.add(Named("second"));
  EXPECT_NE(first, second);
  EXPECT_EQ(store.find(first), nullptr);
  EXPECT_EQ(store.find("no such id"), nullptr);
}

TEST(PageStore, ADroppedPageLivesOnForWhoeverStillUsesIt) {
  PageStore store(1);
  // This pointer shares ownership, so the document outlives its eviction by the next add.
  const auto held = store.find(store.add(Named("held")));
  store.add(Named("newer"));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->name, "held");
}

}  // namespace
}  // namespace preview
}  // namespace nuv
