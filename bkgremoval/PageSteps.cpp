/*
 * Takes an input file through planning, decoding, whitening and encoding, with a DecodedPage
 * carrying each page from one step to the next. A page travels in one of three forms: a host
 * bitmap, a stream whose rows are whitened while the writer takes them, or a 1-bit page kept in
 * its metadata. Decode chooses the stream only when Streams allows it, and Whiten and Encode
 * branch on the form they find. Whiten comes before Encode, since it puts the whitened bitmap in
 * place of the decoded one. PDF inputs go around the page steps through RunDocument.
 */
#include "PageSteps.h"

#include <cstdio>
#include <new>
#include <utility>

#include "BilevelPage.h"
#include "Interruption.h"
#include "PdfJob.h"

namespace nuv {
namespace bkgremoval {
namespace {

// Keeps a row range of a bitmap locked for as long as it lives.
template <typename Bitmap, typename Rows>
class LockedRows {
 public:
  // Locks the full height. The bitmap is held by reference and must outlive the lock.
  explicit LockedRows(Bitmap& bitmap) : m_bitmap(bitmap), m_rows(bitmap.Lock(0, bitmap.height)) {}
  ~LockedRows() { m_bitmap.Unlock(m_rows); }
  // A copy would unlock the same rows a second time.
  LockedRows(const LockedRows&) = delete;
  LockedRows& operator=(const LockedRows&) = delete;

  Rows get() const { return m_rows; }

