// Named events shared between the processes of one user.
//
// Each event is a small POSIX shared memory object holding a lock-free
// atomic flag, so that any process of the same user that knows the name can
// map it and signal it.  "Local\NAME" lives as "/nuv-<euid>-NAME": the user
// id in the object name keeps users apart even where they share /dev/shm,
// and owner-only permissions keep anyone else from opening it.
//
// A handle maps the object but holds no descriptor: the descriptor is closed
// right after mmap, so that opening and closing an event many times (once
// per progress check) leaves nothing behind.
//
// SetEvent, ResetEvent and WaitForSingleObject only touch the handle and the
// mapped flag: no allocation, no lock, no stdio.  They are async-signal-safe,
// so a host may signal its cancel event from a SIGINT handler.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

#include "Win32Kernel.h"

namespace {

// The part of an event that every process maps.
struct SharedEvent {
  std::atomic<std::uint32_t> signalled;
  std::uint32_t manualReset;
};
static_assert(std::atomic<std::uint32_t>::is_always_lock_free,
              "the event flag must be usable from shared memory and signal handlers");

constexpr std::uint32_t EVENT_HANDLE_MAGIC = 0x4E455654;  // "NEVT"
constexpr std::size_t SHM_NAME_CAPACITY = NAME_MAX + 1;
constexpr char LOCAL_PREFIX[] = "Local\\";

// What a HANDLE points to.  The magic lets the calls reject pointers that
// are not event handles (null, or a handle already closed).
struct EventHandle {
  std::uint32_t magic;
  SharedEvent* shared;
  bool owner;  // the creator removes the object when it closes its handle
  char shmName[SHM_NAME_CAPACITY];
};

// Builds the shared memory name of an event; false when the name has no
// place in this user's namespace ("Global\...", a '/' or '\' in the name,
// empty or too long).
bool SharedMemoryName(LPCSTR eventName, char (&shmName)[SHM_NAME_CAPACITY]) {
  if (eventName == nullptr) return false;
  const std::size_t prefixLength = sizeof LOCAL_PREFIX - 1;
  if (std::strncmp(eventName, LOCAL_PREFIX, prefixLength) == 0) eventName += prefixLength;
  if (*eventName == '\0' || std::strpbrk(eventName, "/\\") != nullptr) return false;
  const int length = std::snprintf(shmName, sizeof shmName, "/nuv-%lu-%s",
                                   static_cast<unsigned long>(geteuid()), eventName);
  // The whole name, '/' included, stays within NAME_MAX: a file name under
  // /dev/shm with one character to spare.
  return length > 0 && static_cast<std::size_t>(length) <= NAME_MAX;
}

EventHandle* AsEvent(HANDLE handle) {
  EventHandle* event = static_cast<EventHandle*>(handle);
  if (event == nullptr || event->magic != EVENT_HANDLE_MAGIC) return nullptr;
  return event;
}

// An object of ours: owned by this user, open to nobody else, big enough.
bool IsUsableEventObject(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) return false;
  return status.st_size >= static_cast<off_t>(sizeof(SharedEvent));
}

// Maps the object behind fd and closes fd in every case.
SharedEvent* MapAndClose(int fd) {
  void* mapping = mmap(nullptr, sizeof(SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return mapping == MAP_FAILED ? nullptr : static_cast<SharedEvent*>(mapping);
}

// Wraps a mapping into a handle; unmaps it when no handle can be had.
HANDLE NewHandle(SharedEvent* shared, bool owner, const char* shmName) {
  EventHandle* event = new (std::nothrow) EventHandle;
  if (event == nullptr) {
    munmap(shared, sizeof(SharedEvent));
    if (owner) shm_unlink(shmName);
    return nullptr;
  }
  event->magic = EVENT_HANDLE_MAGIC;
  event->shared = shared;
  event->owner = owner;
  std::memcpy(event->shmName, shmName, std::strlen(shmName) + 1);
  return event;
}

// Creates the object exclusively; -1 with errno set on failure.  The mode is
// set again after creation because the umask may have taken bits from it.
int CreateExclusive(const char* shmName) {
  const int fd = shm_open(shmName, O_RDWR | O_CREAT | O_EXCL, S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ftruncate(fd, sizeof(SharedEvent)) != 0) {
    const int error = errno;
    close(fd);
    shm_unlink(shmName);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

HANDLE OpenEventA(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, LPCSTR name) {
  char shmName[SHM_NAME_CAPACITY];
  if (!SharedMemoryName(name, shmName)) return nullptr;
  const int fd = shm_open(shmName, O_RDWR, 0);
  if (fd < 0) return nullptr;
  if (!IsUsableEventObject(fd)) {
    close(fd);
    return nullptr;
  }
  SharedEvent* shared = MapAndClose(fd);
  if (shared == nullptr) return nullptr;
  return NewHandle(shared, false, shmName);
}

HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
  char shmName[SHM_NAME_CAPACITY];
  if (securityAttributes != nullptr || !SharedMemoryName(name, shmName)) return nullptr;
  // Whatever carries this name now is a leftover of a creator that died
  // without closing it; its flag must not count as a fresh request.
  shm_unlink(shmName);
  int fd = CreateExclusive(shmName);
  if (fd < 0 && errno == EEXIST) {  // another creator got in between
    shm_unlink(shmName);
    fd = CreateExclusive(shmName);
  }
  if (fd < 0) return nullptr;
  SharedEvent* shared = MapAndClose(fd);
  if (shared == nullptr) {
    shm_unlink(shmName);
    return nullptr;
  }
  shared->manualReset = manualReset ? 1u : 0u;
  shared->signalled.store(initialState ? 1u : 0u);
  return NewHandle(shared, true, shmName);
}

BOOL SetEvent(HANDLE handle) {
  EventHandle* event = AsEvent(handle);
  if (event == nullptr) return FALSE;
  event->shared->signalled.store(1u);
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  EventHandle* event = AsEvent(handle);
  if (event == nullptr) return FALSE;
  event->shared->signalled.store(0u);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  EventHandle* event = AsEvent(handle);
  if (event == nullptr || milliseconds != 0) return WAIT_FAILED;
  SharedEvent& shared = *event->shared;
  // An auto-reset event releases one waiter per signal: take the signal and
  // clear it in one step so that two concurrent tests cannot both see it.
  const std::uint32_t was =
      shared.manualReset != 0 ? shared.signalled.load() : shared.signalled.exchange(0u);
  return was != 0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE handle) {
  EventHandle* event = AsEvent(handle);
  if (event == nullptr) return FALSE;
  event->magic = 0;
  munmap(event->shared, sizeof(SharedEvent));
  if (event->owner) shm_unlink(event->shmName);
  delete event;
  return TRUE;
}
