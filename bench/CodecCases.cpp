/*
 * Times each codec's decoding and encoding through files in a temporary folder, then measures peak
 * memory in child processes. RunCodecCases first writes a whitened and an unwhitened file per
 * codec, then registers closures as table rows; they work on those files when the table runs. The
 * whitened files serve again as input for the memory children, one of which comes back into this
 * code through RunCodecRssCase. The folder therefore has to live until the last child has ended.
 */
#include "CodecCases.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <leptonica/allheaders.h>

#include "ImageBkgRemoval.h"
#include "ImageIO.h"
#include "Measure.h"
#include "PeakMemory.h"
#include "Report.h"

namespace bench {
namespace {

namespace fs = std::filesystem;
namespace imageio = nuv::imageio;
using imageio::FileFormat;

// Copies the pixels, so a caller may change the result without touching the benchmark's page.
imageio::Page PageOf(const DocumentPage& page) {
  imageio::Page out;
  out.width = page.width;
  out.height = page.height;
  out.format = page.bytesPerPixel == 1 ? imageio::PixelFormat::Grey8 : imageio::PixelFormat::Rgb24;
  out.dpi = 600;
  out.pixels = page.pixels;
  return out;
}

// The page as the command writes it: whitened at its proposed strength,
// mostly white paper with the strokes left.
imageio::Page WhitenedPageOf(const DocumentPage& page) {
  imageio::Page out = PageOf(page);
  const std::uint32_t bits = page.bytesPerPixel * 8;
  CImageBkgRemoval engine;
  const int strength =
      engine.CalcAutoBackgroundLevel(32, page.width, page.height, bits, out.pixels.data());
  // Source and destination are the same buffer, so the copy is whitened in place. If Create
  // returns false the page goes back unwhitened.
  if (engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1)) {
    engine.Apply(page.width, page.height, bits, out.pixels.data(), out.pixels.data());
  }
  return out;
}

// label names both the table rows and the files; two codecs share the extension tif, so only the
// label keeps their files apart.
struct Codec {
  const char* label;
  const char* extension;
  FileFormat format;
  imageio::WriteOptions options;
};

std::vector<Codec> Codecs() {
  imageio::WriteOptions lzw;
  lzw.tiffCompression = imageio::TiffCompression::Lzw;
  // The order matters: RunCodecCases picks entry 2, TIFF deflate, by its position as the file
  // Leptonica reads.
  return {{"PNG", "png", FileFormat::Png, {}},
          {"JPEG", "jpg", FileFormat::Jpeg, {}},
          {"TIFF deflate", "tif", FileFormat::Tiff, {}},
          {"TIFF LZW", "tif", FileFormat::Tiff, lzw}};
}

std::string FileOf(const fs::path& folder, const Codec& codec, const char* what) {
  std::string name = std::string(what) + "-" + codec.label + "." + codec.extension;
  // Labels may hold spaces: "whitened" with "TIFF deflate" becomes whitened-TIFF-deflate.tif.
  for (char& c : name) {
    if (c == ' ') c = '-';
  }
  return (folder / name).string();
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    // mkdtemp writes the chosen name over the X's, so it needs a writable string, and m_path is
    // taken only after it succeeds.
    std::string pattern = (fs::temp_directory_path() / "nuv-codec-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder");
    m_path = pattern;
  }
  ~TemporaryFolder() {
    // With an error code remove_all reports a failed removal there instead of throwing, which a
    // destructor must not let out.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return m_path; }

 private:
  fs::path m_path;
};

// Decimal megabytes: the grey A4 page of 34,799,360 bytes gives "34.8 MB".
std::string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  return text;
}

}  // namespace

int RunCodecRssCase(const std::string& input, const std::string& output, bool lzw) {
  // Decoded into memory of its own, as a host bitmap is, then encoded from
  // it: what one page of the command costs the codec layer.
  std::vector<std::uint8_t> rows;
  imageio::PageShape shape = imageio::ReadPageInto(
      input, 0, imageio::ReadOptions(), [&rows](const imageio::PageShape& found) {
        const std::size_t stride = found.width * imageio::BytesPerPixel(found.format);
        // The buffer can be sized only here, where the page's shape is known; its address is taken
        // after the resize, which may move it.
        rows.resize(stride * found.height);
        return imageio::RowBuffer{rows.data(), stride};
      });
  imageio::PageView view;
  // The view only points into rows, so rows must stay alive and unresized until append returns.
  view.shape = shape;
  view.rows = rows.data();
  view.stride = shape.width * imageio::BytesPerPixel(shape.format);
  imageio::WriteOptions options;
  // The output's extension selects the format but cannot tell the two TIFF compressions apart; the
  // flag does that.
  if (lzw) options.tiffCompression = imageio::TiffCompression::Lzw;
  imageio::PageWriter writer(output, imageio::FormatForExtension(output).value(), options);
  writer.append(view);
  // This number is the child's whole answer: the parent takes it as KiB and multiplies by 1024.
  std::printf("%ld\n", PeakResidentKiB());
  return 0;
}

