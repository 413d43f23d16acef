// Hostile files given to both programs, bkgremoval and imageengine (through
// a script that whitens every page).  Each file is whitened correctly or
// refused with a message that names it and says why; a program never
// crashes, never hangs, and never leaves a partial or temporary output.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "CraftedImages.h"
#include "HostileFiles.h"
#include "ImageIO.h"
#include "PageChecks.h"
#include "ProgramRun.h"

namespace hostile {
namespace {

// Passed to bkgremoval on its command line, but not to the script. The script has to whiten with
// the same strength, or its results differ from the expected pages.
constexpr int kStrength = 40;
constexpr std::chrono::seconds kDeadline(120);

enum class Program { kBkgRemoval, kImageEngine };

struct Case {
  Program program;
  // Index into Files().
  std::size_t file;
};

const std::vector<HostileFile>& Files() {
  return HostileFiles(NUV_SAMPLES_DIR);
}

// The script takes only the input and the output, in that order; bkgremoval is told its background
// mode and strength as well.
std::vector<std::string> Command(Program program, const std::string& input,
                                 const std::string& output) {
  if (program == Program::kBkgRemoval) {
    return {NUV_BKGREMOVAL_PROGRAM,    "-q", "--background", "global", "-s",
            std::to_string(kStrength), "-o", output,         input};
  }
  return {NUV_IMAGEENGINE_PROGRAM, HOSTILE_WHITEN_SCRIPT, input, output};
}

std::string Describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.exitStatus) + ", signal " + std::to_string(run.signal) +
         (run.timedOut ? ", timed out" : "") + "\nstderr:\n" + run.err;
}

// Each test gets its own scratch folder, with the input, an intact copy to compare with and an
// output folder. SetUp must have read the intact pages before the checks run, since they supply
// the expected pages and decide the output's file type.
class HostileInput : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    const HostileFile& file = Files()[GetParam().file];
    // Written under its own name, because a misleading extension is part of some cases.
    m_input = m_scratch / file.name;
    ASSERT_TRUE(nuv::crafted::WriteFile(m_input, file.bytes));
    const std::string intact = m_scratch / "intact";
    ASSERT_TRUE(nuv::crafted::WriteFile(intact, file.intact.empty() ? file.bytes : file.intact));
    // A file that must be refused has no pages to compare with. The list then stays empty and the
    // output is named as a PNG.
    if (file.verdict != Verdict::kRefused) m_intactPages = ReadAllPages(intact);
    // A folder apart from the input and the intact copy, so that whatever is found in it was left
    // by the program.
    std::filesystem::create_directory(m_scratch / "out");
    // A lossless output that holds as many pages as the input.
    m_output = m_scratch / (m_intactPages.size() > 1 ? "out/result.tif" : "out/result.png");
  }

  void ExpectWhitened(const ProgramRun& run) {
    ASSERT_EQ(run.exitStatus, 0) << Describe(run);
    // The folder must hold the result and nothing else, so a temporary file left beside a correct
    // page also fails.
    EXPECT_EQ(FolderEntries(m_scratch / "out"),
              std::vector<std::string>{m_output.substr(m_output.rfind('/') + 1)});
    const std::vector<nuv::imageio::Page> written = ReadAllPages(m_output);
    // Has to stop here on a mismatch, because the loop uses the same index for both lists.
    ASSERT_EQ(written.size(), m_intactPages.size());
    for (std::size_t i = 0; i < written.size(); ++i) {
      const nuv::imageio::Page expected = Whitened(m_intactPages[i], kStrength);
      EXPECT_EQ(written[i].width, expected.width) << "page " << i + 1;
      EXPECT_EQ(written[i].height, expected.height) << "page " << i + 1;
      EXPECT_EQ(written[i].format, expected.format) << "page " << i + 1;
      // Compared inside EXPECT_TRUE so that a failure does not print the pixels of both pages.
      EXPECT_TRUE(written[i].pixels == expected.pixels)
          << "page " << i + 1 << " differs from the intact page whitened";
    }
  }

  // A refusal is exit status 1 exactly, with the input's path and the reason on stderr and an
  // empty output folder.
  void ExpectRefused(const ProgramRun& run, const std::string& reason) {
    EXPECT_EQ(run.exitStatus, 1) << Describe(run);
    EXPECT_NE(run.err.find(m_input), std::string::npos) << "the file is not named:\n" << run.err;
    EXPECT_NE(run.err.find(reason), std::string::npos) << "no \"" << reason << "\" in:\n"
                                                       << run.err;
    EXPECT_EQ(FolderEntries(m_scratch / "out"), std::vector<std::string>{})
        << "a refused file left output behind";
  }

  ScratchFolder m_scratch;
  std::string m_input;
  std::string m_output;
  std::vector<nuv::imageio::Page> m_intactPages;
};

TEST_P(HostileInput, IsWhitenedOrRefusedCleanly) {
  const HostileFile& file = Files()[GetParam().file];
  const ProgramRun run = RunProgram(Command(GetParam().program, m_input, m_output), kDeadline);
  // Time and signal are checked before the verdict, so that a hang or a crash is reported as such
  // and not as a wrong exit status.
  ASSERT_FALSE(run.timedOut) << "no end within " << kDeadline.count() << " s";
  ASSERT_EQ(run.signal, 0) << Describe(run);
  switch (file.verdict) {
    case Verdict::kWhitened:
      ExpectWhitened(run);
      break;
    case Verdict::kRefused:
      RecordProperty("outcome", "refused: " + run.err);
      ExpectRefused(run, file.reason);
      break;
    case Verdict::kWhitenedOrRefused:
      RecordProperty("outcome", run.exitStatus == 0 ? "whitened" : "refused: " + run.err);
      // Status 0 claims success, so the pages must equal those of the intact file. Any other
      // status is held to the rules of a refusal, where only 1 passes.
      if (run.exitStatus == 0) {
        ExpectWhitened(run);
      } else {
        ExpectRefused(run, file.reason);
      }
      break;
  }
}

// Every file is paired with both programs, so a file added to the list is tested twice without a
// change here.
std::vector<Case> AllCases() {
  std::vector<Case> cases;
  for (const Program program : {Program::kBkgRemoval, Program::kImageEngine}) {
    for (std::size_t i = 0; i < Files().size(); ++i) cases.push_back({program, i});
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& which) {
  std::string name = which.param.program == Program::kBkgRemoval ? "bkgremoval_" : "imageengine_";
  for (const char c : Files()[which.param.file].name) {
    // The cast is needed because isalnum is undefined for negative char values.
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, HostileInput, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace hostile
