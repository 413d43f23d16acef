// Between Leptonica images of any depth and rows of the two page formats.
#ifndef NUV_HOST_IMAGEIO_PIXCONVERSION_H
#define NUV_HOST_IMAGEIO_PIXCONVERSION_H

#include "ImageIO.h"
#include "LeptonicaPix.h"

namespace nuv {
namespace imageio {

// What the file said about a page before it was decoded.
struct SourceKind {
  bool grey;  // one sample per pixel, with or without alpha
};

// Normalises a decoded image by the rules of ImageIO.h and copies it, in
// one pass, into the rows that destination hands out.  Returns the page's
// shape with metadata, what the file said of the page, taking the image's
// resolution where it says none, and a profile only of the page's colour
// space.  Throws ImageError (without a file name) for a depth that has no
// rule and for a lack of memory; passes on what destination throws.
PageShape CopyPixInto(PIX* decoded, SourceKind kind, const PageMetadata& metadata,
                      const RowBufferSource& destination);

// True for an image of one bit per pixel without a palette.
bool IsBilevel(PIX* decoded);

// The shape of such an image with metadata (as copyPixInto makes it) and
// its rows in metadata.bilevel.  Throws ImageError when memory runs out.
PageShape BilevelShapeOf(PIX* decoded, const PageMetadata& metadata);

// An 8-bit grey or 32-bit RGB image of the page turned upright as its
// orientation says, with its resolution in whole pixels per inch, made in
// one pass over the rows.  Throws ImageError when memory runs out.
PixPtr PixFromRows(const PageView& page);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_PIXCONVERSION_H
