/*
 * Runs one PDF job and turns each way it can end into a PdfOutcome and report lines. RunPdfJob
 * opens the document and takes one of two paths: WritePageImages reads, whitens and writes page by
 * page itself, while WhitenIntoPdf gives pdf::WhitenDocument hooks that it calls back for
 * whitening, stopping and pixel memory. Both paths whiten through WhitenImage, which throws
 * Stopped when an interrupt is pending, and RunPdfJob catches that. On the PDF path one image
 * index is shared by document.images(), the strengths and the outcome, which lets PageText
 * describe pages after the document is written.
 */
#include "PdfJob.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

#include "DocumentWhitening.h"
#include "HostBitmap.h"
#include "Interruption.h"
#include "PageImages.h"
#include "PageRoom.h"
#include "PathNames.h"
#include "PdfDocument.h"
#include "ReplacementFile.h"

namespace nuv {
namespace bkgremoval {
namespace {

// Thrown through the whitening when Ctrl-C stops the module.
class Stopped : public std::runtime_error {
 public:
  // Being a std::runtime_error, it has to be caught ahead of std::exception in RunPdfJob: that
  // handler would report a cancelled whitening as a failed file when no interrupt is pending.
  Stopped() : std::runtime_error("stopped") {}
};

// Has no arguments and no state of its own, so it also serves as the stop callback for whitening,
// for reserving memory and for writing files.
bool Interrupted() {
  return host::PendingInterrupt() != 0;
}

// What became of one image, for the page lines.
struct ImageStrength {
  // Stays 0 for an image that never reaches WhitenImage; PageText reads only the entries whose
  // outcome is Whitened.
  int strength = 0;
  bool proposed = false;
  bool local = false;  // the local background curve
};

std::string Megabytes(long long bytes) {
  // Counts in decimal megabytes: 2500000 bytes give "2.50 MB". The largest long long still fits
  // the 32 characters.
  char text[32];
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

long long FileSize(const std::string& path) {
  // -1 stands for a size that cannot be read. WhitenIntoPdf then leaves out the "before" part of
  // its size line.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Called after opening, after whitening and after writing, so that the warnings of each stage are
// passed on before the next begins.
void PassOnWarnings(pdf::PdfDocument& document, const Job& job, Report& report) {
  for (const std::string& warning : document.takeWarnings()) {
    report.Problem("warning: " + job.input + ": " + warning);
  }
}

void LabelImage(host::StatusBoard& board, const Job& job, const pdf::ImageInfo& info, int done,
                int total) {
  // A long name is cut to fit, which snprintf does with the terminator kept. Pages and `done`
  // count from 0, hence the two + 1. info.pages must not be empty.
  char label[256];
  std::snprintf(label, sizeof label, "%s page %d, image %d/%d", imageio::NameOf(job.input).c_str(),
                info.pages.front() + 1, done + 1, total);
  board.setLabel(label);
}

// The image whitened as a page of an image file is, in its own memory.
// False when the strength was 0 and nothing changed.
bool WhitenImage(imageio::Page& page, const JobSettings& settings, PageWhitener& whitener,
                 ImageStrength& strength) {
  // An empty settings.strength makes the whitener propose one, which is what `proposed` records.
  // The interrupt is checked after the whitening too, so a stop that came late still discards the
  // page. The strength is recorded even when it is 0.
  const WhitenedPage whitened = whitener.WhitenPixels(page, settings.strength, settings.background);
  if (whitened.cancelled || Interrupted()) throw Stopped();
  strength.strength = whitened.strength;
  strength.proposed = !settings.strength;
  strength.local = whitened.local;
  return whitened.strength != 0;
}

// "local background, strength 34 (auto)", "global and local background,
// strengths 30, 41 (auto)".
std::string StrengthList(const std::vector<ImageStrength>& strengths) {
  std::string text;
  bool anyProposed = false;
  bool anyGlobal = false;
  bool anyLocal = false;
  for (const ImageStrength& s : strengths) {
    text += (text.empty() ? "" : ", ") + std::to_string(s.strength);
    // The strength setting is the same for the whole job, so either all of the strengths are
    // proposed or none is, and one "(auto)" at the end covers the list.
    anyProposed = anyProposed || s.proposed;
    anyGlobal = anyGlobal || !s.local;
    anyLocal = anyLocal || s.local;
  }
  // Both flags can be set, as each image gets its own curve. An empty list would read as "global",
  // but callers pass at least one strength.
  const std::string curves = anyGlobal && anyLocal ? "global and local"
                             : anyLocal            ? "local"
                                                   : "global";
  return curves + " background, " + (strengths.size() == 1 ? "strength " : "strengths ") + text +
         (anyProposed ? " (auto)" : "");
}

// "1 image whitened (2480x3508 rgb, local background, strength 34 (auto)),
// 1 left (1-bit)".
std::string PageText(const pdf::PdfDocument& document, const pdf::DocumentReport& outcome,
                     const std::vector<ImageStrength>& strengths, int page) {
  // Sorts the page's images into whitened, unchanged, left and shared, then joins the groups that
  // are not empty with commas. With two images whitened and one shared, the text ends in ", 1
  // image of an earlier page".
  int whitened = 0;
  int unchanged = 0;
  int shared = 0;
  std::vector<ImageStrength> used;
  std::map<std::string, int> left;
  const pdf::ImageInfo* only = nullptr;
  for (int image : document.imagesOfPage(page)) {
    const pdf::ImageInfo& info = document.images()[static_cast<std::size_t>(image)];
    // An image drawn on several pages is described only on the first page of its list. For pages 0
    // and 3, page 0 gives its result and page 3 counts it as shared, so no image is counted twice.
    if (info.pages.front() != page) {
      ++shared;
      continue;
    }
    const pdf::ImageOutcome& result = outcome.images[static_cast<std::size_t>(image)];
    switch (result.result) {
      case pdf::ImageResult::Whitened:
        ++whitened;
        // Read below only when exactly one image was whitened, so it is set by then and points at
        // that image.
        only = &info;
        used.push_back(strengths[static_cast<std::size_t>(image)]);
        break;
      case pdf::ImageResult::Unchanged:
        ++unchanged;
        break;
      case pdf::ImageResult::Left:
        // A new reason starts at 0. Images with the same reason share one entry, and the map puts
        // the reasons in alphabetical order.
        ++left[result.reason];
        break;
    }
  }
  std::vector<std::string> parts;
  if (whitened == 1) {
    parts.push_back("1 image whitened (" + std::to_string(only->width) + "x" +
                    std::to_string(only->height) + " " +
                    (only->format == imageio::PixelFormat::Grey8 ? "grey" : "rgb") + ", " +
                    StrengthList(used) + ")");
  } else if (whitened > 1) {
    parts.push_back(std::to_string(whitened) + " images whitened (" + StrengthList(used) + ")");
  }
  if (unchanged > 0) parts.push_back(std::to_string(unchanged) + " unchanged (strength 0)");
  for (const auto& reason : left) {
    parts.push_back(std::to_string(reason.second) + (reason.second == 1 ? " image" : " images") +
                    " left (" + reason.first + ")");
  }
  if (shared > 0) {
    parts.push_back(std::to_string(shared) + (shared == 1 ? " image" : " images") +
                    " of an earlier page");
  }
  if (parts.empty()) return "no image";
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

PdfOutcome WritePageImages(const Job& job, const JobSettings& settings, pdf::PdfDocument& document,
                           imageio::FileFormat format, PageWhitener& whitener,
                           host::StatusBoard& board, Report& report) {
  const int pages = document.pageCount();
  int written = 0;
  int left = 0;
  for (int page = 0; page < pages; ++page) {
    const std::vector<int>& images = document.imagesOfPage(page);
    const std::string where = job.input + ": page " + std::to_string(page + 1) + ": ";
    // A page becomes one file, so it needs exactly one image. Any other page is reported and
    // passed over without failing the document.
    if (images.size() != 1) {
      report.Problem(where +
                     (images.empty() ? "no image" : std::to_string(images.size()) + " images") +
                     ", skipped");
      continue;
    }
    const pdf::ImageInfo& info = document.images()[static_cast<std::size_t>(images[0])];
    if (!info.whitenable) {
      report.Problem(where + "its image is " + info.reason + ", skipped");
      continue;
    }
    // The name and any existing file are settled before the image is read, so a page whose output
    // is left alone costs no decoding.
    const std::string name = PageImageName(job.output, page);
    std::string note;
    const ExistingOutput existing =
        CheckExistingOutput(name, job.source(), settings.noClobber, settings.skipExisting, note);
    if (existing == ExistingOutput::Leave) {
      if (!note.empty()) report.Problem(note);
      report.FilesSkipped(1);
      // Counted so that a run in which every output already exists ends as done, not as a document
      // that gave nothing.
      ++left;
      continue;
    }
    // There is one image per page here, so the page index and page count stand in for the image
    // counts.
    LabelImage(board, job, info, page, pages);
    imageio::Page pixels = document.readImage(images[0]);
    ImageStrength strength;
    try {
      // The result is not needed: an image with strength 0 is still written out, since the caller
      // asked for a file per page.
      WhitenImage(pixels, settings, whitener, strength);
    } catch (...) {
      board.endLine();
      throw;
    }
    board.endLine();
    // Set after the whitening and before the append, as the writer gets the page with the
    // resolution it has on this PDF page.
    pixels.dpi = pdf::ResolutionOnPage(document, page, info);
    imageio::ReplacementFile file(name);
    imageio::PageWriter writer(file, format, OutputVariants(job, settings.write));
    writer.append(pixels);
    file.commit(Interrupted);
    report.DocumentPageDone(
        job.input, page, pages,
        "1 image whitened (" + std::to_string(info.width) + "x" + std::to_string(info.height) +
            " " + (info.format == imageio::PixelFormat::Grey8 ? "grey" : "rgb") + ", " +
            StrengthList({strength}) + ") into " + imageio::NameOf(name));
    // Counted only after the commit, so a write that throws does not count as an overwritten file.
    if (existing == ExistingOutput::Overwrite) report.OutputsOverwritten(1);
    ++written;
    if (Interrupted()) return PdfOutcome::Interrupted;
  }
  // A document that gives no page image at all has not been done, whatever
  // was said of its pages.
  if (written == 0 && left == 0) {
    report.FileFailed(job.input + ": no page has one image that can be whitened, nothing written");
    return PdfOutcome::Failed;
  }
  // False because the page loop has already counted each overwritten output; passing true would
  // add one more.
  report.FileDone(false);
  return PdfOutcome::Written;
}

PdfOutcome WhitenIntoPdf(const Job& job, const JobSettings& settings, const PagesInMemory& limits,
                         pdf::PdfDocument& document, PageWhitener& whitener,
                         host::StatusBoard& board, Report& report, HeldInMemory& held) {
  // Before the output, which may be the input (--in-place), is written.
  const long long before = FileSize(job.source());
  // Sized for every image up front, so the whiten hook can fill an entry by image index without
  // the vector moving.
  std::vector<ImageStrength> strengths(document.images().size());
  int total = 0;
  for (const pdf::ImageInfo& info : document.images()) total += info.whitenable ? 1 : 0;
  int done = 0;
  pdf::WhiteningHooks hooks;
  hooks.whiten = [&](imageio::Page& page, int image) {
    // `done`, the board and the whitener are used without a lock, so this hook relies on not being
    // called from two threads at once.
    LabelImage(board, job, document.images()[static_cast<std::size_t>(image)], done++, total);
    try {
      const bool changed =
          WhitenImage(page, settings, whitener, strengths[static_cast<std::size_t>(image)]);
      board.endLine();
      return changed;
    } catch (const WhiteningError& error) {
      board.endLine();
      // Adds the image's object number, since the document may hold many images. Stopped is not a
      // WhiteningError here and passes through the handler below unchanged.
      throw WhiteningError(
          "image " +
          std::to_string(document.images()[static_cast<std::size_t>(image)].objectNumber) + ": " +
          error.what());
    } catch (...) {
      board.endLine();
      throw;
    }
  };
  hooks.stopRequested = Interrupted;
  // Within the budget beside all that the process holds, as pages are.
  hooks.reserve = [&limits](std::uint64_t bytes, bool wait) {
    // The interrupt check goes along so that a wait for room can end on a stop. What is reserved
    // here is given back through the release hook.
    return ReserveProcessPixels(bytes, limits.pixelBudget, wait, Interrupted);
  };
  hooks.release = ReleaseProcessPixels;
  // As many images in memory as the batch driver keeps pages.
  const pdf::DocumentReport outcome =
      pdf::WhitenDocument(document, hooks, limits.pagesAtOnce, limits.pixelBudget);
  // Taken before the stop is looked at, so an interrupted run reports its peak as well.
  held.pages = outcome.mostImagesHeld;
  held.bytes = outcome.mostPixelBytesHeld;
  if (outcome.stopped || Interrupted()) return PdfOutcome::Interrupted;
  PassOnWarnings(document, job, report);
  // A file replaced in place in which no image was whitened is left byte
  // for byte: written again it would differ only in its bytes, which would
  // end its signatures and the incremental updates it keeps.
  const bool inPlace = job.output == job.input && job.input != kStandardStream;
  const bool whitened = std::any_of(
      outcome.images.begin(), outcome.images.end(),
      [](const pdf::ImageOutcome& image) { return image.result == pdf::ImageResult::Whitened; });
  // A size that could not be read (-1) must not become a huge unsigned number, so the file is then
  // written even when nothing changed. When the write is skipped, the size line shows the same
  // figure before and after.
  const std::uint64_t written = inPlace && !whitened && before >= 0
                                    ? static_cast<std::uint64_t>(before)
                                    : document.write(job.output, Interrupted);
  PassOnWarnings(document, job, report);
  const int pages = document.pageCount();
  for (int page = 0; page < pages; ++page) {
    // The page lines come only after the write has succeeded; a write that throws leaves no page
    // reported as done.
    report.DocumentPageDone(job.input, page, pages, PageText(document, outcome, strengths, page));
  }
  report.Line(job.input + ": " + (before >= 0 ? Megabytes(before) + " before, " : "") +
              Megabytes(static_cast<long long>(written)) + " after");
  report.FileDone(job.overwrites);
  return PdfOutcome::Written;
}

}  // namespace

bool IsPdfInput(const std::string& path) {
  return pdf::LooksLikePdf(path);
}

bool HasPdfExtension(const std::string& path) {
  const std::string name = imageio::NameOf(path);
  // Needs at least one character before the extension: "a.PDF" passes, ".pdf" alone does not.
  if (name.size() < 5) return false;
  std::string extension = name.substr(name.size() - 4);
  // The cast to unsigned char matters for names with non-ASCII bytes, as tolower is undefined for
  // negative values other than EOF.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".pdf";
}

PdfOutcome RunPdfJob(const Job& job, const JobSettings& settings, const PagesInMemory& limits,
                     PageWhitener& whitener, host::StatusBoard& board, Report& report,
                     HeldInMemory& held) {
  // Empty when the output type names no image format, which selects the path that writes a PDF.
  const std::optional<imageio::FileFormat> format = imageio::ParseFormatName(job.outputType);
  // Standard input is known to hold a PDF only now.
  if (format) {
    const std::string refusal = PageImagesRefusal(job);
    if (!refusal.empty()) {
      report.FileFailed(refusal);
      return PdfOutcome::Failed;
    }
  }
  try {
    pdf::OpenOptions options;
    options.pixelLimit = settings.read.pixelLimit;
    pdf::PdfDocument document(job.source(), options);
    PassOnWarnings(document, job, report);
    if (format) return WritePageImages(job, settings, document, *format, whitener, board, report);
    return WhitenIntoPdf(job, settings, limits, document, whitener, board, report, held);
  } catch (const Stopped&) {
    return PdfOutcome::Interrupted;
  } catch (const pdf::PdfError& error) {
    // A write that a stop cut short is the stop's to report.
    if (Interrupted()) return PdfOutcome::Interrupted;
    // The error may already begin with the input's name. For a.pdf, "a.pdf: damaged" stays as it
    // is and "damaged" becomes "a.pdf: damaged".
    const std::string text = error.what();
    const std::string named = job.input + ": ";
    report.FileFailed(text.rfind(named, 0) == 0 ? text : named + text);
  } catch (const std::exception& error) {
    if (Interrupted()) return PdfOutcome::Interrupted;
    report.FileFailed(PageSteps::FailureText(job, error));
  }
  // Reached only from the two handlers above that have reported the failure, so the file is
  // counted as failed once.
  return PdfOutcome::Failed;
}

}  // namespace bkgremoval
}  // namespace nuv
