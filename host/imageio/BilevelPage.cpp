/*
 * Moves 1-bit pages between Leptonica's images, whose rows are padded to 32-bit words, and
 * BilevelPage, whose rows are padded to whole bytes. Both directions copy byte by byte in pixel
 * order, and what comes from Leptonica has the bits past the width cleared. On the way back the
 * image is also turned upright. A failed allocation surfaces as ImageError.
 */
#include "BilevelPage.h"

#include <new>

namespace nuv {
namespace imageio {
namespace {

// Takes over the new image; a null result from Leptonica is treated as lack of memory.
PixPtr Checked(PIX* pix) {
  if (pix == nullptr) throw ImageError("out of memory for a 1-bit page");
  return PixPtr(pix);
}

}  // namespace

BilevelPage BilevelFromPix(PIX* pix) {
  BilevelPage page;
  page.width = static_cast<std::uint32_t>(pixGetWidth(pix));
  page.height = static_cast<std::uint32_t>(pixGetHeight(pix));
  const std::size_t rowBytes = page.rowBytes();
  try {
    page.rows.resize(rowBytes * page.height);
  } catch (const std::bad_alloc&) {
    throw ImageError("out of memory for a 1-bit page");
  }
  const l_uint32* data = pixGetData(pix);
  const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(pix));
  for (std::uint32_t y = 0; y < page.height; ++y) {
    // wpl counts 32-bit words, not bytes: a row 10 pixels wide takes one word here but 2 bytes in
    // the page.
    const l_uint32* line = data + y * wpl;
    std::uint8_t* row = page.rows.data() + y * rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      // The macro finds the byte by pixel position on either byte order; a plain memory copy would
      // swap bytes within each word on a little-endian machine.
      row[i] = static_cast<std::uint8_t>(GET_DATA_BYTE(line, static_cast<l_int32>(i)));
    }
  }
  ClearSpareBits(page);
  return page;
}

void ClearSpareBits(BilevelPage& page) {
  const std::size_t rowBytes = page.rowBytes();
  const unsigned spare = static_cast<unsigned>(rowBytes * 8 - page.width);
  // Also covers a width of 0, where a row has no last byte to mask.
  if (spare == 0) return;
  // For a width of 10, a row has 2 bytes and 6 spare bits, and the mask is 0xC0: the two high bits
  // stay.
  const std::uint8_t mask = static_cast<std::uint8_t>(0xFFU << spare);
  for (std::uint32_t y = 0; y < page.height; ++y) page.rows[y * rowBytes + rowBytes - 1] &= mask;
}

PixPtr UprightPixOf(const BilevelPage& page, Orientation orientation) {
  PixPtr pix =
      Checked(pixCreate(static_cast<l_int32>(page.width), static_cast<l_int32>(page.height), 1));
  l_uint32* data = pixGetData(pix.get());
  const std::size_t wpl = static_cast<std::size_t>(pixGetWpl(pix.get()));
  const std::size_t rowBytes = page.rowBytes();
  for (std::uint32_t y = 0; y < page.height; ++y) {
    l_uint32* line = data + y * wpl;
    const std::uint8_t* row = page.rows.data() + y * rowBytes;
    for (std::size_t i = 0; i < rowBytes; ++i) {
      SET_DATA_BYTE(line, static_cast<l_int32>(i), row[i]);
    }
  }
  switch (orientation) {
    case Orientation::TopLeft:
      return pix;
    case Orientation::TopRight:
      return Checked(pixFlipLR(nullptr, pix.get()));
    case Orientation::BottomRight:
      return Checked(pixRotate180(nullptr, pix.get()));
    case Orientation::BottomLeft:
      return Checked(pixFlipTB(nullptr, pix.get()));
    case Orientation::RightTop:
      return Checked(pixRotate90(pix.get(), 1));
    case Orientation::LeftBottom:
      return Checked(pixRotate90(pix.get(), -1));
    // A clockwise turn followed by a left-right mirror swaps rows and columns, which no single
    // call above does.
    case Orientation::LeftTop: {
      const PixPtr turned = Checked(pixRotate90(pix.get(), 1));
      return Checked(pixFlipLR(nullptr, turned.get()));
    }
    case Orientation::RightBottom: {
      const PixPtr turned = Checked(pixRotate90(pix.get(), -1));
      return Checked(pixFlipLR(nullptr, turned.get()));
    }
  }
  // Reached only for a value that is none of the enumerators; the page is then left unturned.
  return pix;
}

}  // namespace imageio
}  // namespace nuv
