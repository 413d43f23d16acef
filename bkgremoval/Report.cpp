#include "Report.h"

#include <cstdio>

namespace nuv {
namespace bkgremoval {

void Report::PageDone(const PageRecord& record) {
  ++m_pagesDone;
  if (m_quiet) return;
  if (record.bilevel) {
    std::fprintf(m_lines, "%s page %d/%d: %ux%u 1-bit, kept as it is (no paper tone), %.2f s\n",
                 record.input->c_str(), record.pageIndex + 1, record.pageCount, record.width,
                 record.height, record.seconds);
    std::fflush(m_lines);
    return;
  }
  std::fprintf(m_lines, "%s page %d/%d: %ux%u %s, %s background, strength %d%s, %.2f s\n",
               record.input->c_str(), record.pageIndex + 1, record.pageCount, record.width,
               record.height, record.format == imageio::PixelFormat::Grey8 ? "grey" : "rgb",
               record.local ? "local" : "global", record.strength, record.proposed ? " (auto)" : "",
               record.seconds);
  std::fflush(m_lines);
}

void Report::DocumentPageDone(const std::string& input, int pageIndex, int pageCount,
                              const std::string& text) {
  ++m_pagesDone;
  if (m_quiet) return;
  std::fprintf(m_lines, "%s page %d/%d: %s\n", input.c_str(), pageIndex + 1, pageCount,
               text.c_str());
  std::fflush(m_lines);
}

void Report::Line(const std::string& text) {
  if (m_quiet) return;
  std::fprintf(m_lines, "%s\n", text.c_str());
  std::fflush(m_lines);
}

void Report::FileFailed(const std::string& message) {
  ++m_filesFailed;
  Problem(message);
}

void Report::Problem(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "bkgremoval: %s\n", message.c_str());
}

void Report::Summary(double seconds) const {
  if (m_quiet) return;
  std::fprintf(m_lines, "%d page%s of %d file%s whitened in %.2f s", m_pagesDone,
               m_pagesDone == 1 ? "" : "s", m_filesDone, m_filesDone == 1 ? "" : "s", seconds);
  if (m_filesOverwritten > 0) std::fprintf(m_lines, "; %d overwritten", m_filesOverwritten);
  if (m_filesSkipped > 0) {
    std::fprintf(m_lines, "; %d left as %s", m_filesSkipped,
                 m_filesSkipped == 1 ? "it was" : "they were");
  }
  if (m_filesFailed > 0) {
    std::fprintf(m_lines, "; %d file%s failed", m_filesFailed, m_filesFailed == 1 ? "" : "s");
  }
  std::fprintf(m_lines, "\n");
  std::fflush(m_lines);
}

}  // namespace bkgremoval
}  // namespace nuv
