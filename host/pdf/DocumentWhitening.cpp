// The pipeline of WhitenDocument.  qpdf's objects belong to the calling
// thread: the stored bytes are taken out there and new ones put back there;
// only decoding and encoding, which work on copies, run on the workers.
#include "DocumentWhitening.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <utility>

namespace nuv {
namespace pdf {
namespace {

struct Decoded {
  SourceImage source;
  imageio::Page page;
  std::string error;
};

struct Encoded {
  EncodedImage image;
  std::string error;
};

// The images whose pixels are in memory, from the start of their decoding
// (a lossless image's samples are taken out of the document then) until
// their new data are back in the document: admitted in the order of the
// pages, each once there is room for it.
class HeldImages {
 public:
  HeldImages(std::size_t most, std::uint64_t budget, const WhiteningHooks& hooks)
      : m_most(most), m_budget(budget), m_hooks(hooks) {}

  // Counts the image in when there is room for it.  An image alone is
  // always let in, however large: the document would not be done
  // otherwise.  Where the hooks count pixels for the whole process, an
  // image that would be the document's only one waits there for room.
  bool enter(std::uint64_t bytes) {
    if (m_count > 0 && m_count >= m_most) return false;
    if (m_hooks.reserve) {
      if (!m_hooks.reserve(bytes, m_count == 0)) return false;
    } else if (m_count > 0 && (bytes > m_budget || m_bytes > m_budget - bytes)) {
      return false;
    }
    ++m_count;
    m_bytes += bytes;
    m_mostCount = std::max(m_mostCount, m_count);
    m_mostBytes = std::max(m_mostBytes, m_bytes);
    return true;
  }
  void leave(std::uint64_t bytes) {
    --m_count;
    m_bytes -= bytes;
    if (m_hooks.release) m_hooks.release(bytes);
  }
  std::size_t count() const { return m_count; }
  std::size_t mostCount() const { return m_mostCount; }
  std::uint64_t mostBytes() const { return m_mostBytes; }

 private:
  const std::size_t m_most;
  const std::uint64_t m_budget;
  const WhiteningHooks& m_hooks;
  std::size_t m_count = 0;
  std::uint64_t m_bytes = 0;
  std::size_t m_mostCount = 0;
  std::uint64_t m_mostBytes = 0;
};

class Pipeline {
 public:
  Pipeline(PdfDocument& document, const WhiteningHooks& hooks, int imagesAtOnce,
           std::uint64_t pixelBudget)
      : m_document(document),
        m_hooks(hooks),
        m_aside(static_cast<std::size_t>(std::max(imagesAtOnce - 1, 1))),
        m_held(static_cast<std::size_t>(std::max(imagesAtOnce, 1)) + 1, pixelBudget, hooks) {
    const std::vector<ImageInfo>& images = document.images();
    m_report.images.resize(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
      if (images[i].whitenable) {
        m_order.push_back(static_cast<int>(i));
      } else {
        m_report.images[i].reason = images[i].reason;
      }
    }
  }

  DocumentReport run() {
    for (;;) {
      // Encodings done give their room to the images still to decode.
      while (!m_encoding.empty() && m_encoding.front().second.wait_for(std::chrono::seconds(0)) ==
                                        std::future_status::ready) {
        finishEncoding();
      }
      startDecoding();
      if (m_decoding.empty()) {
        if (m_next == m_order.size()) break;
        // The next image waits for room that only encodings hold.
        finishEncoding();
        continue;
      }
      std::pair<int, std::future<Decoded>> next = std::move(m_decoding.front());
      m_decoding.pop_front();
      Decoded decoded = next.second.get();
      whiten(next.first, decoded);
      while (m_encoding.size() > m_aside) finishEncoding();
      ++m_done;
      if (m_hooks.progress) m_hooks.progress(m_done, static_cast<int>(m_order.size()));
    }
    while (!m_encoding.empty()) finishEncoding();
    m_report.mostImagesHeld = m_held.mostCount();
    m_report.mostPixelBytesHeld = m_held.mostBytes();
    return std::move(m_report);
  }

 private:
  ImageOutcome& outcome(int image) { return m_report.images[static_cast<std::size_t>(image)]; }
  std::uint64_t bytesOf(int image) const {
    return PixelBytes(m_document.images()[static_cast<std::size_t>(image)]);
  }

  void stop() {
    m_report.stopped = true;
    m_next = m_order.size();
  }

  void leave(int image, const std::string& reason) {
    outcome(image).result = ImageResult::Left;
    outcome(image).reason = reason;
  }

