#include "StreamedPage.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "Interruption.h"

namespace nuv {
namespace bkgremoval {
namespace {

// Thrown through the reader from the rows' report once a stop is asked.
struct DecodingStopped {};

// How often a wait for rows looks for an interruption.
constexpr std::chrono::milliseconds kInterruptionCheck{20};

ImageFormat BitmapFormatOf(imageio::PixelFormat format) {
  return format == imageio::PixelFormat::Grey8 ? IMAGE_FORMAT_GRAY8 : IMAGE_FORMAT_RGB24;
}

}  // namespace

StreamedPage::StreamedPage(const std::string& path, int index, const imageio::ReadOptions& options,
                           imageio::FileFormat output, const ModuleEngineCalls& calls, int strength)
    : m_engine(calls), m_output(output) {
  // Strength 0 builds no table: Apply then leaves the rows as they came,
  // which is what such a page gets.
  m_engine.Create(strength, *calls.defaultMidTone, 1);
  m_thread = std::thread(&StreamedPage::decode, this, path, index, options);
  std::unique_lock<std::mutex> hold(m_lock);
  m_changed.wait(hold, [this] { return m_started; });
  if (m_rows != nullptr) return;
  hold.unlock();
  m_thread.join();
  if (m_failure) std::rethrow_exception(m_failure);
  // A page of one bit per pixel comes without rows, to go out as it came.
  if (m_shape.metadata.bilevel) return;
  throw imageio::ImageError(path + ": the page has no rows to whiten");
}

StreamedPage::~StreamedPage() {
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_stopped = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
  release();
}

void StreamedPage::release() noexcept {
  if (m_bitmap) m_bitmap->Unlock(m_rows);
  m_bitmap.reset();
  m_ring = std::vector<unsigned char>();
  m_rows = nullptr;
}

imageio::RowBuffer StreamedPage::makeRows(const imageio::PageShape& shape) {
  const std::size_t stride = std::size_t{shape.width} * imageio::BytesPerPixel(shape.format);
  std::vector<unsigned char> ring;
  host::HostBitmapPtr bitmap;
  unsigned char* rows = nullptr;
  const std::uint32_t ringRows = imageio::RingRowsFor(shape, m_output);
  if (ringRows != 0) {
    ring.resize(stride * ringRows);
    rows = ring.data();
  } else {
    bitmap.reset(
        host::CreateHostBitmap(shape.width, shape.height, BitmapFormatOf(shape.format), shape.dpi));
    rows = bitmap->Lock(0, bitmap->height);
  }
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_shape = shape;
    m_bitsPerPixel = shape.format == imageio::PixelFormat::Grey8 ? 8 : 24;
    m_ring = std::move(ring);
    m_ringRows = ringRows;
    m_bitmap = std::move(bitmap);
    m_rows = rows;
    m_stride = stride;
    m_started = true;
  }
  m_changed.notify_all();
  imageio::RowBuffer buffer(m_rows, m_stride);
  buffer.ringRows = m_ringRows;
  buffer.rowsDone = [this](std::uint32_t done) { whitenUpTo(done); };
  return buffer;
}

// On the decoding thread: the rows decoded since the last report are
// whitened where they lie, then handed to the encoder; in a ring, the
// decoding waits until the rows that the next report overwrites are taken.
void StreamedPage::whitenUpTo(std::uint32_t rows) {
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    if (m_stopped) throw DecodingStopped();
  }
  // A report's rows may wrap round the ring's end.
  while (rows > m_whitened) {
    const std::uint32_t slot = m_ringRows != 0 ? m_whitened % m_ringRows : m_whitened;
    const std::uint32_t count =
        m_ringRows != 0 ? std::min(rows - m_whitened, m_ringRows - slot) : rows - m_whitened;
    unsigned char* first = m_rows + std::size_t{slot} * m_stride;
    m_engine.Apply(m_shape.width, count, m_bitsPerPixel, first, first);
    m_whitened += count;
  }
  std::unique_lock<std::mutex> hold(m_lock);
  m_ready = rows;
  m_changed.notify_all();
  if (m_ringRows == 0 || rows >= m_shape.height) return;
  // The rows the reader makes before its next report go where these were.
  const std::uint32_t ahead = m_shape.rowsAhead;
  const std::uint32_t needTaken = rows + ahead > m_ringRows ? rows + ahead - m_ringRows : 0;
  m_changed.wait(hold, [&] { return m_stopped || m_taken >= needTaken; });
  if (m_stopped) throw DecodingStopped();
}

void StreamedPage::decode(const std::string& path, int index, const imageio::ReadOptions& options) {
  std::exception_ptr failure;
  try {
    const imageio::PageShape shape = imageio::ReadPageInto(
        path, index, options, [this](const imageio::PageShape& found) { return makeRows(found); });
    if (m_rows == nullptr) {
      const std::lock_guard<std::mutex> hold(m_lock);
      m_shape = shape;
    }
    // A reader that does not follow its rows has them all now.
    if (m_rows != nullptr) whitenUpTo(m_shape.height);
  } catch (const DecodingStopped&) {
  } catch (...) {
    failure = std::current_exception();
  }
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_failure = failure;
    m_started = true;
    m_ended = true;
  }
  m_changed.notify_all();
}

imageio::PageView StreamedPage::view() {
  imageio::PageView page;
  page.shape = m_shape;
  page.shape.dpi = m_shape.dpi;
  page.rows = m_rows;
  page.stride = m_stride;
  page.ringRows = m_ringRows;
  page.awaitRows = [this](std::uint32_t rows, std::uint32_t keepFrom) {
    return awaitRows(rows, keepFrom);
  };
  return page;
}

std::uint32_t StreamedPage::awaitRows(std::uint32_t rows, std::uint32_t keepFrom) {
  std::unique_lock<std::mutex> hold(m_lock);
  if (keepFrom > m_taken) {
    m_taken = keepFrom;
    m_changed.notify_all();
  }
  for (;;) {
    if (m_failure) std::rethrow_exception(m_failure);
    if (m_ready >= rows) return m_ready;
    if (m_ended) throw imageio::ImageError("the page's rows stopped at " + std::to_string(m_ready));
    if (host::PendingInterrupt() != 0) throw imageio::ImageError("interrupted");
    m_changed.wait_for(hold, kInterruptionCheck);
  }
}

void StreamedPage::finish(bool stop) {
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    if (stop) m_stopped = true;
  }
  m_changed.notify_all();
  if (m_thread.joinable()) m_thread.join();
  release();
  if (m_failure) std::rethrow_exception(m_failure);
}

}  // namespace bkgremoval
}  // namespace nuv
