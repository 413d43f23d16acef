// The chain of page directories of a TIFF file.  libtiff, as Leptonica uses
// it, quietly stops at a directory that lies past the end of a truncated
// file, so a cut-off document would pass for a shorter one; following the
// chain here tells the two apart.  Only the offsets are read: the pages
// themselves stay the codec's business.
#ifndef NUV_HOST_IMAGEIO_TIFFDIRECTORYCHAIN_H
#define NUV_HOST_IMAGEIO_TIFFDIRECTORYCHAIN_H

#include <string>

namespace nuv {
namespace imageio {

// Number of page directories (classic TIFF and BigTIFF).  Throws ImageError
// naming the file when a directory lies wholly or partly past the end of
// the file, when the chain loops, or when the header is not TIFF.
int countTiffDirectories(const std::string& path);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_TIFFDIRECTORYCHAIN_H
