// The little of a page's EXIF block that the image layer uses, read and
// made through libexif.  Blocks are handled as a JPEG's APP1 segment holds
// them behind "Exif\0\0" (PNG's eXIf chunk holds the same): a TIFF
// structure whose first directory describes the image.
#ifndef NUV_HOST_IMAGEIO_EXIFBLOCK_H
#define NUV_HOST_IMAGEIO_EXIFBLOCK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ImageIO.h"

namespace nuv {
namespace imageio {

struct ExifFacts {
  Orientation orientation = Orientation::TopLeft;
  Resolution resolution;  // unknown when the block gives none
};

// What the block's first directory says; the defaults for a block that
// says nothing or cannot be read.
ExifFacts ReadExifFacts(const std::uint8_t* block, std::size_t size);

// The block without its thumbnail, for a page whose pixels were changed
// (the thumbnail would still show the picture before): the first
// directory's link to the second, which describes the thumbnail, is cut,
// and the thumbnail's bytes go too where they end the block (but for a
// byte of padding), as they do in the blocks cameras and phones make.
// Every other byte stays where it was, so that offsets inside the block
// (maker notes) still hold.  The block as it is when it has no thumbnail
// or its structure cannot be followed.
std::vector<std::uint8_t> ExifWithoutThumbnail(const std::vector<std::uint8_t>& block);

// A block that says nothing but the orientation, for a JPEG made from a
// page whose file gave its orientation elsewhere (a TIFF tag).  Empty when
// memory runs out.
std::vector<std::uint8_t> ExifForOrientation(Orientation orientation);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_EXIFBLOCK_H
