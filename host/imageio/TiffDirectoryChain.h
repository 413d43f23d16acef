// The chain of page directories of a TIFF file.  libtiff quietly stops at
// a directory that lies past the end of a truncated file, so a cut-off
// document would pass for a shorter one; following the chain here tells
// the two apart.  Only the offsets are read: the pages themselves stay the
// codec's business, which opens each page at its offset instead of walking
// the chain again, so that reading a document's pages in turn costs one
// walk in all.
#ifndef NUV_HOST_IMAGEIO_TIFFDIRECTORYCHAIN_H
#define NUV_HOST_IMAGEIO_TIFFDIRECTORYCHAIN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nuv {
namespace imageio {

// Where the page directories of one TIFF file lie, in page order.
struct TiffChain {
  bool bigEndian = false;
  bool bigTiff = false;
  std::vector<std::uint64_t> offsets;
};

// Walks the chain (classic TIFF and BigTIFF).  Throws ImageError naming
// the file when a directory lies wholly or partly past the end of the
// file, when the chain loops, or when the header is not TIFF.
TiffChain WalkTiffChain(const std::string& path);

// The chain of the file as its last walk in this process found it, when
// the file is still the one that was walked (same file, size and change
// times, and page `page`'s directory still links to the next page's);
// otherwise a fresh walk, which is kept for the next call.  Throws as
// WalkTiffChain.
std::shared_ptr<const TiffChain> TiffChainFor(const std::string& path, std::size_t page);

// A fresh walk, kept for the TiffChainFor calls that follow.  For counting
// the pages: a count is always the file's as it is now.
std::shared_ptr<const TiffChain> WalkAndKeepTiffChain(const std::string& path);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_TIFFDIRECTORYCHAIN_H
