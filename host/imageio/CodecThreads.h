// The threads that encode and decode the pieces of one page at once (the
// strips of a TIFF page, the bands of a PNG page): one set for the whole
// process, as many as the processors it may use, shared by every page being
// coded, so that pages coded side by side do not multiply the threads.
#ifndef NUV_HOST_IMAGEIO_CODECTHREADS_H
#define NUV_HOST_IMAGEIO_CODECTHREADS_H

#include <cstddef>
#include <functional>

namespace nuv {
namespace imageio {

// Runs task(i) for every i in [0, count), on the codec threads and on the
// calling thread, which takes pieces too (so that a call never waits on a
// pool kept busy by other pages), and returns when every piece is done.
// The pieces may run in any order.  When pieces throw, the first exception
// is thrown once all have ended; the pieces not yet started are skipped.
void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& task);

// How many pieces run at once at most: the processors this process may
// use.
std::size_t ParallelPieces();

}  // namespace imageio
}  // namespace nuv

#endif  // NUV_HOST_IMAGEIO_CODECTHREADS_H
