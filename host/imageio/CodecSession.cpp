#include "CodecSession.h"

#include <leptonica/allheaders.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sstream>

namespace nuv {
namespace imageio {
namespace {

// Enough for every diagnostic worth showing; the rest is dropped.
constexpr std::size_t kMaxDiagnosticBytes = 8192;

std::mutex& CodecMutex() {
  static std::mutex mutex;
  return mutex;
}

// Where this thread's writes to `stderr` go while it runs a session.
thread_local std::string* t_capture = nullptr;

// Leptonica's messages of this thread's running session.
thread_local std::string t_leptonicaText;

void AppendBounded(std::string& text, const char* data, std::size_t size) {
  if (text.size() >= kMaxDiagnosticBytes) return;
  text.append(data, std::min(size, kMaxDiagnosticBytes - text.size()));
}

void CollectLeptonicaMessage(const char* text) {
  try {
    AppendBounded(t_leptonicaText, text, std::char_traits<char>::length(text));
  } catch (...) {
    // A message lost to a lack of memory is not worth failing the codec.
  }
}

ssize_t WriteToDescriptor(const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t wrote = write(STDERR_FILENO, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<std::size_t>(wrote);
  }
  return static_cast<ssize_t>(size);
}

// The write function of the stream that stands in for `stderr`.  It runs
// on the thread that wrote, with the stream's lock held.
ssize_t RouteStandardError(void*, const char* data, std::size_t size) {
  if (t_capture == nullptr) return WriteToDescriptor(data, size);
  try {
    AppendBounded(*t_capture, data, size);
  } catch (...) {
    // Dropped, as chatter beyond the bound is.
  }
  return static_cast<ssize_t>(size);
}

void RouteStandardError() {
  cookie_io_functions_t functions{};
  functions.write = RouteStandardError;
  FILE* routed = fopencookie(nullptr, "w", functions);
  // Without it, chatter reaches standard error as it would anyway.
  if (routed == nullptr) return;
  setvbuf(routed, nullptr, _IONBF, 0);
  std::fflush(stderr);
  stderr = routed;
}

void ConfigureOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_ERROR);
    leptSetStderrHandler(CollectLeptonicaMessage);
    RouteStandardError();
  });
}

std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// libpng prefixes its lines with "libpng error: " or "libpng warning: ";
// libjpeg prints bare sentences.  Warnings of a codec that went on to fail
// are less telling than its error, and warnings alone are noise.
std::string CodecReason(const std::string& codecText) {
  std::istringstream lines(codecText);
  std::string line;
  std::string firstPlain;
  while (std::getline(lines, line)) {
    line = Trimmed(line);
    if (line.empty() || StartsWith(line, "libpng warning:")) continue;
    if (StartsWith(line, "libpng error:")) return Trimmed(line.substr(13));
    if (firstPlain.empty()) firstPlain = line;
  }
  return firstPlain;
}

// Leptonica writes "Error in <function>: <text>"; the first line is the one
// nearest to the cause, the others are its callers giving up.
std::string LeptonicaReason(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = Trimmed(line);
    if (line.empty()) continue;
    const auto colon = line.find(": ");
    if (StartsWith(line, "Error in ") && colon != std::string::npos) {
      return Trimmed(line.substr(colon + 2));
    }
    return line;
  }
  return std::string();
}

}  // namespace

CodecSession::CodecSession() : m_lock(CodecMutex()) {
  ConfigureOnce();
  t_leptonicaText.clear();
  t_capture = &m_codecText;
  m_capturing = true;
}

CodecSession::~CodecSession() {
  endCapture();
}

void CodecSession::endCapture() noexcept {
  if (!m_capturing) return;
  t_capture = nullptr;
  m_capturing = false;
}

std::string CodecSession::reason() {
  endCapture();
  std::string fromCodec = CodecReason(m_codecText);
  if (!fromCodec.empty()) return fromCodec;
  return LeptonicaReason(t_leptonicaText);
}

}  // namespace imageio
}  // namespace nuv
