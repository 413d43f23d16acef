// PNM and BMP files, test patterns and writing them out.
#include <cstdio>
#include <string>

#include "CraftedImages.h"

namespace nuv {
namespace crafted {

// Sample bytes are appended as given and never checked against the header, so a caller can make a
// file that ends early, and must pass 16-bit samples already in big-endian order.
Bytes EncodePnm(std::uint32_t width, std::uint32_t height, int samples, int maxValue,
                const Bytes& samplesData) {
  const std::string header = std::string(samples == 1 ? "P5" : "P6") + "\n" +
                             std::to_string(width) + " " + std::to_string(height) + "\n" +
                             std::to_string(maxValue) + "\n";
  Bytes out(header.begin(), header.end());
  out.insert(out.end(), samplesData.begin(), samplesData.end());
  return out;
}

Bytes EncodeBmp(std::uint32_t width, std::uint32_t height, const Bytes& rgbRows) {
  // BMP rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and gets 12.
  const std::uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
  const std::uint32_t pixelBytes = rowBytes * height;
  // The pixels start at byte 54, behind a 14-byte file header and a 40-byte info header.
  // Zero-filling supplies the row padding and the fields not set below.
  Bytes out(54 + pixelBytes, 0);
  auto put32 = [&out](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  out[26] = 1;   // planes
  out[28] = 24;  // bits per pixel
  put32(34, pixelBytes);
  for (std::uint32_t y = 0; y < height; ++y) {
    // A positive height means the bottom row is stored first, so input row 0 goes to the last row
    // of the file.
    const std::size_t row = 54 + std::size_t{height - 1 - y} * rowBytes;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t in = (std::size_t{y} * width + x) * 3;
      // Input that ends early leaves the remaining pixels black, while the headers and file size
      // stay those of the full image.
      if (in + 2 >= rgbRows.size()) return out;
      out[row + 3 * x] = rgbRows[in + 2];  // blue, green, red
      out[row + 3 * x + 1] = rgbRows[in + 1];
      out[row + 3 * x + 2] = rgbRows[in];
    }
  }
  return out;
}

Bytes PatternPixels(std::uint32_t width, std::uint32_t height, int samples, int bytesPerSample) {
  Bytes out;
  out.reserve(std::size_t{width} * height * static_cast<std::size_t>(samples * bytesPerSample));
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int s = 0; s < samples; ++s) {
        // Light paper with darker strokes, so that whitening has work to do.
        const unsigned value = (x + 2 * y) % 7 == 0
                                   ? 40U + 30U * static_cast<unsigned>(s)
                                   : 200U + (x * 3 + y + static_cast<unsigned>(s) * 11) % 40;
        // Repeating the value makes 16-bit samples read the same in either byte order: 200 becomes
        // 0xC8C8.
        for (int b = 0; b < bytesPerSample; ++b) out.push_back(static_cast<std::uint8_t>(value));
      }
    }
  }
  return out;
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written =
      bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The close comes first so that it also happens after a short write; it can fail itself when
  // buffered bytes cannot be flushed.
  return std::fclose(file) == 0 && written;
}

}  // namespace crafted
}  // namespace nuv
