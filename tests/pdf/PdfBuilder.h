// Small PDFs made through qpdf's library, for the cases no tool makes on
// demand: images with chosen dictionaries and data (masks, /Decode arrays,
// colour spaces, lying sizes, bombs), forms, text layers and shared images.
#ifndef NUV_TESTS_PDF_PDFBUILDER_H
#define NUV_TESTS_PDF_PDFBUILDER_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nuv {
namespace pdftest {

// An image XObject: dictionary entries in PDF syntax besides /Type,
// /Subtype and /Length, e.g. "/Width 8 /Height 4 /ColorSpace /DeviceGray
// /BitsPerComponent 8", and its stored (already encoded) data.  An entry
// "/SMask" or "/ColorSpace [/ICCBased]" may be given as `extraStream`: a
// key whose value is made a stream holding extraData with extraDictionary.
struct ImageToMake {
  ImageToMake() = default;
  ImageToMake(std::string entries, std::string stored)
      : dictionary(std::move(entries)), data(std::move(stored)) {}

  std::string dictionary;
  std::string data;
  std::string extraKey;         // e.g. "/SMask"; empty for none
  std::string extraDictionary;  // the extra stream's dictionary entries
  std::string extraData;
  bool extraInArray = false;  // value is [/ICCBased <stream>]
};

struct PageToMake {
  PageToMake(std::vector<int> drawn, bool form = false, std::string layer = std::string())
      : images(std::move(drawn)), throughForm(form), text(std::move(layer)) {}

  std::vector<int> images;   // indexes into the document's image list
  bool throughForm = false;  // drawn by a form XObject the page draws
  std::string text;          // an invisible text layer, as OCR writes it
};

// Writes the document to `path`.
void BuildPdf(const std::string& path, const std::vector<ImageToMake>& images,
              const std::vector<PageToMake>& pages);

// Copies `input` to `output` with an invisible text line added to each
// page (texts[i] on page i), as OCR tools add their text layer.
void AddTextLayer(const std::string& input, const std::string& output,
                  const std::vector<std::string>& texts);

// Helpers for image data.
std::string Deflated(const std::string& samples);
std::string RunLengthEncoded(const std::string& samples);
// Grey or RGB samples of a paper-like page: light background, dark strokes.
std::string PaperSamples(std::uint32_t width, std::uint32_t height, int components);

}  // namespace pdftest
}  // namespace nuv

#endif  // NUV_TESTS_PDF_PDFBUILDER_H
