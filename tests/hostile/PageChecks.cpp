/*
 * Reads a file page by page into memory, and runs the whitening engine over a single page.
 */
#include "PageChecks.h"

#include "ImageBkgRemoval.h"

namespace hostile {

std::vector<nuv::imageio::Page> ReadAllPages(const std::string& path) {
  std::vector<nuv::imageio::Page> pages;
  const int count = nuv::imageio::CountPages(path);
  for (int i = 0; i < count; ++i) pages.push_back(nuv::imageio::ReadPage(path, i));
  return pages;
}

nuv::imageio::Page Whitened(nuv::imageio::Page page, int strength) {
  CImageBkgRemoval engine;
  const unsigned bits = page.format == nuv::imageio::PixelFormat::Rgb24 ? 24 : 8;
  if (engine.Create(strength, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 1)) {
    // One buffer serves as source and destination, so the whitened pixels replace those in the
    // by-value page that is returned.
    engine.Apply(page.width, page.height, bits, page.pixels.data(), page.pixels.data());
  }
  return page;
}

}  // namespace hostile
