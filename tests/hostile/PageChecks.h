// Reading every page of a result, and the expected whitening of a page.
#ifndef NUV_TESTS_HOSTILE_PAGECHECKS_H
#define NUV_TESTS_HOSTILE_PAGECHECKS_H

#include <string>
#include <vector>

#include "ImageIO.h"
#include "ScratchFolder.h"

namespace hostile {

using nuv_test::FolderEntries;
using nuv_test::ScratchFolder;

// Every page of a file as the image layer reads it.
std::vector<nuv::imageio::Page> ReadAllPages(const std::string& path);

// The page whitened by the engine at that strength, rows packed as the
// host's bitmaps have them.
nuv::imageio::Page Whitened(nuv::imageio::Page page, int strength);

}  // namespace hostile

#endif  // NUV_TESTS_HOSTILE_PAGECHECKS_H
