// Whitens a small page through the installed module and checks the bytes.
#include <ImageBkgRemoval.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

int failures = 0;

void expect(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "consumer_app: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  CImageBkgRemoval engine;
  expect(engine.Create(10, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 4), "Create failed");

  // Two rows of 5 grey pixels; alignment 4 gives stride 8, so each row ends
  // in 3 fill bytes, which must keep their contents.
  std::vector<unsigned char> rows = {0, 150, 200, 250, 149, 7, 7, 7,
                                     0, 150, 200, 250, 149, 7, 7, 7};
  expect(engine.Apply(5, 2, 8, rows.data(), nullptr) == 16, "size query is not 16");
  expect(engine.Apply(5, 2, 8, rows.data(), rows.data()) == 16, "Apply did not return 16");
  const std::vector<unsigned char> whitened = {0, 150, 205, 255, 149, 7, 7, 7,
                                               0, 150, 205, 255, 149, 7, 7, 7};
  expect(rows == whitened, "Apply gave the wrong bytes");

  std::vector<unsigned char> page(64 * 64, 220);
  CImageBkgRemoval detector;
  SAutoBkgRemovalParams params;
  expect(params.blockSize == CImageBkgRemoval::DEFAULT_BLOCK_SIZE, "default block size");
  expect(detector.CalcAutoBackgroundLevel(params, 64, 64, 8, page.data()) == 33,
         "level of a uniform 220 page is not 33");
  expect(detector.CalcAutoBackgroundLevel(0U, 64, 64, 8, page.data()) ==
             CImageBkgRemoval::BAD_BACKGROUND_STRENGTH_VALUE,
         "block size 0 is not rejected");

  if (failures == 0) std::puts("consumer_app: ok");
  return failures == 0 ? 0 : 1;
}
