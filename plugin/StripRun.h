// The parallel strip loop of "BackgroundRemoval" and "LocalBackgroundRemoval":
// the image is cut into horizontal strips that the workers of one OpenMP
// team convert, each strip locked in both bitmaps, mapped through the
// global or the local engine and unlocked again.
//
// Three named critical sections serialise what is shared: the status lock
// (the run state below and every status callback into the host's Lua
// state), and one lock each around the Lock/Unlock calls of the source and
// of the output bitmap.  No two of them are ever held together, and the
// conversions run outside all of them.
#ifndef NUV_PLUGIN_STRIPRUN_H
#define NUV_PLUGIN_STRIPRUN_H

#include <cstdint>

extern "C" {
#include <lua.h>
}

class BitmapBuffer;
class CImageBkgRemoval;
class CLocalBkgRemoval;

// Shared by reference with every worker for the duration of one call.
struct StripRun {
  // Status lock: the three counters.
  std::int32_t running;      // 1, or 0 once the run was cancelled or failed
  std::int32_t stripCount;   // 0 once the run stopped or the last strip is done
  std::int32_t stripsBegun;  // strips that passed their progress step

  std::uint32_t rowsPerStrip;
  bool rowByRow;  // the engine's rule does not give the stride
  // One of the two engines converts; each is set up before the loop and
  // only read inside it (the global one's table is built).
  CImageBkgRemoval* engine;
  const CLocalBkgRemoval* local;  // estimated on the whole source page
  const BitmapBuffer* source;
  BitmapBuffer* output;
  lua_State* L;
  const char* functionName;  // of the statuses, e.g. "BackgroundRemoval"
};

// Lock and Unlock of a bitmap that a script handed in, under the source
// lock, from any thread: a script function called from inside CallBack may
// run while the loop's workers lock the rows of that same bitmap.  Both
// return at once; the pixels are used outside the lock.
const unsigned char* LockSourceRows(const BitmapBuffer& bitmap, std::uint32_t firstRow,
                                    std::uint32_t rowCount);
void UnlockSourceRows(const BitmapBuffer& bitmap, const unsigned char* rows);

// The first progress point of a run, for the calls that convert no strips
// (strength 0 copies, an empty page fails): percent 0 and the stop check,
// under the status lock, as strip 0 passes it.  False once a stop was seen
// and functionName:FALSE sent.
bool PassFirstProgressPoint(const char* functionName, lua_State* L);

// Rows per strip for an image of `height` rows (not 0): a fiftieth of the
// height, or the whole height when that would be fewer than 8 rows.
std::uint32_t RowsPerStrip(std::uint32_t height);

// Converts the strip `strip`, with its progress step before and the status
// after, and for the last strip the rows that the division left over.
void ConvertStrip(StripRun& run, std::int32_t strip);

// Runs ConvertStrip over strips 0 .. stripCount - 1 on the default team,
// static schedule, and returns when all are done.  run.running tells the
// outcome; a FALSE or FAIL status has been sent when it is 0.
void ConvertStrips(StripRun& run);

#endif  // NUV_PLUGIN_STRIPRUN_H
