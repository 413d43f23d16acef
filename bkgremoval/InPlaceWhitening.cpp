#include "InPlaceWhitening.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>

#include "CodecThreads.h"
#include "Interruption.h"
#include "PageWhitener.h"

namespace nuv {
namespace bkgremoval {
namespace {

constexpr const char* kGlobalFunction = "BackgroundRemoval";
constexpr const char* kLocalFunction = "LocalBackgroundRemoval";
constexpr int kProgressStep = 10;

unsigned int BitsPerPixelOf(const BitmapBuffer& bitmap) {
  return bitmap.format == IMAGE_FORMAT_RGB24 ? 24 : 8;
}

// A fiftieth of the page, as the script functions cut it, so that progress
// comes at the same pace; a small page is one strip.
std::uint32_t RowsPerStrip(std::uint32_t height) {
  const std::uint32_t rows = height / 50;
  return rows < 8 ? height : rows;
}

enum class StripsEnd { Done, Stopped, Failed };

// Maps rows [first, first + count) where they lie; the engine's result.
using RowMapper = std::function<std::uint32_t(std::uint32_t first, std::uint32_t count)>;

// Runs mapRows over the page's strips on the codec threads, which take
// any strip that is left.  Progress goes to the board (as
// "<function>:%<n>", which it shows under its label) at the multiples of
// ten that the strips begun reach; a pending interruption stops the strips
// not yet begun.
StripsEnd MapStrips(std::uint32_t height, const RowMapper& mapRows, const char* function,
                    host::StatusBoard& board) {
  const std::uint32_t rowsPerStrip = RowsPerStrip(height);
  const std::size_t strips = (std::size_t{height} + rowsPerStrip - 1) / rowsPerStrip;
  std::atomic<std::size_t> begun{0};
  std::atomic<bool> stopped{false};
  std::atomic<bool> failed{false};
  std::mutex progressLock;
  int reported = -1;
  imageio::RunInParallel(strips, [&](std::size_t strip) {
    if (stopped.load(std::memory_order_relaxed) || failed.load(std::memory_order_relaxed)) return;
    const int percent = static_cast<int>(begun.fetch_add(1) * 100 / strips);
    if (percent % kProgressStep == 0) {
      const std::lock_guard<std::mutex> hold(progressLock);
      if (percent > reported) {
        reported = percent;
        char status[64];
        std::snprintf(status, sizeof status, "%s:%%%d", function, percent);
        board.report(status);
      }
    }
    if (host::PendingInterrupt() != 0) {
      stopped.store(true);
      return;
    }
    const std::uint32_t first = static_cast<std::uint32_t>(strip) * rowsPerStrip;
    const std::uint32_t count = std::min(rowsPerStrip, height - first);
    if (mapRows(first, count) == CImageBkgRemoval::APPLY_BAD_ARGUMENTS) failed.store(true);
  });
  if (failed.load()) return StripsEnd::Failed;
  return stopped.load() ? StripsEnd::Stopped : StripsEnd::Done;
}

// A strength of 0 has no table: the page stays as it is, after the first
// progress point and its stop check, which a conversion would pass first.
StripsEnd LeaveUnchanged(const char* function, host::StatusBoard& board) {
  char status[64];
  std::snprintf(status, sizeof status, "%s:%%0", function);
  board.report(status);
  return host::PendingInterrupt() != 0 ? StripsEnd::Stopped : StripsEnd::Done;
}

// Keeps a bitmap's rows locked for as long as it lives.
class LockedPage {
 public:
  explicit LockedPage(BitmapBuffer& bitmap)
      : m_bitmap(bitmap), m_rows(bitmap.Lock(0, bitmap.height)) {}
  ~LockedPage() { m_bitmap.Unlock(m_rows); }
  LockedPage(const LockedPage&) = delete;
  LockedPage& operator=(const LockedPage&) = delete;
  unsigned char* rows() const { return m_rows; }

