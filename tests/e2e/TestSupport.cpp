/*
 * Runs programs as child processes with their output collected through pipes, and computes with
 * the linked engine the pages those programs ought to write. A child is forked with its output and
 * error on two pipes; one polling step reads whatever is ready into a stored result, and the
 * waiting calls repeat that step until text appears, the pipe fills or both streams end. Finishing
 * reaps the child, which turns the collected text, exit status and peak memory into the result.
 * The remaining helpers write test files, poll a child's cancel event by process id, and compare
 * pages byte by byte.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ImageBkgRemoval.h"
#include "LocalBkgRemoval.h"
#include "Win32Kernel.h"

namespace nuv {
namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Does a single read, so it blocks unless poll has reported the descriptor ready. End of file and
// errors other than an interrupted read clear `open`; an interrupted read leaves it set and the
// caller simply polls again.
void Append(int descriptor, std::string& text, bool& open) {
  char buffer[65536];
  const ssize_t got = read(descriptor, buffer, sizeof buffer);
  if (got > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  } else if (got == 0 || errno != EINTR) {
    open = false;
  }
}

// Bits per pixel, not per channel, as the engines' calls take them; a format other than Rgb24
// counts as 8.
unsigned BitsOf(const imageio::Page& page) {
  return page.format == imageio::PixelFormat::Rgb24 ? 24U : 8U;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const std::string& input) {
  int out[2];
  int err[2];
  // Close-on-exec keeps the pipe ends out of the executed program. The copies that dup2 makes do
  // not inherit the flag, so the child's standard output and error stay open across execv.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<char*> words;
  // The pointers refer into argv's strings, which outlive the execv call; the null added next ends
  // the list as execv requires.
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  m_pid = fork();
  if (m_pid < 0) throw std::runtime_error("fork");
  if (m_pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    const int in = open(input.c_str(), O_RDONLY);
    if (in >= 0) dup2(in, STDIN_FILENO);
    // No PATH search takes place, so argv[0] must be a path to the program.
    execv(words[0], words.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which would otherwise run or be flushed twice; 127 is the status a shell
    // gives for a command not found.
    _exit(127);
  }
  // The parent must drop its own writing ends, or the pipes would never report end of file after
  // the child exits.
  close(out[1]);
  close(err[1]);
  m_out = out[0];
  m_err = err[0];
}

// The process id is still positive only if Finish has not reaped the child, as when an assertion
// ends a test early; the child is then killed and reaped so that no process outlives the test.
RunningProgram::~RunningProgram() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_out >= 0) close(m_out);
  if (m_err >= 0) close(m_err);
}

// Waits for up to timeoutMs and takes at most one read from each ready stream. False means only
// that no stream is left to watch; a timeout or interrupted poll gives true, so callers keep their
// own deadlines.
bool RunningProgram::Pump(int timeoutMs) {
  pollfd watched[2];
  nfds_t count = 0;
  if (m_out >= 0 && !m_outputStalled) watched[count++] = {m_out, POLLIN, 0};
  if (m_err >= 0) watched[count++] = {m_err, POLLIN, 0};
  if (count == 0) return false;
  if (poll(watched, count, timeoutMs) <= 0) return true;
  for (nfds_t i = 0; i < count; ++i) {
    // A hang-up counts as ready too: the reads go on returning what is still queued, and only the
    // final empty read closes the stream.
    if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    const bool isOut = watched[i].fd == m_out;
    bool open = true;
    Append(watched[i].fd, isOut ? m_result.out : m_result.err, open);
    if (!open) {
      close(watched[i].fd);
      (isOut ? m_out : m_err) = -1;
    }
  }
  return true;
}

bool RunningProgram::WaitForText(bool inStderr, const std::string& text,
                                 std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    // The whole text is searched each time, so a match split between two reads is found, as is one
    // that arrived before this call.
    const std::string& seen = inStderr ? m_result.err : m_result.out;
    if (seen.find(text) != std::string::npos) return true;
    if (!Pump(100)) return false;
  }
  return false;
}

void RunningProgram::Signal(int number) const {
  kill(m_pid, number);
}

void RunningProgram::CloseOutput() {
  if (m_out >= 0) close(m_out);
  m_out = -1;
}

bool RunningProgram::StallOutput(std::chrono::seconds limit) {
  // Set before the first Pump, which would otherwise drain the very pipe that has to fill up.
  m_outputStalled = true;
  const int capacity = fcntl(m_out, F_GETPIPE_SZ);
  const auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int queued = 0;
    // FIONREAD gives the bytes written but not yet read, compared here with the pipe's capacity.
    if (capacity > 0 && ioctl(m_out, FIONREAD, &queued) == 0 && queued >= capacity) return true;
    if (!Pump(20)) return false;
  }
  return false;
}

ProgramResult RunningProgram::Finish(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (Pump(100)) {
    // The loop goes on after the kill, since the pipes may still hold output; it ends when the
    // streams close.
    if (Clock::now() >= deadline) kill(m_pid, SIGKILL);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 rather than waitpid, because it also reports this one child's resource usage; on Linux
  // ru_maxrss is in KiB.
  wait4(m_pid, &status, 0, &usage);
  // Marks the child as reaped, so the destructor does not signal an id that the system may have
  // given to another process.
  m_pid = -1;
  m_result.peakKiB = usage.ru_maxrss;
  m_result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m_result;
}

ProgramResult RunProgramWithInput(const std::vector<std::string>& argv, const std::string& input) {
  RunningProgram program(argv, input);
  return program.Finish(std::chrono::seconds(120));
}

BudgetedRun RunWithPixelBudget(std::uint64_t budget, const std::vector<std::string>& words) {
  // env sets the variable for this command alone and then becomes the command, so the status and
  // peak memory are the command's own.
  std::vector<std::string> command = {
      "/usr/bin/env", "NUV_BKGREMOVAL_PIXEL_BUDGET=" + std::to_string(budget), kWhitener};
  command.insert(command.end(), words.begin(), words.end());
  BudgetedRun run;
  run.result = RunProgram(command);
  const std::size_t at = run.result.err.find("pixel budget ");
  HeldAtOnce held;
  // The budget is read with %*u, which sscanf does not count, so a full match returns 2. Anything
  // less leaves run.held empty.
  if (at != std::string::npos &&
      std::sscanf(run.result.err.c_str() + at,
                  "pixel budget %*u bytes: at most %lu pages, %llu bytes", &held.pages,
                  &held.bytes) == 2) {
    run.held = held;
  }
  return run;
}

std::vector<BudgetCase> BudgetCases(std::uint64_t unitBytes) {
  // With units of 1000 bytes the budgets are 2500, which lets in 2 pages, and 500, which is less
  // than one page and still lets in 1.
  return {{"two and a half pages", unitBytes * 5 / 2, 2}, {"half a page", unitBytes / 2, 1}};
}

void ExpectHeldWithin(const BudgetedRun& run, const BudgetCase& c, std::uint64_t unitBytes) {
  ASSERT_EQ(run.result.exitStatus, 0) << run.result.err;
  // Needed before run.held is dereferenced. A failed ASSERT returns from this helper only; the
  // calling test goes on.
  ASSERT_TRUE(run.held) << run.result.err;
  EXPECT_GE(run.held->pages, 1UL);
  EXPECT_LE(run.held->pages, c.most);
  // For the half-page case with 1000-byte units the bound is max(500, 1000) = 1000, the one page
  // that passes alone.
  EXPECT_LE(run.held->bytes, std::max(c.budget, unitBytes));
}

ProgramResult RunProgram(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  RunningProgram program(argv);
  return program.Finish(limit);
}

bool CancelEventLeft(pid_t pid) {
  const std::string name = "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(pid);
  const HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
  if (event == nullptr) return false;
  CloseHandle(event);
  // Created under its name and closed, a left event goes, so that the test
  // leaves nothing behind either.
  const HANDLE own = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  if (own != nullptr) CloseHandle(own);
  return true;
}

bool WaitForCancelRequest(pid_t pid, std::chrono::seconds limit) {
  const std::string name = "Local\\IMAGEENG_CANCELED_EVENT_" + std::to_string(pid);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Opened anew in each round, since the child may not have created the event yet; the zero
    // timeout below only asks for its state.
    const HANDLE event = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
    const bool set = event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    if (event != nullptr) CloseHandle(event);
    if (set) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary);
  file << contents;
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, and the tests compare the result with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

void WriteTiffWithLibtiff(const std::string& path, const imageio::Page& page,
                          const TiffSettings& settings) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr) << path;
  const bool rgb = page.format == imageio::PixelFormat::Rgb24;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, page.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, rgb ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, settings.compression);
  // The predictor tag belongs to the codec, so it can be set only after the compression tag has
  // chosen one, and only for codecs that know it.
  if (settings.predictor && (settings.compression == COMPRESSION_ADOBE_DEFLATE ||
                             settings.compression == COMPRESSION_LZW)) {
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
               settings.rowsPerStrip != 0 ? settings.rowsPerStrip : page.height);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, settings.orientation);
  if (settings.resolutionUnit != 0) {
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, settings.resolutionUnit);
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<double>(settings.x));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<double>(settings.y));
  }
  // Rows go in from top to bottom, as libtiff needs for compressed strips.
  for (std::uint32_t y = 0; y < page.height; ++y) {
    ASSERT_EQ(TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(page.row(y)), y, 0), 1) << path;
  }
  TIFFClose(tiff);
}

int ProposedStrength(const imageio::Page& page) {
  CImageBkgRemoval engine;
  const SAutoBkgRemovalParams params;
  // A copy, because the engine's call takes a pointer to writable rows.
  std::vector<std::uint8_t> rows = page.pixels;
  const int level =
      engine.CalcAutoBackgroundLevel(params, page.width, page.height, BitsOf(page), rows.data());
  return CImageBkgRemoval::detectedStrength(level);
}

imageio::Page WhitenedByEngine(const imageio::Page& page, int strength) {
  // The copy brings geometry, resolution and metadata along; Apply replaces just the pixels.
  imageio::Page whitened = page;
  if (strength == 0) return whitened;
  CImageBkgRemoval engine;
  engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1);
  std::vector<std::uint8_t> source = page.pixels;
  engine.Apply(page.width, page.height, BitsOf(page), source.data(), whitened.pixels.data());
  return whitened;
}

imageio::Page WhitenedLocally(const imageio::Page& page, std::optional<int> strength,
                              bool automatic, bool& usedLocal, int& usedStrength) {
  CLocalBkgRemoval local;
  const unsigned dpi =
      page.dpi > 0 ? static_cast<unsigned>(page.dpi) : CLocalBkgRemoval::UNKNOWN_RESOLUTION;
  if (!local.EstimateBackground(page.width, page.height, BitsOf(page), page.pixels.data(), 1,
                                dpi)) {
    throw std::runtime_error("the local engine refused the page");
  }
  // Without `automatic` a paper map is enough to go local; with it the map must also suggest the
  // local pass. A page without a map falls back to the global curve in both modes.
  usedLocal = local.hasPaperMap() && (!automatic || local.suggestsLocal());
  const bool globalDetection = automatic && !usedLocal;
  // The global detection is used only for an automatic fallback. If local was asked for and no map
  // was found, the global curve runs at the local engine's proposed strength.
  usedStrength =
      strength.value_or(globalDetection ? ProposedStrength(page) : local.proposedStrength());
  if (!usedLocal) return WhitenedByEngine(page, usedStrength);
  imageio::Page whitened = page;
  // If Create returns false, the page comes back unchanged.
  if (local.Create(usedStrength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE)) {
    local.Apply(0, page.height, page.pixels.data(), whitened.pixels.data());
  }
  return whitened;
}

std::string PageDifference(const imageio::Page& expected, const imageio::Page& actual) {
  std::ostringstream text;
  // Checked first because std::mismatch below reads as many bytes from `actual` as `expected` has.
  // Resolution is not compared here.
  if (expected.width != actual.width || expected.height != actual.height ||
      expected.format != actual.format) {
    text << "geometry " << actual.width << "x" << actual.height << " format "
         << static_cast<int>(actual.format) << ", expected " << expected.width << "x"
         << expected.height << " format " << static_cast<int>(expected.format);
    return text.str();
  }
  const auto mismatch =
      std::mismatch(expected.pixels.begin(), expected.pixels.end(), actual.pixels.begin());
  if (mismatch.first == expected.pixels.end()) return std::string();
  const std::size_t offset = static_cast<std::size_t>(mismatch.first - expected.pixels.begin());
  const std::size_t differing = static_cast<std::size_t>(std::inner_product(
      expected.pixels.begin(), expected.pixels.end(), actual.pixels.begin(), std::size_t{0},
      std::plus<>(), [](std::uint8_t a, std::uint8_t b) { return a != b ? 1U : 0U; }));
  // With 3000 bytes a row, offset 6005 is reported as row 2, byte 5. The int conversions print
  // byte values as numbers instead of characters.
  text << differing << " bytes differ; first at row " << offset / expected.rowBytes() << " byte "
       << offset % expected.rowBytes() << ": " << int{*mismatch.second} << ", expected "
       << int{*mismatch.first};
  return text.str();
}

double MeanAbsoluteDifference(const imageio::Page& a, const imageio::Page& b) {
  // Pages that cannot be compared get a huge value, so an upper bound on the difference fails.
  // Otherwise bytes 10, 20 against 13, 19 give (3 + 1) / 2 = 2.
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 1e9;
  double total = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    total += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
  }
  return total / static_cast<double>(a.pixels.size());
}

}  // namespace e2e
}  // namespace nuv