void RunCodecCases(const DocumentPage& page, int rounds, const std::string& self,
                   const std::string& command) {
  // Declared first, so it is destroyed last, after the table whose closures name files in it.
  const TemporaryFolder folder;
  const imageio::Page original = PageOf(page);
  const imageio::Page whitened = WhitenedPageOf(page);
  const std::size_t bytes = page.bytes();
  const char* kind = page.bytesPerPixel == 1 ? "grey" : "RGB";

  char title[200];
  std::snprintf(title, sizeof title,
                "codecs on the %s page (%.1f MB of pixels): decoded into memory of the caller's, "
                "encoded from it",
                kind, static_cast<double>(bytes) / 1e6);
  Table table(title);
  // Filling the buffers now touches their memory ahead of the timing, so the first round does not
  // pay for mapping it.
  std::vector<std::uint8_t> copy(bytes, 1);
  std::vector<std::uint8_t> decoded(bytes, 1);
  // Later rows name their baseline by this label, so the same string has to be used throughout.
  const std::string floor = "memcpy of the page's pixels";
  table.add(floor, bytes, [&] { std::memcpy(copy.data(), original.pixels.data(), bytes); });
  std::vector<std::string> notes;
  for (const Codec& codec : Codecs()) {
    const std::string input = FileOf(folder.path(), codec, "whitened");
    imageio::PageWriter(input, codec.format, codec.options).append(whitened);
    const std::string busy = FileOf(folder.path(), codec, "busy");
    imageio::PageWriter(busy, codec.format, codec.options).append(original);
    // The encode row gets a file of its own, which leaves the input of the decode rows and of the
    // memory children as written above.
    const std::string encoded = FileOf(folder.path(), codec, "encoded");
    // Strings and codec are captured by value because they end with this loop pass, long before
    // table.run; decoded, whitened and original outlive the run and are captured by reference.
    table.add(
        std::string("decode ") + codec.label + " (whitened page)", bytes,
        [&decoded, input] {
          imageio::ReadPageInto(
              input, 0, imageio::ReadOptions(), [&decoded](const imageio::PageShape& shape) {
                return imageio::RowBuffer{decoded.data(),
                                          shape.width * imageio::BytesPerPixel(shape.format)};
              });
        },
        floor);
    // The writer is a temporary, destroyed at the end of the statement, so its closing work falls
    // inside the measured call.
    table.add(
        std::string("encode ") + codec.label + " (whitened page)", bytes,
        [&whitened, encoded, codec] {
          imageio::PageWriter(encoded, codec.format, codec.options).append(whitened);
        },
        floor);
    table.add(
        std::string("encode ") + codec.label + " (page before whitening)", bytes,
        [&original, busy, codec] {
          imageio::PageWriter(busy, codec.format, codec.options).append(original);
        },
        floor);
    notes.push_back(std::string(codec.label) + " files: whitened page " +
                    Megabytes(static_cast<double>(fs::file_size(input))) +
                    ", page before whitening " +
                    Megabytes(static_cast<double>(fs::file_size(busy))));
  }
  // The roads these codecs replace, in the same run: Leptonica's TIFF and
  // PNG writers (libtiff a row at a time through zlib; libpng with all
  // filters and the default strategy) and its TIFF reader.
  PIX* pix = pixRead(FileOf(folder.path(), Codecs()[2], "whitened").c_str());
  // If Leptonica cannot read the file, its three rows are left out and the rest of the table still
  // runs.
  if (pix != nullptr) {
    const std::string leptonicaTiff = (folder.path() / "leptonica.tif").string();
    const std::string leptonicaPng = (folder.path() / "leptonica.png").string();
    table.add(
        "Leptonica: encode TIFF deflate (whitened page)", bytes,
        [pix, leptonicaTiff] { pixWriteTiff(leptonicaTiff.c_str(), pix, IFF_TIFF_ZIP, "w"); },
        floor);
    table.add(
        "Leptonica: decode TIFF deflate (whitened page)", bytes,
        [leptonicaTiff] {
          PIX* read = pixRead(leptonicaTiff.c_str());
          pixDestroy(&read);
        },
        floor);
    table.add(
        "Leptonica: encode PNG (whitened page)", bytes,
        [pix, leptonicaPng] { pixWrite(leptonicaPng.c_str(), pix, IFF_PNG); }, floor);
  }
  // The closures run here and some hold the raw pix pointer, so pixDestroy has to come after; it
  // accepts a null pix.
  table.run(rounds);
  pixDestroy(&pix);
  PrintTable(table, notes);

  // Peak memory, each in a process of its own: the codec layer decoding
  // into and encoding from one buffer of the page, and the command on the
  // page, against the page's pixel bytes.
  std::printf("peak resident memory (VmHWM), %s page of %s pixels:\n", kind,
              Megabytes(static_cast<double>(bytes)).c_str());
  for (const Codec& codec : Codecs()) {
    const std::string input = FileOf(folder.path(), codec, "whitened");
    const std::string output = FileOf(folder.path(), codec, "rss");
    const bool lzw = codec.options.tiffCompression == imageio::TiffCompression::Lzw;
    // main recognises this mode only with exactly five arguments, so "-" fills the last place when
    // LZW is not wanted.
    const long layer = RunForNumber({self, "--codec-rss", input, output, lzw ? "lzw" : "-"});
    const long whole =
        RunForNumber({self, "--peak-of", command, "-q", "--jobs", "1", input, "-o", output});
    // KiB become bytes before the division: 68,000 KiB is 69.6 MB, or 2.00x the 34.8 MB of a grey
    // A4 page.
    std::printf(
        "  %-13s decode+encode %7.1f MB = %.2fx the pixels;  bkgremoval --jobs 1 %7.1f MB = "
        "%.2fx\n",
        codec.label, static_cast<double>(layer) * 1024 / 1e6,
        static_cast<double>(layer) * 1024 / static_cast<double>(bytes),
        static_cast<double>(whole) * 1024 / 1e6,
        static_cast<double>(whole) * 1024 / static_cast<double>(bytes));
  }
  std::printf("\n");
}

}  // namespace bench
