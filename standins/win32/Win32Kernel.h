// A small POSIX-backed layer that offers the few Win32 kernel calls the
// module and its host use, under their usual names, so that code written
// for the host platform builds and runs on Linux unchanged.
//
// Named events live in a folder where only this user can create names
// ($XDG_RUNTIME_DIR when it is the user's own private folder, otherwise
// /dev/shm/nuv-events-<euid>), one owner-only (0600) file per name, so that
// no other user can open, signal, plant or take them.  The creator removes
// the object when it closes its handle.  Names follow the host's convention,
// e.g. "Local\IMAGEENG_CANCELED_EVENT_4242"; the "Local\" prefix selects this
// user's namespace.
#ifndef NUV_STANDINS_WIN32KERNEL_H
#define NUV_STANDINS_WIN32KERNEL_H

#include <cstddef>
#include <cstdint>

#include "nuv_hoststandins_export.h"

typedef void* HANDLE;
typedef int BOOL;
typedef std::uint32_t DWORD;
typedef std::uint32_t UINT;
typedef const char* LPCSTR;
typedef void* HGLOBAL;
typedef std::size_t SIZE_T;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD EVENT_ALL_ACCESS = 0x1F0003;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD INFINITE = 0xFFFFFFFF;

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// Names: "Local\NAME" or plain "NAME" (the same event); NAME must not be
// empty nor hold '/' or '\'.  Other namespaces ("Global\...") are refused.

// Opens an existing named event; null when there is none (or no right to it).
// Every handle has full access; inheritance across exec is not supported, so
// both arguments are accepted and ignored.
NUV_HOSTSTANDINS_EXPORT HANDLE OpenEventA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
// Creates a named event, replacing a leftover object of the same name; null
// on failure.  Security attributes are not supported and must be null.
NUV_HOSTSTANDINS_EXPORT HANDLE CreateEventA(void* securityAttributes, BOOL manualReset,
                                            BOOL initialState, LPCSTR name);
// Async-signal-safe: a host may call it from a signal handler.
NUV_HOSTSTANDINS_EXPORT BOOL SetEvent(HANDLE event);
NUV_HOSTSTANDINS_EXPORT BOOL ResetEvent(HANDLE event);
// Only a timeout of 0 is supported: tests the event without waiting.
// WAIT_OBJECT_0 when signalled (an auto-reset event is then reset),
// WAIT_TIMEOUT when not, WAIT_FAILED for a bad handle or another timeout.
NUV_HOSTSTANDINS_EXPORT DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// The creator's close removes the event's name; handles opened before keep
// working on the old object.
NUV_HOSTSTANDINS_EXPORT BOOL CloseHandle(HANDLE handle);

// Where this process's named events live, chosen on first use and kept:
// the folder NamedEvents.cpp describes; "" when there is none, and then no
// event can be created or opened.  Not a platform call: for hosts and
// tests that want to show or clean up the objects.
NUV_HOSTSTANDINS_EXPORT const char* NamedEventFolder();

NUV_HOSTSTANDINS_EXPORT void Sleep(DWORD milliseconds);
NUV_HOSTSTANDINS_EXPORT int _getpid();

// Fixed blocks only (GMEM_FIXED, optionally GMEM_ZEROINIT); null on failure.
NUV_HOSTSTANDINS_EXPORT HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Null on success, the block itself on failure (as the platform does).
NUV_HOSTSTANDINS_EXPORT HGLOBAL GlobalFree(HGLOBAL block);

#endif  // NUV_STANDINS_WIN32KERNEL_H
