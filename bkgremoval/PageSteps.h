// The two codec steps of a page, between files and host bitmaps: decoding
// straight into a new bitmap, and encoding straight from one.  They touch no
// Lua state, so they may run on any thread.
#ifndef NUV_BKGREMOVAL_TOOL_PAGESTEPS_H
#define NUV_BKGREMOVAL_TOOL_PAGESTEPS_H

#include <memory>
#include <string>

#include "HostBitmap.h"
#include "ImageIO.h"

namespace nuv {
namespace bkgremoval {

using HostBitmapPtr = std::unique_ptr<BitmapBuffer, host::HostBitmapDeleter>;

// Page `index` of the file in a new host bitmap.  Throws ImageError (naming
// the file) and std::bad_alloc.
HostBitmapPtr DecodeIntoBitmap(const std::string& path, int index,
                               const imageio::ReadOptions& options);

// Appends the grey or RGB bitmap to writer.  Throws ImageError.
void AppendBitmap(imageio::PageWriter& writer, const BitmapBuffer& bitmap);

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_PAGESTEPS_H
