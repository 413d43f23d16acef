// The rules by which a page keeps what its file says about it.
#ifndef NUV_HOST_IMAGEIO_METADATARULES_H
#define NUV_HOST_IMAGEIO_METADATARULES_H

#include "ImageIO.h"

namespace nuv {
namespace imageio {

// Drops an ICC profile whose colour space is not the page's: a CMYK or Lab
// profile on a page that became RGB, a colour profile on a grey page.
void DropForeignProfile(PageMetadata& metadata, PixelFormat format);

// The resolution to write for a page: the one its file gave, unless its
// dpi says otherwise (a caller changed it), else its dpi both ways;
// unknown when it has neither.  With `upright`, that of the page
// turned upright (writers of formats without an orientation field turn
// it), whose directions trade places for the orientations that swap axes.
Resolution ResolutionToWrite(const PageShape& shape, bool upright);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_METADATARULES_H