 private:
  Bitmap& m_bitmap;
  Rows m_rows;
};

ImageFormat BitmapFormatOf(imageio::PixelFormat format) {
  return format == imageio::PixelFormat::Grey8 ? IMAGE_FORMAT_GRAY8 : IMAGE_FORMAT_RGB24;
}

imageio::PixelFormat PixelFormatOf(const BitmapBuffer& bitmap) {
  return bitmap.format == IMAGE_FORMAT_RGB24 ? imageio::PixelFormat::Rgb24
                                             : imageio::PixelFormat::Grey8;
}

// Decodes straight into the rows of a new bitmap, so that the page reaches
// its final memory in one pass.
DecodedPage DecodeIntoBitmap(const std::string& path, int index,
                             const imageio::ReadOptions& options) {
  DecodedPage page;
  // Declared after page, so that if the reader throws, the rows are unlocked before the bitmap
  // they belong to is freed.
  std::unique_ptr<LockedRows<BitmapBuffer, unsigned char*>> rows;
  imageio::PageShape shape =
      imageio::ReadPageInto(path, index, options, [&](const imageio::PageShape& found) {
        // The size and format are known only once the reader has found the page's shape, so the
        // bitmap is made inside the callback, and the reader then fills the rows returned here.
        page.bitmap.reset(host::CreateHostBitmap(found.width, found.height,
                                                 BitmapFormatOf(found.format), found.dpi));
        rows = std::make_unique<LockedRows<BitmapBuffer, unsigned char*>>(*page.bitmap);
        return imageio::RowBuffer{rows->get(), page.bitmap->stride};
      });
  // Unlocks before the page is handed on; the next steps lock or whiten the bitmap themselves.
  rows.reset();
  page.metadata = std::move(shape.metadata);
  return page;
}

void LabelProgress(host::StatusBoard& board, const Job& job, int index, int count) {
  char label[256];
  // snprintf cuts a long path to fit, with the terminator inside the 256 bytes. The page number is
  // 1-based: index 0 of 3 shows "page 1/3".
  std::snprintf(label, sizeof label, "%s page %d/%d", job.input.c_str(), index + 1, count);
  board.setLabel(label);
}

}  // namespace

// Problems of format come back as text with false, while an unreadable input throws from the calls
// that open it. The plan may already be filled in when the answer is false.
bool PageSteps::PlanFile(const Job& job, FilePlan& plan, std::string& problem) const {
  const imageio::FileFormat inputFormat = imageio::DetectFileFormat(job.source());
  plan.pageCount = imageio::CountPages(job.source());
  plan.outputFormat = OutputFormat(job, inputFormat);
  if (job.outputType == "pdf") {
    problem = job.input + ": a PDF is written from a PDF input only, not from " +
              imageio::FormatLabel(inputFormat);
    return false;
  }
  // A TIFF of 3 pages headed for a format that holds one is refused here, before any page is
  // decoded; a single page passes with either kind of format.
  if (plan.pageCount > 1 && !imageio::HoldsSeveralPages(plan.outputFormat)) {
    problem = job.input + ": has " + std::to_string(plan.pageCount) + " pages, but " + job.output +
              " would be " + imageio::FormatLabel(plan.outputFormat) +
              ", which holds one; write TIFF";
    return false;
  }
  return true;
}

// Streaming pays where the reader and the writer both go row by row, and
// needs the whole curve before the first row: a given strength, the global
// curve.
bool PageSteps::Streams(const Job& job) const {
  if (!m_settings.strength || m_settings.background != Background::Global) return false;
  // The stream calls the engine classes directly and has no way through the script functions.
  if (m_whitener.engine() == nullptr) return false;
  const imageio::FileFormat input = imageio::DetectFileFormat(job.source());
  // The format must also stay the same: JPEG to JPEG can stream, JPEG to PNG goes through a
  // bitmap.
  return (input == imageio::FileFormat::Jpeg || input == imageio::FileFormat::Tiff ||
          input == imageio::FileFormat::Png) &&
         OutputFormat(job, input) == input;
}

// Dereferencing the engine and the strength below relies on Streams having checked both.
DecodedPage PageSteps::Decode(const Job& job, int index) const {
  if (!Streams(job)) return DecodeIntoBitmap(job.source(), index, m_settings.read);
  DecodedPage page;
  const imageio::FileFormat input = imageio::DetectFileFormat(job.source());
  page.stream =
      std::make_unique<StreamedPage>(job.source(), index, m_settings.read, OutputFormat(job, input),
                                     *m_whitener.engine(), *m_settings.strength);
  // Copied out before the stream may be dropped, because a 1-bit page lives on only in this
  // metadata.
  page.metadata = page.stream->shape().metadata;
  // A page of one bit per pixel goes out as it came.
  if (page.metadata.bilevel) page.stream.reset();
  return page;
}

// Uses the steps' own whitener and board, so it belongs on the thread of their Lua state.
bool PageSteps::Whiten(const Job& job, int index, int count, DecodedPage& page,
                       PageRecord& record) {
  return Whiten(job, index, count, page, record, m_whitener, m_board);
}

void PageSteps::ShowWhitened(const Job& job, int index, int count) const {
  LabelProgress(m_board, job, index, count);
  m_board.showPageDone();
}

bool PageSteps::Whiten(const Job& job, int index, int count, DecodedPage& page, PageRecord& record,
                       PageWhitener& whitener, host::StatusBoard& board) const {
  // Tested first, because such a page may have neither stream nor bitmap. Its record keeps
  // strength 0, and the board is not touched.
  if (const std::shared_ptr<const imageio::BilevelPage>& bilevel = page.metadata.bilevel) {
    record = PageRecord{&job.input,
                        index,
                        count,
                        bilevel->width,
                        bilevel->height,
                        imageio::PixelFormat::Grey8,
                        0,
                        false,
                        false,
                        0.0,
                        true};
    return true;
  }
  if (page.stream) {
    // Whitened as it is decoded: the page shows where the batch is, and a
    // stop asked for by now stops it, as the whitening's first step would.
    const imageio::PageShape& shape = page.stream->shape();
    // The strength is final already, as only a page with a given strength is streamed. The
    // whitening itself happens later, in Encode.
    record = PageRecord{&job.input,           index, count, shape.width, shape.height, shape.format,
                        *m_settings.strength, false, false, 0.0,         false};
    LabelProgress(board, job, index, count);
    board.report("BackgroundRemoval:%0");
    board.endLine();
    return host::PendingInterrupt() == 0;
  }
  const BitmapBuffer& source = *page.bitmap;
  LabelProgress(board, job, index, count);
  // Filled in before the whitening, because source refers to the bitmap that is moved away below.
  // Strength 0 and the global curve stand in until the outcome is known.
  record = PageRecord{
      &job.input,           index, count, source.width, source.height, PixelFormatOf(source), 0,
      !m_settings.strength, false, 0.0,   false};
  WhitenedPage whitened;
  try {
    whitened = whitener.Whiten(std::move(page.bitmap), m_settings.strength, m_settings.background);
  } catch (const WhiteningError& error) {
    // Ends the progress line on the failure path too, as the normal path does below.
    board.endLine();
    // Index 0 gives "page 1: ..."; FailureText later puts the input's name in front.
    throw WhiteningError("page " + std::to_string(index + 1) + ": " + error.what());
  }
  board.endLine();
  record.strength = whitened.strength;
  record.local = whitened.local;
  // Empty after a cancelled run, so a page for which this returns false must not go on to Encode.
  page.bitmap = std::move(whitened.bitmap);
  return !whitened.cancelled;
}

std::unique_ptr<OutputDocument> PageSteps::OpenOutput(const Job& job, const FilePlan& plan) const {
  return std::make_unique<OutputDocument>(job.output, plan.outputFormat,
                                          OutputVariants(job, m_settings.write));
}

void PageSteps::Encode(OutputDocument& output, const DecodedPage& page) const {
  if (page.stream) {
    try {
      // The append drives the page: the writer takes rows from the view while the stream decodes
      // and whitens them.
      output.writer().append(page.stream->view());
    } catch (...) {
      // A reader's failure is the page's own, not the writer's: it comes
      // out as it would have from Decode.
      page.stream->finish(true);
      throw;
    }
    // Told false after a complete append and true after a failed one, so finish runs exactly once
    // on either path.
    page.stream->finish(false);
    return;
  }
  if (!page.bitmap) {
    // A 1-bit page goes out as it came.
    const imageio::BilevelPage& bilevel = *page.metadata.bilevel;
    imageio::PageView view;
    view.shape.width = bilevel.width;
    view.shape.height = bilevel.height;
    // Rounds to the nearest whole number for positive values: 299.72 + 0.5 is cut to 300, where a
    // plain cast would give 299.
    view.shape.dpi = static_cast<int>(page.metadata.resolution.xPerInch() + 0.5);
    view.shape.metadata = page.metadata;
    // The view carries no rows or stride of its own; the 1-bit pixels travel inside the metadata.
    output.writer().append(view);
    return;
  }
  const BitmapBuffer& bitmap = *page.bitmap;
  imageio::PageView view;
  view.shape.width = bitmap.width;
  view.shape.height = bitmap.height;
  view.shape.format = PixelFormatOf(bitmap);
  view.shape.dpi = bitmap.resolution;
  view.shape.metadata = page.metadata;
  view.stride = bitmap.stride;
  // Has to live until append returns, as view.rows points into the locked memory; the destructor
  // unlocks even when append throws.
  const LockedRows<const BitmapBuffer, const unsigned char*> rows(bitmap);
  view.rows = rows.get();
  output.writer().append(view);
}

void PageSteps::Finish(OutputDocument& output, const std::function<bool()>& stopRequested) const {
  output.file().commit(stopRequested);
}

bool PageSteps::IsDocument(const Job& job) const {
  return IsPdfInput(job.source());
}

std::uint64_t PageSteps::PixelBytes(const Job& job, int index) const {
  try {
    return imageio::PagePixelBytes(job.source(), index);
  } catch (const std::exception&) {
    // An unreadable header is no failure at this point: the page counts as 0 bytes and Decode
    // raises the error with its text.
    return 0;
  }
}

bool PageSteps::RunDocument(const Job& job, const PagesInMemory& limits, Report& report,
                            HeldInMemory& held) {
  // Only an interruption gives false. A document that failed still gives true, having reported its
  // failure itself, so true does not mean that an output was written.
  return RunPdfJob(job, m_settings, limits, m_whitener, m_board, report, held) !=
         PdfOutcome::Interrupted;
}

// Whitening errors and bad_alloc do not name the file, so the input's name is added; other errors
// keep their own text.
std::string PageSteps::FailureText(const Job& job, const std::exception& error) {
  if (dynamic_cast<const WhiteningError*>(&error) != nullptr) {
    return job.input + ": " + error.what();
  }
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return job.input + ": out of memory";
  // The codecs name the file they read: for standard input, its copy.
  std::string text = error.what();
  if (!job.readFrom.empty()) {
    // The search resumes behind the inserted name. Starting again at the same place would never
    // end if the input's name contained the path being replaced.
    for (auto at = text.find(job.readFrom); at != std::string::npos;
         at = text.find(job.readFrom, at + job.input.size())) {
      text.replace(at, job.readFrom.size(), job.input);
    }
  }
  return text;
}

}  // namespace bkgremoval
}  // namespace nuv
