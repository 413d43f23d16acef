// OpenCV's cv::LUT on the same page and table, as a peer of Apply: built
// only with -DNUV_BENCH_OPENCV=ON, never a dependency of the module.
#ifndef NUV_BENCH_OPENCVPEER_H
#define NUV_BENCH_OPENCVPEER_H

#include <cstdint>
#include <string>

#include "DocumentPage.h"
#include "Measure.h"

namespace bench {

// Adds "cv::LUT" on one thread, from src to dst, compared with "memcpy" and
// with the case `ourApply`, so that the report says how many times our
// Apply's time it takes.  On a colour page it maps every byte through the
// table, which is not the module's colour rule but the same memory traffic
// with a plain lookup.
void AddOpenCvCases(Table& table, const DocumentPage& page, const unsigned char* toneTable,
                    const std::uint8_t* src, std::uint8_t* dst, const std::string& ourApply);

}  // namespace bench

#endif  // NUV_BENCH_OPENCVPEER_H
