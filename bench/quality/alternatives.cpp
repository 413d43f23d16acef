// The known local methods the quality benchmark measures the paper map
// against, through Leptonica, on one page file:
//
//   nuv_whiten_alternative IN OUT blur-divide|morph-divide|lept-norm
//
// blur-divide: every channel divided by a box blur of itself as wide as a
//   few lines of text (a sixth of an inch each side), scaled so that the
//   blurred tone becomes 255.
// morph-divide: pixBackgroundNormMorph, the background from a grey closing
//   of the page reduced 4 times (a 15 x 15 closing there), mapped to 255.
// lept-norm: pixBackgroundNorm with Leptonica's own tile sizes, threshold
//   and smoothing, background 255.
//
// Writes OUT as PNG and prints "used=METHOD pass_ms=..." on one line.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// v x 255 / background per sample, for 8-bit grey and 32-bit RGB pages
// alike (the alpha byte of 32-bit pages is left as it is).
void divideBy(PIX* page, PIX* background) {
  const l_int32 width = pixGetWidth(page);
  const l_int32 height = pixGetHeight(page);
  const l_int32 depth = pixGetDepth(page);
  const l_int32 wpl = pixGetWpl(page);
  l_uint32* pixels = pixGetData(page);
  l_uint32* blurred = pixGetData(background);
  for (l_int32 y = 0; y < height; ++y) {
    l_uint32* line = pixels + y * wpl;
    l_uint32* under = blurred + y * wpl;
    const l_int32 samples = depth == 8 ? width : 4 * width;
    for (l_int32 i = 0; i < samples; ++i) {
      if (depth == 32 && i % 4 == 3) continue;  // the alpha byte
      const l_int32 v = GET_DATA_BYTE(line, i);
      const l_int32 b = std::max<l_int32>(1, GET_DATA_BYTE(under, i));
      const l_int32 divided = std::min<l_int32>(255, (v * 255 + b / 2) / b);
      SET_DATA_BYTE(line, i, static_cast<l_uint8>(divided));
    }
  }
}

int run(const char* in, const char* out, const std::string& method) {
  PIX* page = pixRead(in);
  if (page == nullptr) {
    std::fprintf(stderr, "nuv_whiten_alternative: cannot read %s\n", in);
    return 1;
  }
  const l_int32 dpi = pixGetXRes(page) > 0 ? pixGetXRes(page) : 300;
  const auto start = Clock::now();
  PIX* result = nullptr;
  if (method == "blur-divide") {
    const l_int32 half = std::max<l_int32>(8, dpi / 6);
    PIX* background = pixBlockconv(page, half, half);
    if (background != nullptr) {
      result = pixCopy(nullptr, page);
      divideBy(result, background);
      pixDestroy(&background);
    }
  } else if (method == "morph-divide") {
    result = pixBackgroundNormMorph(page, nullptr, 4, 15, 255);
  } else if (method == "lept-norm") {
    result = pixBackgroundNorm(page, nullptr, nullptr, 10, 15, 60, 40, 255, 2, 1);
  } else {
    std::fprintf(stderr, "nuv_whiten_alternative: unknown method %s\n", method.c_str());
    pixDestroy(&page);
    return 2;
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  pixDestroy(&page);
  if (result == nullptr) {
    std::fprintf(stderr, "nuv_whiten_alternative: %s failed\n", method.c_str());
    return 1;
  }
  if (pixGetDepth(result) == 32) pixSetSpp(result, 3);
  const l_int32 failed = pixWrite(out, result, IFF_PNG);
  pixDestroy(&result);
  if (failed != 0) {
    std::fprintf(stderr, "nuv_whiten_alternative: cannot write %s\n", out);
    return 1;
  }
  std::printf("used=%s pass_ms=%.3f\n", method.c_str(), ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: nuv_whiten_alternative IN OUT blur-divide|morph-divide|lept-norm\n");
    return 2;
  }
  setMsgSeverity(L_SEVERITY_ERROR);
  return run(argv[1], argv[2], argv[3]);
}
