/*
 * Derives the pictures and counts shown for an opened page, without changing the page itself.
 * Reduction fixes the target size first, then shares the source rows and columns out among the
 * target pixels and averages each box. The 1:1 view places its square first and copies the pixels
 * in a separate step, so the copy can also work from a strip of rows. The paper map is drawn the
 * other way round, by looking up the block under each picture pixel.
 */
#include "PageViews.h"

#include <algorithm>
#include <vector>

namespace nuv {
namespace preview {
namespace {

// Rounds to nearest in 64 bits: a 2480 x 3508 page at longSide 1200 becomes 848 x 1200. The floor
// of 1 keeps a very thin page from losing a side.
std::uint32_t Scaled(std::uint32_t side, std::uint32_t longSide, std::uint32_t longest) {
  const std::uint64_t scaled =
      (static_cast<std::uint64_t>(side) * longSide + longest / 2) / longest;
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(scaled, 1));
}

// First source index of target cell i when `source` cells are shared out
// among `target` cells; cell i covers [Edge(i), Edge(i + 1)).
std::uint32_t Edge(std::uint32_t i, std::uint32_t source, std::uint32_t target) {
  // Neighbouring cells share an edge, so no source pixel is skipped or counted twice: 10 shared
  // among 4 gives edges 0, 2, 5, 7, 10.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(i) * source / target);
}

// Sums the channels of source rows [top, bottom) into one row of sums per
// target column, then writes their rounded means.
void ReduceRow(const imageio::Page& page, std::uint32_t top, std::uint32_t bottom,
               imageio::Page& reduced, std::uint32_t targetRow, std::vector<std::uint64_t>& sums) {
  const std::size_t channels = imageio::BytesPerPixel(page.format);
  // The caller passes the same buffer for each row, so the previous row's sums must go first.
  std::fill(sums.begin(), sums.end(), 0);
  for (std::uint32_t y = top; y < bottom; ++y) {
    const std::uint8_t* source = page.row(y);
    for (std::uint32_t column = 0; column < reduced.width; ++column) {
      const std::uint32_t left = Edge(column, page.width, reduced.width);
      const std::uint32_t right = Edge(column + 1, page.width, reduced.width);
      for (std::uint32_t x = left; x < right; ++x) {
        for (std::size_t c = 0; c < channels; ++c) {
          sums[column * channels + c] += source[x * channels + c];
        }
      }
    }
  }
  std::uint8_t* target = reduced.row(targetRow);
  for (std::uint32_t column = 0; column < reduced.width; ++column) {
    // The boxes differ in size, so the divisor is worked out per column. It is not zero for a
    // non-empty page, because the target is never larger than the source. Adding half of it rounds
    // to nearest: a sum of 1000 over 6 pixels gives 167.
    const std::uint64_t count =
        static_cast<std::uint64_t>(bottom - top) *
        (Edge(column + 1, page.width, reduced.width) - Edge(column, page.width, reduced.width));
    for (std::size_t c = 0; c < channels; ++c) {
      target[column * channels + c] =
          static_cast<std::uint8_t>((sums[column * channels + c] + count / 2) / count);
    }
  }
}

}  // namespace

Size ReducedSize(std::uint32_t width, std::uint32_t height, std::uint32_t longSide) {
  const std::uint32_t longest = std::max(width, height);
  if (longest <= longSide) return {width, height};
  return {Scaled(width, longSide, longest), Scaled(height, longSide, longest)};
}

imageio::Page ReducedCopy(const imageio::Page& page, std::uint32_t longSide) {
  const Size size = ReducedSize(page.width, page.height, longSide);
  // A page that is small enough is returned as a full copy, untouched by averaging.
  if (size.width == page.width && size.height == page.height) return page;
  imageio::Page reduced = imageio::MakePage(size.width, size.height, page.format, page.dpi);
  std::vector<std::uint64_t> sums(reduced.rowBytes());
  for (std::uint32_t row = 0; row < reduced.height; ++row) {
    ReduceRow(page, Edge(row, page.height, reduced.height),
              Edge(row + 1, page.height, reduced.height), reduced, row, sums);
  }
  return reduced;
}

GreyHistogram HistogramOf(const imageio::Page& page) {
  GreyHistogram counts{};
  const std::size_t pixels = static_cast<std::size_t>(page.width) * page.height;
  const std::uint8_t* p = page.pixels.data();
  if (page.format == imageio::PixelFormat::Grey8) {
    for (std::size_t i = 0; i < pixels; ++i) ++counts[p[i]];
    return counts;
  }
  for (std::size_t i = 0; i < pixels; ++i, p += 3) {
    // The weights add up to 256, so white gives (65280 + 128) >> 8 = 255 and the index stays
    // inside the table.
    const unsigned luminance = (77u * p[0] + 150u * p[1] + 29u * p[2] + 128u) >> 8;
    ++counts[luminance];
  }
  return counts;
}

Square SquareAround(const imageio::Page& page, std::uint32_t x, std::uint32_t y,
                    std::uint32_t size) {
  const std::uint32_t width = std::min(size, page.width);
  const std::uint32_t height = std::min(size, page.height);
  // Each corner is held at 0 first and then at the last position that fits: on a page 1000 wide
  // with size 400, x = 100 gives left 0 and x = 900 gives min(700, 600) = 600.
  return {std::min(x - std::min(x, width / 2), page.width - width),
          std::min(y - std::min(y, height / 2), page.height - height), width, height};
}

// Row 0 of `rows` is page row firstRow, which must not be greater than square.top or the unsigned
// difference wraps. The rows must span the page's full width, as left is not shifted, and reach
// down to the square's last row. With top 500 and firstRow 480, copying starts at strip row 20.
imageio::Page Cut(const imageio::Page& rows, const Square& square, std::uint32_t firstRow) {
  imageio::Page crop = imageio::MakePage(square.width, square.height, rows.format, rows.dpi);
  const std::size_t offset = square.left * imageio::BytesPerPixel(rows.format);
  for (std::uint32_t row = 0; row < square.height; ++row) {
    const std::uint8_t* source = rows.row(square.top - firstRow + row) + offset;
    std::copy(source, source + crop.rowBytes(), crop.row(row));
  }
  return crop;
}

imageio::Page CropAround(const imageio::Page& page, std::uint32_t x, std::uint32_t y,
                         std::uint32_t size) {
  return Cut(page, SquareAround(page, x, y, size), 0);
}

imageio::Page PaperMapPicture(const CLocalBkgRemoval& map, std::uint32_t pageWidth,
                              std::uint32_t pageHeight, std::uint32_t width, std::uint32_t height) {
  imageio::Page picture = imageio::MakePage(width, height, imageio::PixelFormat::Rgb24, 0);
  const std::uint32_t block = map.mapBlockSize();
  // With no map to draw, the picture goes back as MakePage made it.
  if (map.paperTones() == nullptr || block == 0) return picture;
  const std::uint32_t columns = map.mapColumns();
  const std::uint32_t lastRow = map.mapRows() - 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint64_t pageY = static_cast<std::uint64_t>(y) * pageHeight / height;
    // The clamp keeps the lookup inside the map for page pixels beyond its last block. For a page
    // 3508 high shown at 1200, y = 600 is page row 1754, which with blocks of 32 is map row 54.
    const std::uint32_t mapRow =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(pageY / block), lastRow);
    std::uint8_t* out = picture.row(y);
    for (std::uint32_t x = 0; x < width; ++x, out += 3) {
      const std::uint64_t pageX = static_cast<std::uint64_t>(x) * pageWidth / width;
      const std::size_t cell =
          static_cast<std::size_t>(mapRow) * columns +
          std::min<std::uint32_t>(static_cast<std::uint32_t>(pageX / block), columns - 1);
      const std::uint8_t tone = map.paperTones()[cell];
      // A zero in paperBlocks marks a tone that was filled in.
      const bool filled = map.paperBlocks()[cell] == 0;
      // Red is raised, green lowered a little and blue a lot, so the tint still follows the tone:
      // 200 becomes 227, 150, 66.
      out[0] = filled ? static_cast<std::uint8_t>((tone + 255) / 2) : tone;
      out[1] = filled ? static_cast<std::uint8_t>(tone * 3 / 4) : tone;
      out[2] = filled ? static_cast<std::uint8_t>(tone / 3) : tone;
    }
  }
  return picture;
}

}  // namespace preview
}  // namespace nuv