 private:
  BitmapBuffer& m_bitmap;
  unsigned char* m_rows;
};

void ThrowFailure(const char* function) {
  throw WhiteningError(std::string("not whitened (") + function + ":FAIL)");
}

}  // namespace

bool CanWhitenInPlace(const BitmapBuffer& bitmap) {
  if (bitmap.format != IMAGE_FORMAT_GRAY8 && bitmap.format != IMAGE_FORMAT_RGB24) return false;
  if (bitmap.width == 0 || bitmap.height == 0) return false;
  return std::uint64_t{bitmap.stride} == std::uint64_t{bitmap.width} * BitsPerPixelOf(bitmap) / 8;
}

InPlaceOutcome WhitenInPlace(const ModuleEngineCalls& calls, BitmapBuffer& bitmap,
                             std::optional<int> strength, InPlaceCurve curve,
                             host::StatusBoard& board) {
  const LockedPage page(bitmap);
  if (page.rows() == nullptr) {
    ThrowFailure(curve == InPlaceCurve::Global ? kGlobalFunction : kLocalFunction);
  }
  PixelRows rows;
  rows.rows = page.rows();
  rows.width = bitmap.width;
  rows.height = bitmap.height;
  rows.bitsPerPixel = BitsPerPixelOf(bitmap);
  rows.resolution = bitmap.resolution;
  return WhitenInPlace(calls, rows, strength, curve, board);
}

InPlaceOutcome WhitenInPlace(const ModuleEngineCalls& calls, const PixelRows& page,
                             std::optional<int> strength, InPlaceCurve curve,
                             host::StatusBoard& board) {
  unsigned char* const rows = page.rows;
  const char* function = curve == InPlaceCurve::Global ? kGlobalFunction : kLocalFunction;
  const std::uint32_t width = page.width;
  const std::uint32_t height = page.height;
  const unsigned int bitsPerPixel = page.bitsPerPixel;
  const std::size_t stride = std::size_t{width} * bitsPerPixel / 8;
  const unsigned char midTone = *calls.defaultMidTone;

  InPlaceOutcome outcome;
  ModuleGlobalEngine global(calls);
  ModuleLocalEngine local(calls);
  bool useLocal = false;
  // The global detection's proposal, as "GetBkgLevel" makes it.
  const auto globalProposal = [&] {
    // Strength 0 builds no table; the detection needs none.
    global.Create(0, midTone, 1);
    return CImageBkgRemoval::detectedStrength(
        global.CalcAutoBackgroundLevel(width, height, bitsPerPixel, rows));
  };
  if (curve == InPlaceCurve::Global) {
    outcome.strength = strength ? *strength : globalProposal();
  } else {
    const unsigned int dpi =
        page.resolution > 0 ? static_cast<unsigned int>(page.resolution) : *calls.unknownResolution;
    if (!local.EstimateBackground(width, height, bitsPerPixel, rows, 1, dpi)) {
      ThrowFailure(function);
    }
    useLocal = local.hasPaperMap() && (curve == InPlaceCurve::Local || local.suggestsLocal());
    // Auto gives an evenly lit page exactly what the global curve gives it.
    const bool globalDetection = curve == InPlaceCurve::Automatic && !useLocal;
    if (strength) {
      outcome.strength = *strength;
    } else {
      outcome.strength = globalDetection ? globalProposal() : local.proposedStrength(midTone);
    }
  }
  outcome.local = useLocal;

  StripsEnd end = StripsEnd::Done;
  if (useLocal) {
    end = local.Create(outcome.strength, midTone)
              ? MapStrips(
                    height,
                    [&](std::uint32_t first, std::uint32_t count) {
                      unsigned char* at = rows + first * stride;
                      return local.Apply(first, count, at, at);
                    },
                    function, board)
              : LeaveUnchanged(function, board);
  } else {
    end = global.Create(outcome.strength, midTone, 1)
              ? MapStrips(
                    height,
                    [&](std::uint32_t first, std::uint32_t count) {
                      unsigned char* at = rows + first * stride;
                      return global.Apply(width, count, bitsPerPixel, at, at);
                    },
                    function, board)
              : LeaveUnchanged(function, board);
  }
  if (end == StripsEnd::Failed) ThrowFailure(function);
  outcome.cancelled = end == StripsEnd::Stopped;
  return outcome;
}

}  // namespace bkgremoval
}  // namespace nuv
