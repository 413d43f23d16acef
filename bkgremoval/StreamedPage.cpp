#include "StreamedPage.h"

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
                           const ModuleEngineCalls& calls, int strength)
    : m_engine(calls) {
  // Strength 0 builds no table: Apply then leaves the rows as they came,
  // which is what such a page gets.
  m_engine.Create(strength, *calls.defaultMidTone, 1);
  m_thread = std::thread(&StreamedPage::decode, this, path, index, options);
  std::unique_lock<std::mutex> hold(m_lock);
  m_changed.wait(hold, [this] { return m_started; });
  if (m_bitmap) return;
  hold.unlock();
  m_thread.join();
  if (m_failure) std::rethrow_exception(m_failure);
  throw imageio::ImageError(path + ": the page has no rows to whiten");
}

StreamedPage::~StreamedPage() {
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_stopped = true;
  }
  if (m_thread.joinable()) m_thread.join();
  release();
}

void StreamedPage::release() noexcept {
  if (!m_bitmap) return;
  m_bitmap->Unlock(m_rows);
  m_bitmap.reset();
  m_rows = nullptr;
}

imageio::RowBuffer StreamedPage::makeRows(const imageio::PageShape& shape) {
  host::HostBitmapPtr bitmap(
      host::CreateHostBitmap(shape.width, shape.height, BitmapFormatOf(shape.format), shape.dpi));
  unsigned char* rows = bitmap->Lock(0, bitmap->height);
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_shape = shape;
    m_bitsPerPixel = shape.format == imageio::PixelFormat::Grey8 ? 8 : 24;
    m_bitmap = std::move(bitmap);
    m_rows = rows;
    m_started = true;
  }
  m_changed.notify_all();
  imageio::RowBuffer buffer(m_rows, m_bitmap->stride);
  buffer.rowsDone = [this](std::uint32_t done) { whitenUpTo(done); };
  return buffer;
}

// On the decoding thread: the rows decoded since the last report are
// whitened where they lie, then handed to the encoder.
void StreamedPage::whitenUpTo(std::uint32_t rows) {
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    if (m_stopped) throw DecodingStopped();
  }
  if (rows > m_whitened) {
    const std::size_t stride = m_bitmap->stride;
    unsigned char* first = m_rows + m_whitened * stride;
    m_engine.Apply(m_shape.width, rows - m_whitened, m_bitsPerPixel, first, first);
    m_whitened = rows;
  }
  {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_ready = rows;
  }
  m_changed.notify_all();
}

void StreamedPage::decode(const std::string& path, int index, const imageio::ReadOptions& options) {
  std::exception_ptr failure;
  try {
    imageio::ReadPageInto(path, index, options,
                          [this](const imageio::PageShape& shape) { return makeRows(shape); });
    // A reader that does not follow its rows has them all now.
    if (m_bitmap) whitenUpTo(m_shape.height);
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
  page.shape.dpi = m_bitmap->resolution;
  page.rows = m_rows;
  page.stride = m_bitmap->stride;
  page.awaitRows = [this](std::uint32_t rows) { return awaitRows(rows); };
  return page;
}

std::uint32_t StreamedPage::awaitRows(std::uint32_t rows) {
  std::unique_lock<std::mutex> hold(m_lock);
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
  if (m_thread.joinable()) m_thread.join();
  release();
  if (m_failure) std::rethrow_exception(m_failure);
}

}  // namespace bkgremoval
}  // namespace nuv
