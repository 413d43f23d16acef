// Opening a document through qpdf, with its recovery and without printing,
// and finding its images.
#include <qpdf/Constants.h>
#include <sys/stat.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "DocumentState.h"

namespace nuv {
namespace pdf {
namespace {

// Runs one step of qpdf's work with its errors as ours.
template <typename Step>
void ThroughQpdf(Step&& step) {
  try {
    step();
  } catch (const QPDFExc& error) {
    if (error.getErrorCode() == qpdf_e_password) {
      throw PdfError("the file is encrypted and needs a password");
    }
    throw PdfError(Describe(error));
  } catch (const PdfError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw PdfError("out of memory");
  } catch (const std::exception& error) {
    throw PdfError(error.what());
  }
}

}  // namespace

std::string Describe(const QPDFExc& error) {
  std::string text = error.getMessageDetail();
  if (text.empty()) text = error.what();
  if (!error.getObject().empty()) text = error.getObject() + ": " + text;
  return text;
}

bool LooksLikePdf(const std::string& path) {
  // Only a regular file is looked into: reading from a FIFO would wait for
  // a writer and take away the bytes its real reader needs.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  char head[1024];
  file.read(head, sizeof head);
  const std::string start(head, static_cast<std::size_t>(file.gcount()));
  return start.find("%PDF-") != std::string::npos;
}

PdfDocument::PdfDocument(const std::string& path, const OpenOptions& options)
    : m_state(std::make_unique<State>()) {
  m_state->options = options;
  m_state->qpdf.setSuppressWarnings(true);
  m_state->qpdf.setAttemptRecovery(true);
  ThroughQpdf([&] {
    m_state->qpdf.processFile(path.c_str());
    CatalogueImages(*m_state);
  });
}

PdfDocument::PdfDocument(std::string bytes, const std::string& name, const OpenOptions& options)
    : m_state(std::make_unique<State>()) {
  m_state->memory = std::move(bytes);
  m_state->options = options;
  m_state->qpdf.setSuppressWarnings(true);
  m_state->qpdf.setAttemptRecovery(true);
  ThroughQpdf([&] {
    m_state->qpdf.processMemoryFile(name.c_str(), m_state->memory.data(), m_state->memory.size());
    CatalogueImages(*m_state);
  });
}

PdfDocument::~PdfDocument() = default;

int PdfDocument::pageCount() const {
  return static_cast<int>(m_state->pageImages.size());
}

bool PdfDocument::encrypted() const {
  return m_state->qpdf.isEncrypted();
}

const std::vector<ImageInfo>& PdfDocument::images() const {
  return m_state->images;
}

const std::vector<int>& PdfDocument::imagesOfPage(int page) const {
  if (page < 0 || page >= pageCount()) throw PdfError("no page " + std::to_string(page + 1));
  return m_state->pageImages[static_cast<std::size_t>(page)];
}

double PdfDocument::pageWidthPoints(int page) const {
  imagesOfPage(page);  // checks the number
  try {
    // The document's own list of pages, which it keeps: the page helpers'
    // list is built afresh on each call, and a long document read page by
    // page would pay for all its pages every time.
    QPDFPageObjectHelper helper(m_state->qpdf.getAllPages()[static_cast<std::size_t>(page)]);
    QPDFObjectHandle box = helper.getMediaBox(true);
    if (!box.isRectangle()) return 0;
    const QPDFObjectHandle::Rectangle rectangle = box.getArrayAsRectangle();
    return std::abs(rectangle.urx - rectangle.llx);
  } catch (const std::exception&) {
    return 0;
  }
}

std::vector<std::string> PdfDocument::takeWarnings() {
  std::vector<std::string> fresh;
  for (const QPDFExc& warning : m_state->qpdf.getWarnings()) {
    std::string text = Describe(warning);
    if (m_state->warningsGiven.insert(text).second) fresh.push_back(std::move(text));
  }
  return fresh;
}

imageio::Page PdfDocument::readImage(int image) const {
  return DecodeImage(fetchImage(image));
}

void PdfDocument::replaceImage(int image, const imageio::Page& page) {
  replaceImage(image, EncodeImage(fetchImage(image), page));
}

}  // namespace pdf
}  // namespace nuv