  void startDecoding() {
    while (m_decoding.size() < m_aside && m_next < m_order.size()) {
      if (m_hooks.stopRequested && m_hooks.stopRequested()) {
        stop();
        return;
      }
      const int image = m_order[m_next];
      if (!m_held.enter(bytesOf(image))) {
        // Refused though it holds nothing: a stop came while it waited.
        if (m_held.count() == 0) stop();
        return;
      }
      ++m_next;
      SourceImage source;
      try {
        source = m_document.fetchImage(image);
      } catch (const PdfError& error) {
        m_held.leave(bytesOf(image));
        leave(image, error.what());
        continue;
      }
      m_decoding.emplace_back(image,
                              std::async(std::launch::async, [s = std::move(source)]() mutable {
                                Decoded decoded;
                                try {
                                  decoded.page = DecodeImage(std::move(s));
                                } catch (const std::exception& error) {
                                  decoded.error = error.what();
                                }
                                decoded.source = std::move(s);
                                return decoded;
                              }));
    }
  }

  void whiten(int image, Decoded& decoded) {
    // The pixels go with `decoded` unless they are handed to an encoding.
    struct Release {
      HeldImages& held;
      std::uint64_t bytes;
      bool handedOn = false;
      ~Release() {
        if (!handedOn) held.leave(bytes);
      }
    } release{m_held, bytesOf(image)};
    if (!decoded.error.empty()) {
      leave(image, decoded.error);
      return;
    }
    if (m_report.stopped) {
      leave(image, "stopped");
      return;
    }
    if (!m_hooks.whiten(decoded.page, image)) {
      outcome(image).result = ImageResult::Unchanged;
      return;
    }
    // The pixels are let go as soon as they are encoded, not when the
    // result is taken.
    m_encoding.emplace_back(
        image, std::async(std::launch::async,
                          [s = std::move(decoded.source), p = std::move(decoded.page)]() mutable {
                            Encoded encoded;
                            try {
                              encoded.image = EncodeImage(s, p);
                            } catch (const std::exception& error) {
                              encoded.error = error.what();
                            }
                            p = imageio::Page();
                            s.bytes = std::vector<std::uint8_t>();
                            return encoded;
                          }));
    release.handedOn = true;
  }

  void finishEncoding() {
    std::pair<int, std::future<Encoded>> next = std::move(m_encoding.front());
    m_encoding.pop_front();
    Encoded encoded = next.second.get();
    m_held.leave(bytesOf(next.first));
    if (!encoded.error.empty()) {
      leave(next.first, encoded.error);
      return;
    }
    m_document.replaceImage(next.first, encoded.image);
    outcome(next.first).result = ImageResult::Whitened;
    outcome(next.first).reason.clear();
  }

  PdfDocument& m_document;
  const WhiteningHooks& m_hooks;
  // Images decoded ahead of the one being whitened, and as many encoded
  // behind it.
  const std::size_t m_aside;
  HeldImages m_held;
  std::vector<int> m_order;
  std::size_t m_next = 0;
  int m_done = 0;
  DocumentReport m_report;
  // Declared last: destroyed first, so that an exception leaving run()
  // waits for the workers while what they use still exists.
  std::deque<std::pair<int, std::future<Decoded>>> m_decoding;
  std::deque<std::pair<int, std::future<Encoded>>> m_encoding;
};

void Count(PageTally& tally, const ImageOutcome& outcome) {
  switch (outcome.result) {
    case ImageResult::Whitened:
      ++tally.whitened;
      break;
    case ImageResult::Unchanged:
      ++tally.unchanged;
      break;
    case ImageResult::Left:
      ++tally.left[outcome.reason];
      break;
  }
}

}  // namespace

DocumentReport WhitenDocument(PdfDocument& document, const WhiteningHooks& hooks, int imagesAtOnce,
                              std::uint64_t pixelBudget) {
  return Pipeline(document, hooks, imagesAtOnce, pixelBudget).run();
}

int PageTally::leftCount() const {
  int total = 0;
  for (const auto& entry : left) total += entry.second;
  return total;
}

PageTally TallyPage(const PdfDocument& document, const DocumentReport& report, int page) {
  PageTally tally;
  for (int image : document.imagesOfPage(page)) {
    Count(tally, report.images[static_cast<std::size_t>(image)]);
  }
  return tally;
}

PageTally TallyDocument(const DocumentReport& report) {
  PageTally tally;
  for (const ImageOutcome& outcome : report.images) Count(tally, outcome);
  return tally;
}

std::string DescribeTally(const PageTally& tally) {
  const int left = tally.leftCount();
  if (tally.whitened + tally.unchanged + left == 0) return "no image";
  std::string text = std::to_string(tally.whitened) +
                     (tally.whitened == 1 ? " image whitened" : " images whitened");
  if (tally.unchanged > 0) text += ", " + std::to_string(tally.unchanged) + " unchanged";
  if (left > 0) {
    text += ", " + std::to_string(left) + " left (";
    bool first = true;
    for (const auto& entry : tally.left) {
      text += (first ? "" : ", ") + entry.first + ": " + std::to_string(entry.second);
      first = false;
    }
    text += ")";
  }
  return text;
}

}  // namespace pdf
}  // namespace nuv
