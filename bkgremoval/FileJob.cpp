/*
 * Takes one job from input path to finished output on the calling thread. RunJob has PlanFile
 * settle the page count and format, then WhitenPages decodes, whitens and appends each page in
 * turn, and the output is committed only after the last one. Interruptions are polled between
 * these steps and travel back as return values, while errors travel as exceptions that RunJob
 * turns into a report line.
 */
#include "FileJob.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "Interruption.h"
#include "PageLabel.h"
#include "ReplacementFile.h"

namespace nuv {
namespace bkgremoval {
namespace {

using Clock = std::chrono::steady_clock;

bool Interrupted() {
  return host::PendingInterrupt() != 0;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whitens the pages into writer; false when interrupted.
bool WhitenPages(const Job& job, const JobSettings& settings, int pageCount,
                 imageio::PageWriter& writer, PageWhitener& whitener, host::StatusBoard& board,
                 Report& report) {
  for (int index = 0; index < pageCount; ++index) {
    const Clock::time_point start = Clock::now();
    LabelProgress(board, job, index, pageCount);
    HostBitmapPtr source = DecodeIntoBitmap(job.input, index, settings.read);
    if (Interrupted()) return false;
    // Must come before the whitening, which takes the bitmap over and leaves source empty.
    PageRecord record = RecordOf(job, index, pageCount, *source, settings.strength);
    const WhitenedPage whitened = WhitenPage(whitener, std::move(source), settings.strength, index);
    board.EndLine();
    if (whitened.cancelled || Interrupted()) return false;
    AppendBitmap(writer, *whitened.bitmap);
    if (Interrupted()) return false;
    // The setting may be unset, so the record takes the strength that the whitening returned.
    record.strength = whitened.strength;
    // The time covers decoding, whitening and appending.
    record.seconds = SecondsSince(start);
    report.PageDone(record);
  }
  return true;
}

}  // namespace

bool PlanFile(const Job& job, FilePlan& plan, std::string& problem) {
  const imageio::FileFormat inputFormat = imageio::detectFileFormat(job.input);
  plan.pageCount = imageio::countPages(job.input);
  plan.outputFormat = OutputFormat(job, inputFormat);
  // Refused before any page is decoded: 3 pages into a one-page format fail here, while a single
  // page suits either kind.
  if (plan.pageCount > 1 && !imageio::holdsSeveralPages(plan.outputFormat)) {
    problem = job.input + ": has " + std::to_string(plan.pageCount) + " pages, but " + job.output +
              " would be " + imageio::formatLabel(plan.outputFormat) +
              ", which holds one; write TIFF";
    return false;
  }
  return true;
}

std::string FailureText(const Job& job, const std::exception& error) {
  // These two kinds get the input's path put in front; other errors keep their own text unchanged.
  if (dynamic_cast<const WhiteningError*>(&error) != nullptr) {
    return job.input + ": " + error.what();
  }
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return job.input + ": out of memory";
  return error.what();
}

JobOutcome RunJob(const Job& job, const JobSettings& settings, PageWhitener& whitener,
                  host::StatusBoard& board, Report& report) {
  try {
    FilePlan plan;
    std::string problem;
    if (!PlanFile(job, plan, problem)) {
      report.FileFailed(problem);
      return JobOutcome::Failed;
    }
    // Declared before the writer that uses it, so it is destroyed after it on every way out.
    imageio::ReplacementFile file(job.output);
    imageio::PageWriter writer(file, plan.outputFormat, settings.write);
    if (!WhitenPages(job, settings, plan.pageCount, writer, whitener, board, report)) {
      return JobOutcome::Interrupted;
    }
    file.commit(Interrupted);
    report.FileDone();
    return JobOutcome::Written;
  } catch (const std::exception& error) {
    board.EndLine();
    report.FileFailed(FailureText(job, error));
  }
  // Reached only after an exception; a pending interruption then outranks the failure in the
  // outcome.
  return Interrupted() ? JobOutcome::Interrupted : JobOutcome::Failed;
}

}  // namespace bkgremoval
}  // namespace nuv
