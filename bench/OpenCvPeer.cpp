/*
 * Registers one cv::LUT case that wraps the caller's buffers without copying them, so src, dst and
 * toneTable must stay alive until the table has run.
 */
#include "OpenCvPeer.h"

#include <opencv2/core.hpp>

namespace bench {

void AddOpenCvCases(Table& table, const DocumentPage& page, const unsigned char* toneTable,
                    const std::uint8_t* src, std::uint8_t* dst, const std::string& ourApply) {
  cv::setNumThreads(1);
  const int type = page.bytesPerPixel == 1 ? CV_8UC1 : CV_8UC3;
  const int rows = static_cast<int>(page.height);
  const int columns = static_cast<int>(page.width);
  const cv::Mat lut(1, 256, CV_8UC1, const_cast<unsigned char*>(toneTable));
  table.add(
      page.bytesPerPixel == 1 ? "cv::LUT (OpenCV)" : "cv::LUT per byte (OpenCV)", page.bytes(),
      [=] {
        const cv::Mat from(rows, columns, type, const_cast<std::uint8_t*>(src));
        // Already of the size and type cv::LUT produces, so the result lands in dst without a new
        // allocation.
        cv::Mat to(rows, columns, type, dst);
        cv::LUT(from, lut, to);
      },
      "memcpy", ourApply);
}

}  // namespace bench
