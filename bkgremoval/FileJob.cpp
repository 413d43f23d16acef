#include "FileJob.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "Interruption.h"
#include "ReplacementFile.h"

namespace nuv {
namespace bkgremoval {
namespace {

using Clock = std::chrono::steady_clock;

// A replaced file keeps its permissions; a new one gets the usual ones.
unsigned OutputMode(const std::string& output) {
  struct stat info {};
  if (stat(output.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    return static_cast<unsigned>(info.st_mode & 07777);
  }
  return imageio::DefaultNewFileMode();
}

std::string ShortName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void LabelProgress(host::StatusBoard& board, const Job& job, int index, int count) {
  char label[256];
  std::snprintf(label, sizeof label, "%s page %d/%d", ShortName(job.input).c_str(), index + 1,
                count);
  board.SetLabel(label);
}

bool Interrupted() {
  return host::PendingInterrupt() != 0;
}

// Whitens the pages into writer; false when interrupted.
bool WhitenPages(const Job& job, const JobSettings& settings, int pageCount,
                 imageio::PageWriter& writer, PageWhitener& whitener, host::StatusBoard& board,
                 Report& report) {
  for (int index = 0; index < pageCount; ++index) {
    const Clock::time_point start = Clock::now();
    LabelProgress(board, job, index, pageCount);
    imageio::Page page = imageio::readPage(job.input, index, settings.read);
    if (Interrupted()) return false;
    const PageRecord record{&job.input,  index, pageCount,          page.width, page.height,
                            page.format, 0,     !settings.strength, 0.0};
    WhitenedPage whitened;
    try {
      whitened = whitener.Whiten(std::move(page), settings.strength);
    } catch (const WhiteningError& error) {
      throw WhiteningError("page " + std::to_string(index + 1) + ": " + error.what());
    }
    board.EndLine();
    if (whitened.cancelled || Interrupted()) return false;
    writer.append(whitened.page);
    if (Interrupted()) return false;
    PageRecord done = record;
    done.strength = whitened.strength;
    done.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    report.PageDone(done);
  }
  return true;
}

}  // namespace

JobOutcome RunJob(const Job& job, const JobSettings& settings, PageWhitener& whitener,
                  host::StatusBoard& board, Report& report) {
  try {
    const imageio::FileFormat inputFormat = imageio::detectFileFormat(job.input);
    const int pageCount = imageio::countPages(job.input);
    const imageio::FileFormat outputFormat = OutputFormat(job, inputFormat);
    if (pageCount > 1 && !imageio::holdsSeveralPages(outputFormat)) {
      report.FileFailed(job.input + ": has " + std::to_string(pageCount) + " pages, but " +
                        job.output + " would be " + imageio::formatLabel(outputFormat) +
                        ", which holds one; write TIFF");
      return JobOutcome::Failed;
    }
    imageio::ReplacementFile file(job.output, OutputMode(job.output));
    imageio::PageWriter writer(file.temporaryPath(), outputFormat);
    if (!WhitenPages(job, settings, pageCount, writer, whitener, board, report)) {
      return JobOutcome::Interrupted;
    }
    file.commit();
    report.FileDone();
    return JobOutcome::Written;
  } catch (const WhiteningError& error) {
    board.EndLine();
    report.FileFailed(job.input + ": " + error.what());
  } catch (const std::bad_alloc&) {
    board.EndLine();
    report.FileFailed(job.input + ": out of memory");
  } catch (const std::exception& error) {
    board.EndLine();
    report.FileFailed(error.what());
  }
  return Interrupted() ? JobOutcome::Interrupted : JobOutcome::Failed;
}

}  // namespace bkgremoval
}  // namespace nuv
