/*
 * Formats what happened to pages and files into single lines and keeps the counts that Summary
 * reads at the end. Ordinary lines go through Emit and are held back when quiet, while problems go
 * out even then. Once a sink is set, it gets both kinds in place of the standard streams.
 */
#include "Report.h"

#include <cstdarg>
#include <cstdio>

namespace nuv {
namespace bkgremoval {
namespace {

// printf into a string; the lines are short, so one retry at most.
__attribute__((format(printf, 1, 2))) std::string Formatted(const char* format, ...) {
  // A text of 511 characters fits with its terminator; one of 512 takes the second pass. The
  // argument list must be started again for that pass, because the first vsnprintf has used it up.
  char small[512];
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(small, sizeof small, format, arguments);
  va_end(arguments);
  if (length < 0) return std::string();
  const std::size_t size = static_cast<std::size_t>(length);
  if (size < sizeof small) return std::string(small, size);
  // One more than the text, for the terminator vsnprintf writes; the resize below drops it again.
  std::string text(size + 1, '\0');
  va_start(arguments, format);
  std::vsnprintf(&text[0], text.size(), format, arguments);
  va_end(arguments);
  text.resize(size);
  return text;
}

}  // namespace

void Report::Emit(const std::string& text) const {
  if (m_sink) {
    m_sink(false, text);
    return;
  }
  std::fprintf(m_lines, "%s\n", text.c_str());
  // Flushed line by line, so progress shows at once even when the output is a pipe or a file.
  std::fflush(m_lines);
}

void Report::PageDone(const PageRecord& record) {
  // Counted before the quiet check, and for 1-bit pages too, which the summary therefore includes.
  ++m_pagesDone;
  if (m_quiet) return;
  if (record.bilevel) {
    Emit(Formatted("%s page %d/%d: %ux%u 1-bit, kept as it is (no paper tone), %.2f s",
                   record.input->c_str(), record.pageIndex + 1, record.pageCount, record.width,
                   record.height, record.seconds));
    return;
  }
  Emit(Formatted("%s page %d/%d: %ux%u %s, %s background, strength %d%s, %.2f s",
                 record.input->c_str(), record.pageIndex + 1, record.pageCount, record.width,
                 record.height, record.format == imageio::PixelFormat::Grey8 ? "grey" : "rgb",
                 record.local ? "local" : "global", record.strength,
                 record.proposed ? " (auto)" : "", record.seconds));
}

void Report::DocumentPageDone(const std::string& input, int pageIndex, int pageCount,
                              const std::string& text) {
  ++m_pagesDone;
  if (m_quiet) return;
  Emit(Formatted("%s page %d/%d: %s", input.c_str(), pageIndex + 1, pageCount, text.c_str()));
}

void Report::Line(const std::string& text) {
  if (m_quiet) return;
  Emit(text);
}

void Report::FileFailed(const std::string& message) {
  ++m_filesFailed;
  Problem(message);
}

void Report::Problem(const std::string& message) {
  if (m_sink) {
    m_sink(true, message);
    return;
  }
  // Puts the buffered lines out first, so that they keep their place before the problem when both
  // streams end in the same terminal or file.
  std::fflush(stdout);
  std::fprintf(stderr, "bkgremoval: %s\n", message.c_str());
}

void Report::Summary(double seconds) const {
  if (m_quiet) return;
  // Parts that count nothing are left out: 3 pages, 1 file and 2 skipped outputs give "3 pages of
  // 1 file whitened in 2.50 s; 2 left as they were".
  std::string text =
      Formatted("%d page%s of %d file%s whitened in %.2f s", m_pagesDone,
                m_pagesDone == 1 ? "" : "s", m_filesDone, m_filesDone == 1 ? "" : "s", seconds);
  if (m_filesOverwritten > 0) text += Formatted("; %d overwritten", m_filesOverwritten);
  if (m_filesSkipped > 0) {
    text +=
        Formatted("; %d left as %s", m_filesSkipped, m_filesSkipped == 1 ? "it was" : "they were");
  }
  if (m_filesFailed > 0) {
    text += Formatted("; %d file%s failed", m_filesFailed, m_filesFailed == 1 ? "" : "s");
  }
  Emit(text);
}

}  // namespace bkgremoval
}  // namespace nuv
