// The pipeline of WhitenDocument.  qpdf's objects belong to the calling
// thread: the stored bytes are taken out there and new ones put back there;
// only decoding and encoding, which work on copies, run on the workers.
#include "DocumentWhitening.h"

#include <algorithm>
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

class Pipeline {
 public:
  Pipeline(PdfDocument& document, const WhiteningHooks& hooks, int jobs)
      : m_document(document), m_hooks(hooks), m_jobs(static_cast<std::size_t>(std::max(jobs, 1))) {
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
      startDecoding();
      if (m_decoding.empty()) break;
      std::pair<int, std::future<Decoded>> next = std::move(m_decoding.front());
      m_decoding.pop_front();
      Decoded decoded = next.second.get();
      whiten(next.first, decoded);
      while (m_encoding.size() > m_jobs) finishEncoding();
      ++m_done;
      if (m_hooks.progress) m_hooks.progress(m_done, static_cast<int>(m_order.size()));
    }
    while (!m_encoding.empty()) finishEncoding();
    return std::move(m_report);
  }

 private:
  ImageOutcome& outcome(int image) { return m_report.images[static_cast<std::size_t>(image)]; }

  void leave(int image, const std::string& reason) {
    outcome(image).result = ImageResult::Left;
    outcome(image).reason = reason;
  }

  void startDecoding() {
    while (m_decoding.size() < m_jobs && m_next < m_order.size()) {
      if (m_hooks.stopRequested && m_hooks.stopRequested()) {
        m_report.stopped = true;
        m_next = m_order.size();
        return;
      }
      const int image = m_order[m_next++];
      SourceImage source;
      try {
        source = m_document.fetchImage(image);
      } catch (const PdfError& error) {
        leave(image, error.what());
        continue;
      }
      m_decoding.emplace_back(image,
                              std::async(std::launch::async, [s = std::move(source)]() mutable {
                                Decoded decoded;
                                try {
                                  decoded.page = DecodeImage(s);
                                } catch (const std::exception& error) {
                                  decoded.error = error.what();
                                }
                                decoded.source = std::move(s);
                                return decoded;
                              }));
    }
  }

  void whiten(int image, Decoded& decoded) {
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
    m_encoding.emplace_back(image, std::async(std::launch::async, [s = std::move(decoded.source),
                                                                   p = std::move(decoded.page)]() {
                              Encoded encoded;
                              try {
                                encoded.image = EncodeImage(s, p);
                              } catch (const std::exception& error) {
                                encoded.error = error.what();
                              }
                              return encoded;
                            }));
  }

  void finishEncoding() {
    std::pair<int, std::future<Encoded>> next = std::move(m_encoding.front());
    m_encoding.pop_front();
    Encoded encoded = next.second.get();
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
  std::size_t m_jobs;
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

DocumentReport WhitenDocument(PdfDocument& document, const WhiteningHooks& hooks, int jobs) {
  return Pipeline(document, hooks, jobs).run();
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
