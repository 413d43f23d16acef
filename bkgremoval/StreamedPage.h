// A page whose decoding, whitening and encoding overlap: the page is
// decoded on a thread of its own, each band of rows is whitened in place
// by the module's global engine as soon as it is decoded, and the encoder
// takes the whitened rows as they come.  Only for a strength known before
// the first row (the global curve at a given strength) and a format pair
// whose reader and writer go row by row (JPEG, PNG or TIFF to the same);
// the pixels and the file are those of decoding, whitening and encoding
// one after the other.  Where the reader makes the rows in order and the
// writer takes them so (imageio::RingRowsFor), they pass through a ring of
// a few bands instead of a whole page, so that the page is never held
// whole.
#ifndef NUV_BKGREMOVAL_TOOL_STREAMEDPAGE_H
#define NUV_BKGREMOVAL_TOOL_STREAMEDPAGE_H

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "HostBitmap.h"
#include "ImageIO.h"
#include "ModuleEngine.h"

namespace nuv {
namespace bkgremoval {

class StreamedPage {
 public:
  // Starts decoding page `index` of path and returns once the page's shape
  // is known and its bitmap made.  Throws what the reader throws before
  // that (ImageError naming the file, std::bad_alloc), and WhiteningError
  // when the engine has no table for the strength.
  // output: the format the page is written as, which sets the ring.
  StreamedPage(const std::string& path, int index, const imageio::ReadOptions& options,
               imageio::FileFormat output, const ModuleEngineCalls& calls, int strength);
  // Stops the decoding where it is and waits for its thread.
  ~StreamedPage();
  StreamedPage(const StreamedPage&) = delete;
  StreamedPage& operator=(const StreamedPage&) = delete;

  // The page's shape; for a page of one bit per pixel (read so, without
  // rows to whiten) its metadata.bilevel, and view() is then nothing.
  const imageio::PageShape& shape() const { return m_shape; }

  // The page to encode: its rows, with awaitRows waiting for them.  Valid
  // as long as this object.
  imageio::PageView view();

  // Blocks until at least `rows` rows are decoded and whitened, and gives
  // how many are; the rows before keepFrom are the encoder's no more.  Throws the reader's error
  // when the decoding failed, and ImageError when the process was interrupted meanwhile.
  std::uint32_t awaitRows(std::uint32_t rows, std::uint32_t keepFrom);

  // Waits for the decoding to end (stopping it first when stop) and lets
  // the page's memory go (view() is no more); then rethrows the reader's
  // error, if it failed.
  void finish(bool stop);

 private:
  void decode(const std::string& path, int index, const imageio::ReadOptions& options);
  imageio::RowBuffer makeRows(const imageio::PageShape& shape);
  void whitenUpTo(std::uint32_t rows);
  void release() noexcept;  // after the thread ended

  ModuleGlobalEngine m_engine;
  imageio::FileFormat m_output;
  unsigned int m_bitsPerPixel = 8;
  imageio::PageShape m_shape;
  // The rows: a ring of them, or else a whole page in a host bitmap.
  std::vector<unsigned char> m_ring;
  std::uint32_t m_ringRows = 0;
  host::HostBitmapPtr m_bitmap;
  unsigned char* m_rows = nullptr;  // the bitmap's locked for the life of this object
  std::size_t m_stride = 0;
  std::uint32_t m_whitened = 0;  // the decoding thread's own count

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_started = false;  // the shape is known (or the decoding failed)
  bool m_ended = false;    // the decoding thread is done
  bool m_stopped = false;  // asked to stop
  std::uint32_t m_ready = 0;
  std::uint32_t m_taken = 0;  // rows the encoder is done with (a ring's)
  std::exception_ptr m_failure;
  std::thread m_thread;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_BKGREMOVAL_TOOL_STREAMEDPAGE_H
