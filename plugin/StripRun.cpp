// The strip worker of "BackgroundRemoval" and the parallel loop that runs it.

#include <cmath>
#include <cstddef>

#include "BitmapBuffer.h"
#include "FunctionStatuses.h"
#include "ImageBkgRemoval.h"
#include "LocalBkgRemoval.h"
#include "OutputStuff.h"
#include "StripRun.h"

// The locks of named critical sections are program-wide symbols, which the
// compilers emit with default visibility.  Hidden, they stay this module's
// own: no other library that happens to use the same names shares them, and
// they stay out of the module's exported interface.
#if defined(__clang__)
#define NUV_HIDE_CRITICAL_LOCK(name) __asm__(".hidden .gomp_critical_user_" #name ".var")
#else
#define NUV_HIDE_CRITICAL_LOCK(name) __asm__(".hidden .gomp_critical_user_" #name)
#endif
NUV_HIDE_CRITICAL_LOCK(nuv_bkg_status_lock);
NUV_HIDE_CRITICAL_LOCK(nuv_bkg_source_lock);
NUV_HIDE_CRITICAL_LOCK(nuv_bkg_output_lock);

namespace {

constexpr double kStripsPerImage = 50.0;
constexpr std::int32_t kFewestRowsPerStrip = 8;
constexpr int kProgressStep = 10;

struct LockedRows {
  const unsigned char* source;
  unsigned char* output;
};

// The bitmap library need not be safe for concurrent calls on one object,
// so each bitmap's Lock and Unlock calls go through a lock of their own.
LockedRows LockRows(StripRun& run, std::uint32_t firstRow, std::uint32_t rowCount) {
  LockedRows rows{};
  rows.source = LockSourceRows(*run.source, firstRow, rowCount);
#pragma omp critical(nuv_bkg_output_lock)
  rows.output = run.output->Lock(firstRow, rowCount);
  return rows;
}

void UnlockRows(StripRun& run, const LockedRows& rows) {
  UnlockSourceRows(*run.source, rows.source);
#pragma omp critical(nuv_bkg_output_lock)
  run.output->Unlock(rows.output);
}

// Rows firstRow .. firstRow + rowCount - 1, from and to the addresses of
// the first.  The global engine's Apply only reads through its source
// pointer; the local one needs to know where on its map the rows lie.
std::uint32_t ApplyRows(StripRun& run, std::uint32_t firstRow, const unsigned char* source,
                        unsigned char* output, std::uint32_t rowCount) {
  if (run.local != nullptr) return run.local->Apply(firstRow, rowCount, source, output);
  return run.engine->Apply(run.source->width, rowCount, BitsPerPixel(run.source->format),
                           const_cast<unsigned char*>(source), output);
}

// For a stride the engine's rule cannot express, each row on its own.
std::uint32_t ApplyEachRow(StripRun& run, std::uint32_t firstRow, const LockedRows& rows,
                           std::uint32_t rowCount) {
  if (rows.source == nullptr || rows.output == nullptr) {
    return CImageBkgRemoval::APPLY_BAD_ARGUMENTS;
  }
  const std::size_t stride = run.source->stride;
  std::uint32_t result = 0;
  for (std::uint32_t row = 0; row < rowCount && result != CImageBkgRemoval::APPLY_BAD_ARGUMENTS;
       ++row) {
    result =
        ApplyRows(run, firstRow + row, rows.source + row * stride, rows.output + row * stride, 1);
  }
  return result;
}

// The conversion itself holds no lock: strips are disjoint row ranges and
// the engine was set up before the loop.  A range that could not be locked
// comes back as a null source, which Apply refuses.
std::uint32_t ConvertRows(StripRun& run, std::uint32_t firstRow, std::uint32_t rowCount) {
  const LockedRows rows = LockRows(run, firstRow, rowCount);
  const std::uint32_t result = run.rowByRow
                                   ? ApplyEachRow(run, firstRow, rows, rowCount)
                                   : ApplyRows(run, firstRow, rows.source, rows.output, rowCount);
  UnlockRows(run, rows);
  return result;
}

// Ends the reports of the run; the caller holds the status lock.
void StopRun(StripRun& run) {
  run.running = 0;
  run.stripCount = 0;
}

// Progress and the stop check, once per strip.  A stop is seen and
// reported once: afterwards the strip count is 0 and nothing more is sent.
void PassProgressPoint(StripRun& run) {
#pragma omp critical(nuv_bkg_status_lock)
  {
    if (run.stripCount != 0) {
      const int percent = static_cast<int>(std::trunc(run.stripsBegun * 100.0 / run.stripCount));
      if (percent % kProgressStep == 0 && !ReportProgressOf(run.functionName, run.L, percent) &&
          run.running == 1) {
        CallBackFalseOf(run.functionName, run.L);
        StopRun(run);
      }
    }
    ++run.stripsBegun;
  }
}

void ReportStripResult(StripRun& run, std::uint32_t result) {
#pragma omp critical(nuv_bkg_status_lock)
  {
    if (run.stripCount != 0 && result == CImageBkgRemoval::APPLY_BAD_ARGUMENTS &&
        run.running == 1) {
      CallBackFail(run.functionName, run.L);
      StopRun(run);
    }
  }
}

// The rows behind the last whole strip belong to the last strip's worker.
bool LeftoverRowsDue(StripRun& run, std::int32_t strip, std::uint32_t stripEnd) {
  bool due = false;
#pragma omp critical(nuv_bkg_status_lock)
  due = strip + 1 == run.stripCount && stripEnd < run.source->height && run.running == 1;
  return due;
}

// Converts from the last strip's first row to the end, which does that
// strip's rows once more with the same result; the result is not checked,
// as the strip's own conversion has just succeeded on the same geometry.
void ConvertLeftoverRows(StripRun& run, std::uint32_t stripStart) {
  ConvertRows(run, stripStart, run.source->height - stripStart);
#pragma omp critical(nuv_bkg_status_lock)
  run.stripCount = 0;
}

}  // namespace

