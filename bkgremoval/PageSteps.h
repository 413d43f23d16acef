// The steps that turn one input file into its whitened output, page by
// page.  The batch driver (BatchDriver.h) runs them, in this order for each
// file, on the threads named:
//
//   PlanFile    once, before the first page: how many pages, which output
//               format, or why the file cannot be done      (driver thread)
//   Decode      page i of the input into a new host bitmap    (any thread)
//   Whiten      the page through the module's script functions
//                                                  (the Lua state's thread)
//   OpenOutput  the output, at the first page to write    (the file's lane)
//   Encode      each page, in order                       (the file's lane)
//   Finish      the output reaches its target             (the file's lane)
//
// A new kind of input (pages of another container) or another way to
// whiten changes these steps; the driver's scheduling stays as it is.
#ifndef NUV_BKGREMOVAL_TOOL_PAGESTEPS_H
#define NUV_BKGREMOVAL_TOOL_PAGESTEPS_H

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ImageIO.h"
#include "OutputPlan.h"
#include "PageWhitener.h"
#include "PagesAtOnce.h"
#include "ReplacementFile.h"
#include "Report.h"
#include "StatusBoard.h"
#include "StreamedPage.h"

namespace nuv {
namespace bkgremoval {

struct JobSettings {
  std::optional<int> strength;  // empty: proposed per page
  Background background = Background::Auto;
  imageio::ReadOptions read;
  imageio::WriteOptions write;
  // For the outputs that are named only as they are written (a PDF's page
  // images): --no-clobber and --skip-existing.
  bool noClobber = false;
  bool skipExisting = false;
};

// What is known of a file before its first page is decoded.
struct FilePlan {
  int pageCount = 0;
  imageio::FileFormat outputFormat = imageio::FileFormat::Png;
};

// A file's output while its pages are written: it reaches the target only
// with Finish, and destroying it before leaves the target as it was.
class OutputDocument {
 public:
  OutputDocument(const std::string& target, imageio::FileFormat format,
                 const imageio::WriteOptions& options)
      : m_file(target), m_writer(m_file, format, options) {}

  imageio::ReplacementFile& file() { return m_file; }
  imageio::PageWriter& writer() { return m_writer; }

 private:
  imageio::ReplacementFile m_file;
  imageio::PageWriter m_writer;
};

// A page between the steps: the host bitmap that the module whitens, and
// what the input file says about the page (orientation, resolution, colour
// profile, EXIF block), which the output keeps.
//
// A page whose decoding, whitening and encoding overlap (StreamedPage.h)
// has no bitmap here: its stream holds the page while its rows are decoded
// and whitened, and Encode takes them as they come.  The stream is
// destroyed first, which stops its decoding.
struct DecodedPage {
  HostBitmapPtr bitmap;
  imageio::PageMetadata metadata;
  std::unique_ptr<StreamedPage> stream;
};

class PageSteps {
 public:
  // whitener and board: the Lua state's, which must outlive the steps.
  PageSteps(const JobSettings& settings, PageWhitener& whitener, host::StatusBoard& board)
      : m_settings(settings), m_whitener(whitener), m_board(board) {}

  // False with the problem to report when the file cannot be done (more
  // pages than the output format holds); throws ImageError for an input
  // that cannot be read.
  bool PlanFile(const Job& job, FilePlan& plan, std::string& problem) const;

  // Throws ImageError (naming the file) and std::bad_alloc.  With a
  // strength given and the global curve, a JPEG page written as JPEG is
  // streamed: it comes back with its shape known and its rows on the way.
  DecodedPage Decode(const Job& job, int index) const;

  // Shows "input page i/n" (as its line will say) before the module's
  // progress, whitens the page's bitmap in place of the decoded one and
  // fills in record, the page's line, as far as it is known before
  // encoding; false when the run stopped at the cancel event (the page then
  // has no bitmap).  A page of one bit per pixel has no paper tone: it is
  // left as it is, and its record says so.  Throws WhiteningError, whose
  // text starts with "page N: ".
  bool Whiten(const Job& job, int index, int count, DecodedPage& page, PageRecord& record);
  // The same through another Lua state's whitener and its board (one of
  // WhiteningLanes'), on that state's thread; safe beside other such calls.
  bool Whiten(const Job& job, int index, int count, DecodedPage& page, PageRecord& record,
              PageWhitener& whitener, host::StatusBoard& board) const;
  // On the steps' own board: the batch's bar with page `index` done, for a
  // page whitened through another board.
  void ShowWhitened(const Job& job, int index, int count) const;

  // Throws ImageError naming the target.
  std::unique_ptr<OutputDocument> OpenOutput(const Job& job, const FilePlan& plan) const;
  void Encode(OutputDocument& output, const DecodedPage& page) const;
  // stopRequested: see ReplacementFile::commit.
  void Finish(OutputDocument& output, const std::function<bool()>& stopRequested) const;

  // The bytes of page i's pixels once decoded, from its header; 0 when the
  // header cannot be read (Decode then says why).
  std::uint64_t PixelBytes(const Job& job, int index) const;

  // A document (a PDF) is not done page by page but as a whole by
  // RunDocument, on the Lua state's thread, with its images decoded ahead
  // and encoded behind, as many in memory as `limits` lets a batch hold
  // pages; it reports its own lines and failure.  False when an
  // interruption stopped it (its output is not written).
  // `held` gets the most images the document held at once.
  bool IsDocument(const Job& job) const;
  bool RunDocument(const Job& job, const PagesInMemory& limits, Report& report, HeldInMemory& held);

  // What a failed file's line says for an error thrown by one of the steps.
  static std::string FailureText(const Job& job, const std::exception& error);

 private:
  bool Streams(const Job& job) const;

  const JobSettings& m_settings;
  PageWhitener& m_whitener;
  host::StatusBoard& m_board;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PAGESTEPS_H
