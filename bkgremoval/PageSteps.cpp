#include "PageSteps.h"

namespace nuv {
namespace bkgremoval {
namespace {

// Keeps a row range of a bitmap locked for as long as it lives.
template <typename Bitmap, typename Rows>
class LockedRows {
 public:
  explicit LockedRows(Bitmap& bitmap) : m_bitmap(bitmap), m_rows(bitmap.Lock(0, bitmap.height)) {}
  ~LockedRows() { m_bitmap.Unlock(m_rows); }
  LockedRows(const LockedRows&) = delete;
  LockedRows& operator=(const LockedRows&) = delete;

  Rows get() const { return m_rows; }

 private:
  Bitmap& m_bitmap;
  Rows m_rows;
};

ImageFormat BitmapFormatOf(imageio::PixelFormat format) {
  return format == imageio::PixelFormat::Grey8 ? IMAGE_FORMAT_GRAY8 : IMAGE_FORMAT_RGB24;
}

}  // namespace

HostBitmapPtr DecodeIntoBitmap(const std::string& path, int index,
                               const imageio::ReadOptions& options) {
  HostBitmapPtr bitmap;
  std::unique_ptr<LockedRows<BitmapBuffer, unsigned char*>> rows;
  imageio::readPageInto(path, index, options, [&](const imageio::PageShape& shape) {
    bitmap.reset(
        host::CreateHostBitmap(shape.width, shape.height, BitmapFormatOf(shape.format), shape.dpi));
    rows = std::make_unique<LockedRows<BitmapBuffer, unsigned char*>>(*bitmap);
    return imageio::RowBuffer{rows->get(), bitmap->stride};
  });
  rows.reset();
  return bitmap;
}

void AppendBitmap(imageio::PageWriter& writer, const BitmapBuffer& bitmap) {
  imageio::PageView page;
  page.shape.width = bitmap.width;
  page.shape.height = bitmap.height;
  page.shape.format = bitmap.format == IMAGE_FORMAT_RGB24 ? imageio::PixelFormat::Rgb24
                                                          : imageio::PixelFormat::Grey8;
  page.shape.dpi = bitmap.resolution;
  page.stride = bitmap.stride;
  const LockedRows<const BitmapBuffer, const unsigned char*> rows(bitmap);
  page.rows = rows.get();
  writer.append(page);
}

}  // namespace bkgremoval
}  // namespace nuv