const unsigned char* LockSourceRows(const BitmapBuffer& bitmap, std::uint32_t firstRow,
                                    std::uint32_t rowCount) {
  const unsigned char* rows = nullptr;
#pragma omp critical(nuv_bkg_source_lock)
  rows = bitmap.Lock(firstRow, rowCount);
  return rows;
}

void UnlockSourceRows(const BitmapBuffer& bitmap, const unsigned char* rows) {
#pragma omp critical(nuv_bkg_source_lock)
  bitmap.Unlock(rows);
}

bool PassFirstProgressPoint(const char* functionName, lua_State* L) {
  StripRun run{};
  run.running = 1;
  run.stripCount = 1;
  run.L = L;
  run.functionName = functionName;
  PassProgressPoint(run);
  return run.running == 1;
}

std::uint32_t RowsPerStrip(std::uint32_t height) {
  const auto rows = static_cast<std::int32_t>(std::floor(height / kStripsPerImage));
  return rows < kFewestRowsPerStrip ? height : static_cast<std::uint32_t>(rows);
}

void ConvertStrip(StripRun& run, std::int32_t strip) {
  const std::uint32_t start = static_cast<std::uint32_t>(strip) * run.rowsPerStrip;
  PassProgressPoint(run);
  ReportStripResult(run, ConvertRows(run, start, run.rowsPerStrip));
  if (LeftoverRowsDue(run, strip, start + run.rowsPerStrip)) ConvertLeftoverRows(run, start);
}

// Every strip is converted even after a stop: the loop has no early exit,
// and once the strip count is 0 the remaining strips only do their rows.
void ConvertStrips(StripRun& run) {
  const std::int32_t strips = run.stripCount;
#pragma omp parallel for schedule(static)
  for (std::int32_t strip = 0; strip < strips; ++strip) {
    ConvertStrip(run, strip);
  }
}
