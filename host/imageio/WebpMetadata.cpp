#include "WebpMetadata.h"

#include <webp/demux.h>
#include <webp/mux.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "ImageIO.h"

namespace nuv {
namespace imageio {
namespace {

// A WebP file keeps its profile in front of the image data.
constexpr std::streamsize kHeadBytes = 4 * 1024 * 1024;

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

std::vector<std::uint8_t> WithWebpIccProfile(const std::vector<std::uint8_t>& webp,
                                             const std::vector<std::uint8_t>& profile) {
  const WebPData image{webp.data(), webp.size()};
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
