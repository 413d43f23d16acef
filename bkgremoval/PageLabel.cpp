/*
 * Builds a page's progress label and its record from the source bitmap, and puts the page number
 * in front of a whitening error's text.
 */
#include "PageLabel.h"

#include <cstdio>
#include <string>
#include <utility>

#include "PathNames.h"

namespace nuv {
namespace bkgremoval {

void LabelProgress(host::StatusBoard& board, const Job& job, int index, int count) {
  char label[256];
  // Index 0 of 3 reads "page 1/3"; past 255 characters the text is cut at its end, so a very long
  // name costs the page numbers.
  std::snprintf(label, sizeof label, "%s page %d/%d", imageio::nameOf(job.input).c_str(), index + 1,
                count);
  board.SetLabel(label);
}

// Takes the address of job.input, so the job must outlive the record.
PageRecord RecordOf(const Job& job, int index, int count, const BitmapBuffer& source,
                    std::optional<int> strength) {
  const imageio::PixelFormat format = source.format == IMAGE_FORMAT_RGB24
                                          ? imageio::PixelFormat::Rgb24
                                          : imageio::PixelFormat::Grey8;
  return PageRecord{&job.input, index, count,     source.width, source.height,
                    format,     0,     !strength, 0.0};
}

WhitenedPage WhitenPage(PageWhitener& whitener, HostBitmapPtr source, std::optional<int> strength,
                        int index) {
  try {
    return whitener.Whiten(std::move(source), strength);
  } catch (const WhiteningError& error) {
    // Other exceptions pass through unchanged.
    throw WhiteningError("page " + std::to_string(index + 1) + ": " + error.what());
  }
}

}  // namespace bkgremoval
}  // namespace nuv
