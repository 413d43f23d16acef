// Whether the calling thread is inside one of the module's status callbacks.
// Internal to the module.
//
// The strip loop of "BackgroundRemoval" sends its statuses under its status
// lock, which is not recursive: a script function that the host script calls
// from its CallBack may run on a thread that holds that lock already.
#ifndef NUV_MESSAGING_CALLBACKNESTING_H
#define NUV_MESSAGING_CALLBACKNESTING_H

// True while RunCallBack loads or runs the host's CallBack on this thread,
// finalisers that the collector runs meanwhile included.
bool InsideStatusCallBack() noexcept;

#endif  // NUV_MESSAGING_CALLBACKNESTING_H
