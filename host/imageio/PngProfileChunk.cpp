/*
 * Unpacks and packs the data of an iCCP chunk through zlib. Reading steps over the keyword and
 * method byte and inflates the rest into a growing buffer; writing puts a fixed keyword before the
 * deflated profile. Neither direction looks inside the profile, and both hold it to the same size
 * limit.
 */
#include "PngProfileChunk.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace nuv {
namespace imageio {
namespace {

// No colour profile is this large; a chunk that inflates past it is a
// decompression bomb.
constexpr std::size_t kMaxProfileBytes = 64 * 1024 * 1024;
// PNG's keyword: 1 to 79 bytes and a NUL.
constexpr std::size_t kMaxKeywordBytes = 80;
constexpr char kKeyword[] = "ICC profile";

}  // namespace

std::vector<std::uint8_t> ProfileFromIccpChunk(const std::uint8_t* data, std::size_t size) {
  const std::size_t scan = std::min(size, kMaxKeywordBytes);
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(data, 0, scan));
  if (end == nullptr || end == data) return {};
  // Counts the keyword, its NUL and the method byte: an 11-byte keyword gives 11 + 2 = 13.
  const std::size_t header = static_cast<std::size_t>(end - data) + 2;
  if (size <= header || end[1] != 0) return {};  // method 0, deflate, is the only one
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return {};
  stream.next_in = const_cast<Bytef*>(data + header);
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(size - header, UINT32_MAX));
  std::vector<std::uint8_t> profile;
  int status = Z_OK;
  try {
    while (status == Z_OK) {
      const std::size_t done = profile.size();
      if (done >= kMaxProfileBytes) break;
      profile.resize(std::min(kMaxProfileBytes, std::max<std::size_t>(done * 2, 4096)));
      stream.next_out = profile.data() + done;
      stream.avail_out = static_cast<uInt>(profile.size() - done);
      status = inflate(&stream, Z_NO_FLUSH);
      // Cut back to the bytes really written, since the next round takes size() as its write
      // position.
      profile.resize(profile.size() - stream.avail_out);
    }
  } catch (const std::bad_alloc&) {
    status = Z_MEM_ERROR;
  }
  inflateEnd(&stream);
  // Truncated input ends in Z_BUF_ERROR and the size limit leaves Z_OK, so a partial profile is
  // never returned.
  if (status != Z_STREAM_END) return {};
  return profile;
}

std::vector<std::uint8_t> IccpChunkOf(const std::vector<std::uint8_t>& profile) {
  if (profile.empty() || profile.size() > kMaxProfileBytes) return {};
  uLongf packedBytes = compressBound(static_cast<uLong>(profile.size()));
  std::vector<std::uint8_t> chunk;
  try {
    // sizeof counts the keyword's NUL (12 bytes); the 1 is the method byte.
    chunk.resize(sizeof kKeyword + 1 + packedBytes);
  } catch (const std::bad_alloc&) {
    return {};
  }
  std::memcpy(chunk.data(), kKeyword, sizeof kKeyword);
  chunk[sizeof kKeyword] = 0;
  if (compress2(chunk.data() + sizeof kKeyword + 1, &packedBytes, profile.data(),
                static_cast<uLong>(profile.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  // compress2 has lowered packedBytes from the bound to the actual size.
  chunk.resize(sizeof kKeyword + 1 + packedBytes);
  return chunk;
}

}  // namespace imageio
}  // namespace nuv
