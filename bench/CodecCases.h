// The image layer's codecs on a page: decoding into memory of the caller's
// and encoding from it, per format, next to a memcpy of the page, with the
// file sizes; and the peak resident memory of one page through the codec
// layer and through the bkgremoval command, next to the page's pixel
// bytes.
#ifndef NUV_BENCH_CODECCASES_H
#define NUV_BENCH_CODECCASES_H

#include <string>

#include "DocumentPage.h"

namespace bench {

// self: this benchmark program, which measures memory in a child of its
// own (RunCodecRssCase); command: the bkgremoval program, or empty.
void RunCodecCases(const DocumentPage& page, int rounds, const std::string& self,
                   const std::string& command);

// The child's side: decodes input, encodes it to output (with LZW for a
// TIFF when lzw), prints its peak resident memory in KiB.
int RunCodecRssCase(const std::string& input, const std::string& output, bool lzw);

}  // namespace bench

#endif  // NUV_BENCH_CODECCASES_H
