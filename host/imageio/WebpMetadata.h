// The ICC profile of WebP files, in their ICCP chunk, through libwebp's
// demuxer and muxer, and their EXIF block, in the EXIF chunk; the pixels
// stay Leptonica's business.
#ifndef NUV_HOST_IMAGEIO_WEBPMETADATA_H
#define NUV_HOST_IMAGEIO_WEBPMETADATA_H

#include <cstdint>
#include <string>
#include <vector>

namespace nuv {
namespace imageio {

// The profile of the WebP file at path; empty when it has none or cannot
// be read (the pixels' reading reports that).
std::vector<std::uint8_t> ReadWebpIccProfile(const std::string& path);

// The EXIF block of the WebP file at path, the TIFF structure as a JPEG's
// APP1 segment holds it behind "Exif\0\0" (a chunk that starts with those
// six bytes too, as some writers make it, loses them); empty when it has
// none, an implausibly large one, or cannot be read.  The chunk lies
// behind the image data: the file's chunks are walked by their headers,
// without reading the image.
std::vector<std::uint8_t> ReadWebpExifBlock(const std::string& path);

// The WebP file held in `webp` with `profile` in an ICCP chunk.  Throws
// ImageError with libwebp's reason alone.
std::vector<std::uint8_t> WithWebpIccProfile(const std::vector<std::uint8_t>& webp,
                                             const std::vector<std::uint8_t>& profile);

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_WEBPMETADATA_H
