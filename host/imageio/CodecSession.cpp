#include "CodecSession.h"

#include <fcntl.h>
#include <leptonica/allheaders.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace nuv {
namespace imageio {
namespace {

// Enough for every diagnostic worth showing; the rest is dropped.
constexpr std::size_t kMaxDiagnosticBytes = 8192;

std::mutex& codecMutex() {
  static std::mutex mutex;
  return mutex;
}

// Leptonica's messages of the running session; only touched under the lock.
std::string& leptonicaText() {
  static std::string text;
  return text;
}

void collectLeptonicaMessage(const char* text) {
  std::string& collected = leptonicaText();
  if (collected.size() < kMaxDiagnosticBytes) collected += text;
}

void configureLeptonicaOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    setMsgSeverity(L_SEVERITY_ERROR);
    leptSetStderrHandler(collectLeptonicaMessage);
  });
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// libpng prefixes its lines with "libpng error: " or "libpng warning: ";
// libjpeg prints bare sentences.  Warnings of a codec that went on to fail
// are less telling than its error, and warnings alone are noise.
std::string codecReason(const std::string& codecText) {
  std::istringstream lines(codecText);
  std::string line;
  std::string firstPlain;
  while (std::getline(lines, line)) {
    line = trimmed(line);
    if (line.empty() || startsWith(line, "libpng warning:")) continue;
    if (startsWith(line, "libpng error:")) return trimmed(line.substr(13));
    if (firstPlain.empty()) firstPlain = line;
  }
  return firstPlain;
}

// Leptonica writes "Error in <function>: <text>"; the first line is the one
// nearest to the cause, the others are its callers giving up.
std::string leptonicaReason(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = trimmed(line);
    if (line.empty()) continue;
    const auto colon = line.find(": ");
    if (startsWith(line, "Error in ") && colon != std::string::npos) {
      return trimmed(line.substr(colon + 2));
    }
    return line;
  }
  return std::string();
}

}  // namespace

CodecSession::CodecSession() : m_lock(codecMutex()) {
  configureLeptonicaOnce();
  leptonicaText().clear();
  std::fflush(stderr);
  m_scratch = memfd_create("nuv-codec-diagnostics", MFD_CLOEXEC);
  if (m_scratch < 0) return;
  m_savedStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (m_savedStderr < 0 || dup2(m_scratch, STDERR_FILENO) < 0) {
    // No capture then: diagnostics reach standard error as they would anyway.
    if (m_savedStderr >= 0) close(m_savedStderr);
    close(m_scratch);
    m_savedStderr = -1;
    m_scratch = -1;
  }
}

CodecSession::~CodecSession() {
  restoreStandardError();
}

void CodecSession::restoreStandardError() noexcept {
  if (m_scratch < 0) return;
  std::fflush(stderr);
  dup2(m_savedStderr, STDERR_FILENO);
  close(m_savedStderr);
  char buffer[kMaxDiagnosticBytes];
  const ssize_t got = pread(m_scratch, buffer, sizeof buffer, 0);
  close(m_scratch);
  m_savedStderr = -1;
  m_scratch = -1;
  if (got > 0) {
    try {
      m_codecText.assign(buffer, static_cast<std::size_t>(got));
    } catch (...) {
      // Losing a diagnostic is better than failing the caller's clean-up.
    }
  }
}

std::string CodecSession::reason() {
  restoreStandardError();
  std::string fromCodec = codecReason(m_codecText);
  if (!fromCodec.empty()) return fromCodec;
  return leptonicaReason(leptonicaText());
}

}  // namespace imageio
}  // namespace nuv
