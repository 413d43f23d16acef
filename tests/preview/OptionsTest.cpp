// The command line of bkgremoval-preview.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "Options.h"

namespace nuv {
namespace preview {
namespace {

// Runs command lines through ParseOptions and checks the options or the error that come out. Parse
// puts the program name in front of the words, as main would receive it, and keeps the strings in
// a vector of its own. The pointers in argv lead into that vector, so they are taken after its
// last insertion and hold only until Parse returns.
bool Parse(std::initializer_list<const char*> words, Options& options, std::string& error) {
  std::vector<std::string> storage{"bkgremoval-preview"};
  storage.insert(storage.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (std::string& word : storage) argv.push_back(word.data());
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(PreviewOptions, DefaultsListenOnThisMachineOnAFreePort) {
  Options options;
  std::string error;
  ASSERT_TRUE(Parse({}, options, error)) << error;
  EXPECT_EQ(options.host, "127.0.0.1");
  EXPECT_EQ(options.port, 0);
  EXPECT_EQ(options.uploadLimit, 100'000'000u);
  EXPECT_TRUE(options.files.empty());
}

TEST(PreviewOptions, TakesValuesInBothSpellingsAndFilesAnywhere) {
  Options options;
  std::string error;
  // Both limits are given in millions: 0.5 becomes 500,000 bytes and 50 becomes 50,000,000 pixels.
  // After the bare -- even a word with leading dashes is a file, and files keep their order.
  ASSERT_TRUE(Parse({"a.png", "--port", "8080", "--upload-limit=0.5", "--host=::1", "b.tif",
                     "--pixel-limit", "50", "--", "--odd.png"},
                    options, error))
      << error;
  EXPECT_EQ(options.port, 8080);
  EXPECT_EQ(options.uploadLimit, 500'000u);
  EXPECT_EQ(options.host, "::1");
  EXPECT_EQ(options.pixelLimit, 50'000'000u);
  EXPECT_EQ(options.files, (std::vector<std::string>{"a.png", "b.tif", "--odd.png"}));
}

TEST(PreviewOptions, RefusesBadValuesWithAReason) {
  // Port 65536 is one past the 16-bit range, 80x is a number with a tail, and --host= has an empty
  // value rather than none.
  const struct {
    std::initializer_list<const char*> words;
    const char* reason;
  } cases[] = {
      {{"--port", "65536"}, "--port takes"},
      {{"--port", "-1"}, "--port takes"},
      {{"--port", "80x"}, "--port takes"},
      {{"--port"}, "--port needs a value"},
      {{"--upload-limit", "0"}, "--upload-limit takes"},
      {{"--upload-limit", "-3"}, "--upload-limit takes"},
      {{"--upload-limit", "ten"}, "--upload-limit takes"},
      {{"--pixel-limit", "inf"}, "--pixel-limit takes"},
      {{"--host="}, "--host needs"},
      {{"--verbose"}, "unknown option --verbose"},
  };
  for (const auto& c : cases) {
    Options options;
    std::string error;
    // The failure message prints the first word, so a case needs at least one.
    EXPECT_FALSE(Parse(c.words, options, error)) << *c.words.begin();
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace preview
}  // namespace nuv
