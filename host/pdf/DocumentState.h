// What a PdfDocument holds, for the files that make up its parts: the qpdf
// object, the images found on its pages and the stream of each.
#ifndef NUV_HOST_PDF_DOCUMENTSTATE_H
#define NUV_HOST_PDF_DOCUMENTSTATE_H

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <string>
#include <vector>

#include "PdfDocument.h"

namespace nuv {
namespace pdf {

struct PdfDocument::State {
  // Held for processMemoryFile, which reads from it for as long as the
  // document lives.
  std::string memory;
  QPDF qpdf;
  OpenOptions options;
  std::vector<ImageInfo> images;
  std::vector<QPDFObjectHandle> imageStreams;  // parallel to images
  std::vector<std::vector<int>> pageImages;
  std::set<std::string> warningsGiven;
};

// The text of a qpdf error for our messages: its detail, with the object it
// concerns when it names one.
std::string Describe(const QPDFExc& error);

// Fills the state's images and pageImages from the document's pages.
void CatalogueImages(PdfDocument::State& state);

// Whether an image can be whitened and how it is stored, or else why not;
// fills info's description fields too.
void ClassifyImage(QPDFObjectHandle image, const OpenOptions& options, ImageInfo& info);

// The filter names of a stream, abbreviations spelt out; empty for none.
// False when /Filter is neither a name nor an array of names.
bool StreamFilters(QPDFObjectHandle dictionary, std::vector<std::string>& filters);

}  // namespace pdf
}  // namespace nuv

#endif  // NUV_HOST_PDF_DOCUMENTSTATE_H
