// What bkgremoval tells its user: one line per page on standard output, a
// summary at the end, and each problem on standard error.
#ifndef NUV_BKGREMOVAL_TOOL_REPORT_H
#define NUV_BKGREMOVAL_TOOL_REPORT_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "ImageIO.h"

namespace nuv {
namespace bkgremoval {

struct PageRecord {
  const std::string* input;
  int pageIndex;  // from 0
  int pageCount;
  std::uint32_t width;
  std::uint32_t height;
  imageio::PixelFormat format;
  int strength;
  bool proposed;  // the strength was proposed for the page
  bool local;     // the page got the local background curve
  double seconds;
  bool bilevel;  // one bit per pixel: written as it was, not whitened
};

class Report {
 public:
  explicit Report(bool quiet) : m_quiet(quiet) {}

  // Page lines and the summary go to standard error from now on: for a run
  // whose output is standard output.
  void LinesToStandardError() { m_lines = stderr; }

  // Every line and problem goes to `sink` from now on instead of the
  // standard streams, for a caller that shows them its own way (the
  // Python module): problem says which kind the text is.  Quiet still
  // holds back the lines.
  using Sink = std::function<void(bool problem, const std::string& text)>;
  void SendTo(Sink sink) { m_sink = std::move(sink); }

  void PageDone(const PageRecord& record);
  // A page of a document (PDF): "INPUT page i/n: TEXT".
  void DocumentPageDone(const std::string& input, int pageIndex, int pageCount,
                        const std::string& text);
  // Another line among the page lines, e.g. a file's sizes.
  void Line(const std::string& text);
  // overwrote: an existing file (not the input) was replaced.
  void FileDone(bool overwrote) {
    ++m_filesDone;
    if (overwrote) ++m_filesOverwritten;
  }
  // Outputs left as they were (--no-clobber, --skip-existing).
  void FilesSkipped(int count) { m_filesSkipped += count; }
  // Existing files replaced by outputs besides a file's own (a PDF's page
  // images).
  void OutputsOverwritten(int count) { m_filesOverwritten += count; }
  void FileFailed(const std::string& message);
  void Problem(const std::string& message);
  void Summary(double seconds) const;

  int FilesFailed() const { return m_filesFailed; }

 private:
  void Emit(const std::string& text) const;

  bool m_quiet;
  FILE* m_lines = stdout;
  Sink m_sink;
  int m_pagesDone = 0;
  int m_filesDone = 0;
  int m_filesFailed = 0;
  int m_filesOverwritten = 0;
  int m_filesSkipped = 0;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_REPORT_H
