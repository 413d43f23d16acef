// Texts the preview composes: shell words, download names, JSON strings.
#include <gtest/gtest.h>

#include <string>

#include "AnswerText.h"
#include "PreviewDocument.h"

namespace nuv {
namespace preview {
namespace {

// A name that starts with a dash gets ./ in front, since the shell strips quotes before the
// command sees its arguments and the name would still read as an option. Inside single quotes a
// quote cannot be escaped, so the one in it's.png closes them, follows as \' and opens them again.
// An empty word needs '' to remain an argument at all.
TEST(ShellQuoted, QuotesOnlyWhatAShellWouldReadDifferently) {
  const struct {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"scan.png", "scan.png"},
      {"/data/in/page_01.tif", "/data/in/page_01.tif"},
      {"my scan.png", "'my scan.png'"},
      {"it's.png", "'it'\\''s.png'"},
      {"$HOME.png", "'$HOME.png'"},
      {"a;rm -rf b", "'a;rm -rf b'"},
      {"-o.png", "./-o.png"},
      {"-x y.png", "'./-x y.png'"},
      {"", "''"},
      {"Seite ü.png", "'Seite ü.png'"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShellQuoted(c.word), c.quoted) << c.word;
}

// The stem ends at the last dot, so book.page.tif keeps book.page, but a leading dot starts no
// extension. Folders are dropped, and an extension that fits the format keeps its capitals.
TEST(ResultName, KeepsTheStemAndAnExtensionOfTheSameFormat) {
  const struct {
    const char* name;
    imageio::FileFormat format;
    const char* result;
  } cases[] = {
      {"scan.JPG", imageio::FileFormat::Jpeg, "scan-whitened.JPG"},
      {"book.page.tif", imageio::FileFormat::Tiff, "book.page-whitened.tif"},
      {"photo.png", imageio::FileFormat::Jpeg, "photo-whitened.jpeg"},  // misnamed file
      {"upload", imageio::FileFormat::Png, "upload-whitened.png"},
      {".hidden", imageio::FileFormat::Png, ".hidden-whitened.png"},
      {"dir/scan.pgm", imageio::FileFormat::Pnm, "scan-whitened.pgm"},
  };
  for (const auto& c : cases) EXPECT_EQ(ResultName(c.name, c.format), c.result) << c.name;
}

TEST(JsonString, EscapesWhatJsonRequiresAndRepairsBrokenUtf8) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"line\nbreak\t\x01", "\"line\\u000abreak\\u0009\\u0001\""},
      {"Seite ü €", "\"Seite ü €\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xE2\x82", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
  EXPECT_EQ(JsonError("no"), "{\"error\":\"no\"}");
}

}  // namespace
}  // namespace preview
}  // namespace nuv
