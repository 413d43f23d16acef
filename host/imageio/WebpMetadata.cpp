/*
 * Takes the colour profile and the EXIF block out of WebP files and puts a profile into a WebP
 * file held in memory. The profile reader gives libwebp's demuxer the head of the file, while the
 * EXIF reader walks the chunk headers itself and seeks over the payloads. Both readers answer
 * trouble with an empty vector; the writer throws instead. The functions share no state and can be
 * called in any order.
 */
#include "WebpMetadata.h"

#include <webp/demux.h>
#include <webp/mux.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "ImageIO.h"

namespace nuv {
namespace imageio {
namespace {

// A WebP file keeps its profile in front of the image data.
constexpr std::streamsize kHeadBytes = 4 * 1024 * 1024;
// More than any EXIF block of a camera or phone (a JPEG's holds 64 KB).
constexpr std::uint32_t kMostExifBytes = 4 * 1024 * 1024;
constexpr unsigned char kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the sign
// bit of an int. Bytes 1A 02 00 00 give 26 + 512 = 538.
std::uint32_t LittleEndian32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

struct DemuxerDeleter {
  void operator()(WebPDemuxer* demuxer) const { WebPDemuxDelete(demuxer); }
};

struct MuxDeleter {
  void operator()(WebPMux* mux) const { WebPMuxDelete(mux); }
};

}  // namespace

std::vector<std::uint8_t> ReadWebpIccProfile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> head(static_cast<std::size_t>(kHeadBytes));
  file.read(reinterpret_cast<char*>(head.data()), kHeadBytes);
  // A file shorter than the head fails the read but still counts its bytes; one that did not open
  // counts zero and leaves the head empty.
  head.resize(static_cast<std::size_t>(file.gcount()));
  const WebPData data{head.data(), head.size()};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  const std::unique_ptr<WebPDemuxer, DemuxerDeleter> demuxer(WebPDemuxPartial(&data, &state));
  if (!demuxer || state == WEBP_DEMUX_PARSE_ERROR) return {};
  if ((WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ICCP_FLAG) == 0) return {};
  WebPChunkIterator chunk;
  std::vector<std::uint8_t> profile;
  if (WebPDemuxGetChunk(demuxer.get(), "ICCP", 1, &chunk) != 0) {
    profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
  }
  WebPDemuxReleaseChunkIterator(&chunk);
  return profile;
}

std::vector<std::uint8_t> ReadWebpExifBlock(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  unsigned char riff[12];
  if (!file.read(reinterpret_cast<char*>(riff), sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WEBP", 4) != 0) {
    return {};
  }
  // Each chunk: its name, its size (little-endian) and its payload, padded
  // to an even length.  A walk past the file's end fails the next read.
  const std::uint64_t end = std::uint64_t{LittleEndian32(riff + 4)} + 8;
  std::uint64_t offset = sizeof riff;
  unsigned char header[8];
  while (offset + sizeof header <= end &&
         file.read(reinterpret_cast<char*>(header), sizeof header)) {
    const std::uint32_t size = LittleEndian32(header + 4);
    if (std::memcmp(header, "EXIF", 4) == 0) {
      // The size comes from the file, so it is checked before memory is taken for it.
      if (size > kMostExifBytes) return {};
      std::vector<std::uint8_t> block(size);
      if (!file.read(reinterpret_cast<char*>(block.data()), size)) return {};
      if (block.size() >= sizeof kExifHeader &&
          std::memcmp(block.data(), kExifHeader, sizeof kExifHeader) == 0) {
        block.erase(block.begin(), block.begin() + sizeof kExifHeader);
      }
      return block;
    }
    // A chunk of 5 bytes takes 6, so the first chunk at offset 12 puts the next at 12 + 8 + 6 =
    // 26.
    const std::uint64_t skipped = std::uint64_t{size} + (size & 1U);
    offset += sizeof header + skipped;
    if (!file.seekg(static_cast<std::streamoff>(skipped), std::ios::cur)) return {};
  }
  return {};
}

std::vector<std::uint8_t> WithWebpIccProfile(const std::vector<std::uint8_t>& webp,
                                             const std::vector<std::uint8_t>& profile) {
  const WebPData image{webp.data(), webp.size()};
  // The 0 here and in WebPMuxSetChunk means no copy: both input vectors must stay unchanged until
  // the file is assembled.
  const std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&image, 0));
  if (!mux) throw ImageError("cannot add the colour profile");
  const WebPData chunk{profile.data(), profile.size()};
  WebPData assembled{nullptr, 0};
  if (WebPMuxSetChunk(mux.get(), "ICCP", &chunk, 0) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
    WebPDataClear(&assembled);
    throw ImageError("cannot add the colour profile");
  }
  std::vector<std::uint8_t> result;
  // The assembled bytes belong to libwebp's allocator and have no owning object, so they are also
  // released when the copy runs out of memory.
  try {
    result.assign(assembled.bytes, assembled.bytes + assembled.size);
  } catch (...) {
    WebPDataClear(&assembled);
    throw;
  }
  WebPDataClear(&assembled);
  return result;
}

}  // namespace imageio
}  // namespace nuv
