// Writing the document back: every stream that was not replaced keeps its
// filters and bytes (nothing is decoded, nothing recompressed), objects
// streams and encryption stay as they came, and a linearised file is
// linearised again.
#include <qpdf/Buffer.hh>
#include <qpdf/QPDFWriter.hh>

#include <cstdio>

#include "DocumentState.h"
#include "ReplacementFile.h"

namespace nuv {
namespace pdf {
namespace {

void Configure(QPDFWriter& writer, QPDF& qpdf) {
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setCompressStreams(false);
  writer.setPreserveEncryption(true);
  writer.setObjectStreamMode(qpdf_o_preserve);
  writer.setLinearization(qpdf.isLinearized());
}

template <typename Step>
void Writing(Step&& step) {
  try {
    step();
  } catch (const QPDFExc& error) {
    throw PdfError("cannot write the document: " + Describe(error));
  } catch (const imageio::ImageError& error) {
    throw PdfError(error.what());
  } catch (const PdfError&) {
    throw;
  } catch (const std::exception& error) {
    throw PdfError(std::string("cannot write the document: ") + error.what());
  }
}

}  // namespace

std::uint64_t PdfDocument::write(const std::string& path,
                                 const std::function<bool()>& stopRequested) const {
  std::uint64_t bytes = 0;
  Writing([&] {
    imageio::ReplacementFile output(path);
    {
      QPDFWriter writer(m_state->qpdf);
      writer.setOutputFile(path.c_str(), output.stream(), false);
      Configure(writer, m_state->qpdf);
      writer.write();
    }
    // The stream starts empty, whatever the target is (a file, a pipe).
    const long end = std::ftell(output.stream());
    bytes = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    output.commit(stopRequested);
  });
  return bytes;
}

std::string PdfDocument::writeToMemory() const {
  std::string bytes;
  Writing([&] {
    QPDFWriter writer(m_state->qpdf);
    writer.setOutputMemory();
    Configure(writer, m_state->qpdf);
    writer.write();
    std::unique_ptr<Buffer> buffer(writer.getBuffer());
    bytes.assign(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
  });
  return bytes;
}

}  // namespace pdf
}  // namespace nuv
