// Named events shared between the processes of one user.
//
// Each event is a small file holding a lock-free atomic flag, mapped by
// every process of the same user that knows the name, so that any of them
// can signal it.  "Local\NAME" lives as "nuv-event-NAME" in a folder where
// only this user can create names, so that no other user can take a name
// before the creator (a file there that is not ours would make CreateEventA
// fail) or plant an object that the module would then trust:
//
//   1. $XDG_RUNTIME_DIR, when it is a folder of this user's own that nobody
//      else may enter (as the session manager makes it);
//   2. otherwise /dev/shm/nuv-events-<euid> (/tmp where there is no
//      /dev/shm), made owner-only when missing, and used only when it is a
//      folder (not a link) of this user's own that nobody else may enter;
//   3. when another user holds that name, a folder of this process alone
//      (made by mkdtemp beside it): this process's own events keep working,
//      but other processes cannot find them by name.
//
// The folder is chosen once per process, on first use, so that every event
// of the process lives in one place.  The objects themselves are created
// owner-only, and one is opened only when it is a regular file of ours that
// nobody else may open.
//
// A handle maps the object but holds no descriptor: the descriptor is closed
// right after mmap.  The process maps each object once, for all its
// handles, and keeps the mapping after the last of them closes: a module
// checks its cancel event by opening and closing it at every progress
// point, and unmapping a page while the process's threads run on every
// processor stops each of them to flush its address translations.  On a
// virtual machine with 15 processors that made a check 100-270 us, with the
// module's whole team waiting on the lock the check is made under.  An open
// of a kept object now takes one lstat.  At most kKeptMappings mappings are
// kept without handles, so opening and closing events many times leaves
// nothing growing behind.
//
// SetEvent, ResetEvent and WaitForSingleObject only touch the handle and the
// mapped flag: no allocation, no lock, no stdio.  They are async-signal-safe,
// so a host may signal its cancel event from a SIGINT handler.

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "ProcessLock.h"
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
constexpr char LOCAL_PREFIX[] = "Local\\";
constexpr char OBJECT_PREFIX[] = "nuv-event-";

// What a HANDLE points to.  The magic lets the calls reject pointers that
// are not event handles (null, or a handle already closed).
struct EventHandle {
  std::uint32_t magic;
  SharedEvent* shared;
  bool owner;  // the creator removes the object when it closes its handle
  char path[PATH_MAX];
};

// The folder of this process's events.
struct EventFolder {
  char path[PATH_MAX];
  bool ofThisProcess;  // case 3 above: emptied folders are removed
};

// A folder nobody but this user can create names in, or read, and that
// this user can write: a directory itself (not a link to one), owned by the
// effective user, with no permission for group or others.
bool IsPrivateFolder(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
         (status.st_mode & 077) == 0 && (status.st_mode & S_IRWXU) == S_IRWXU;
}

bool CopyPath(char (&destination)[PATH_MAX], const char* path) {
  const int length = std::snprintf(destination, sizeof destination, "%s", path);
  return length > 0 && static_cast<std::size_t>(length) < sizeof destination;
}

bool RuntimeFolder(EventFolder& folder) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/' || !IsPrivateFolder(runtime)) return false;
  return CopyPath(folder.path, runtime);
}

// A folder of this user's own, made when missing: a directory itself (not
// a link to one), owned by the effective user, and set to owner-only.
// False when the name is another user's, or no folder.  In a sticky folder
// such as /dev/shm nobody else can rename or remove it between the checks.
bool OwnFolder(const char* path) {
  if (mkdir(path, S_IRWXU) != 0 && errno != EEXIST) return false;
  struct stat status;
  if (lstat(path, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid()) {
    return false;
  }
  // The umask may have taken bits from a new folder, an earlier change of
  // mode may have added some.
  return (status.st_mode & 07777) == S_IRWXU || chmod(path, S_IRWXU) == 0;
}

// Case 2, or, when another user holds its name, case 3; false when there is
// no such base folder to work in.
bool FolderUnder(const char* base, EventFolder& folder) {
  struct stat status;
  if (stat(base, &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  const unsigned long user = static_cast<unsigned long>(geteuid());
  const int length =
      std::snprintf(folder.path, sizeof folder.path, "%s/nuv-events-%lu", base, user);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof folder.path) return false;
  if (OwnFolder(folder.path)) return true;
  char pattern[PATH_MAX];
  const int patternLength = std::snprintf(pattern, sizeof pattern, "%s-XXXXXX", folder.path);
  if (patternLength <= 0 || static_cast<std::size_t>(patternLength) >= sizeof pattern) return false;
  if (mkdtemp(pattern) == nullptr || chmod(pattern, S_IRWXU) != 0) return false;
  folder.ofThisProcess = true;
  return CopyPath(folder.path, pattern);
}

EventFolder ChooseFolder() {
  EventFolder folder{};
  if (RuntimeFolder(folder)) return folder;
  for (const char* base : {"/dev/shm", "/tmp"}) {
    folder = EventFolder{};
    if (FolderUnder(base, folder)) return folder;
  }
  return EventFolder{};  // no folder: no events
}

const EventFolder& Folder() {
  static const EventFolder folder = ChooseFolder();
  return folder;
}

// Builds the path of an event's object; false when the name has no place
// in this user's namespace ("Global\...", a '/' or '\' in the name, empty or
// too long) or when there is no folder for events.
bool ObjectPath(LPCSTR eventName, char (&path)[PATH_MAX]) {
  if (eventName == nullptr) return false;
  const std::size_t prefixLength = sizeof LOCAL_PREFIX - 1;
  if (std::strncmp(eventName, LOCAL_PREFIX, prefixLength) == 0) eventName += prefixLength;
  if (*eventName == '\0' || std::strpbrk(eventName, "/\\") != nullptr) return false;
  if (sizeof OBJECT_PREFIX - 1 + std::strlen(eventName) > NAME_MAX) return false;
  const EventFolder& folder = Folder();
  if (folder.path[0] == '\0') return false;
  // A folder of this process alone goes with its last event; it comes back
  // with the next, unless another user has taken its name in between.
  if (folder.ofThisProcess && !OwnFolder(folder.path)) return false;
  const int length =
      std::snprintf(path, sizeof path, "%s/%s%s", folder.path, OBJECT_PREFIX, eventName);
  return length > 0 && static_cast<std::size_t>(length) < sizeof path;
}

EventHandle* AsEvent(HANDLE handle) {
  EventHandle* event = static_cast<EventHandle*>(handle);
  if (event == nullptr || event->magic != EVENT_HANDLE_MAGIC) return nullptr;
  return event;
}

// An object of ours: a regular file owned by this user, open to nobody
// else, big enough.
bool IsUsableEventObject(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return false;
  if (status.st_uid != geteuid() || (status.st_mode & 077) != 0) return false;
  return status.st_size >= static_cast<off_t>(sizeof(SharedEvent));
}

// Maps the object behind fd and closes fd in every case.
SharedEvent* MapAndClose(int fd) {
  void* mapping = mmap(nullptr, sizeof(SharedEvent), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return mapping == MAP_FAILED ? nullptr : static_cast<SharedEvent*>(mapping);
}

// The process's mappings of event objects, by the file they map.  A mapping
// holds its file, so while it is kept no other file can have the same
// device and inode numbers: a file found here is the one mapped, whatever
// has happened to its name since.  A file removed and made anew under the
// same name is another file, and gets a mapping of its own.
constexpr std::size_t kKeptMappings = 8;

struct KeptMapping {
  dev_t device;
  ino_t inode;
  SharedEvent* shared;  // null: a free place
  std::size_t handles;  // open handles on it; 0: kept for the next open
  std::uint64_t lastUse;
};

struct MappingTable {
  KeptMapping kept[kKeptMappings];
  std::uint64_t uses;
};

// Guards the table, also across fork.
pthread_mutex_t tableLock = PTHREAD_MUTEX_INITIALIZER;
MappingTable table;
using TableGuard = nuv::standins::ProcessLockGuard<tableLock>;
const int forkHandlers = TableGuard::HoldAcrossFork();

KeptMapping* FindKept(dev_t device, ino_t inode) {
  for (KeptMapping& place : table.kept) {
    if (place.shared != nullptr && place.device == device && place.inode == inode) return &place;
  }
  return nullptr;
}

KeptMapping* FindKept(const SharedEvent* shared) {
  for (KeptMapping& place : table.kept) {
    if (place.shared == shared) return &place;
  }
  return nullptr;
}

// A free place, else the one unused the longest that no handle holds, which
// the caller unmaps once the lock is let go; null when every place is held.
KeptMapping* PlaceToKeep(SharedEvent*& evicted) {
  evicted = nullptr;
  KeptMapping* oldest = nullptr;
  for (KeptMapping& place : table.kept) {
    if (place.shared == nullptr) return &place;
    if (place.handles == 0 && (oldest == nullptr || place.lastUse < oldest->lastUse)) {
      oldest = &place;
    }
  }
  if (oldest != nullptr) evicted = oldest->shared;
  return oldest;
}

// Keeps a new mapping in the table with one handle on it; false, keeping
// nothing, when every place is held by open handles.
bool Keep(SharedEvent* shared, const struct stat& status) {
  SharedEvent* evicted = nullptr;
  {
    TableGuard guard;
    KeptMapping* place = PlaceToKeep(evicted);
    if (place == nullptr) return false;
    *place = KeptMapping{status.st_dev, status.st_ino, shared, 1, ++table.uses};
  }
  if (evicted != nullptr) munmap(evicted, sizeof(SharedEvent));
  return true;
}

// The kept mapping of the file, with one more handle on it, or null.
SharedEvent* TakeKept(const struct stat& status) {
  TableGuard guard;
  KeptMapping* place = FindKept(status.st_dev, status.st_ino);
  if (place == nullptr) return nullptr;
  ++place->handles;
  place->lastUse = ++table.uses;
  return place->shared;
}

// Lets go of a handle's mapping.  The last handle on a mapping kept in the
// table leaves it there, unless the object is gone by name (its creator
// closed it): then, as a mapping the table did not keep, it is unmapped.
void ReleaseMapping(SharedEvent* shared, bool objectRemoved) {
  {
    TableGuard guard;
    KeptMapping* place = FindKept(shared);
    if (place != nullptr) {
      if (--place->handles != 0) return;
      if (!objectRemoved) return;
      *place = KeptMapping{};
    }
  }
  munmap(shared, sizeof(SharedEvent));
}

// Removes an object the creator no longer needs; in a folder of this
// process alone, the folder goes with its last event.
void RemoveObject(const char* path) {
  unlink(path);
  if (!Folder().ofThisProcess) return;
  rmdir(Folder().path);  // fails, harmlessly, while other events remain
}

// Wraps a mapping into a handle; unmaps it when no handle can be had.
HANDLE NewHandle(SharedEvent* shared, bool owner, const char* path) {
  EventHandle* event = new (std::nothrow) EventHandle;
  if (event == nullptr) {
    if (owner) RemoveObject(path);
    ReleaseMapping(shared, owner);
    return nullptr;
  }
  event->magic = EVENT_HANDLE_MAGIC;
  event->shared = shared;
  event->owner = owner;
  std::memcpy(event->path, path, std::strlen(path) + 1);
  return event;
}

// Creates the object exclusively; -1 with errno set on failure.  The mode is
// set again after creation because the umask may have taken bits from it.
int CreateExclusive(const char* path) {
  const int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return -1;
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ftruncate(fd, sizeof(SharedEvent)) != 0) {
    const int error = errno;
    close(fd);
    unlink(path);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

HANDLE OpenEventA(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, LPCSTR name) {
  char path[PATH_MAX];
  if (!ObjectPath(name, path)) return nullptr;
  // The name's file, unless it is a link (which the open below would not
  // follow either); where it is the file of a kept mapping, that mapping is
  // the event, and one system call has done.
  struct stat status;
  if (lstat(path, &status) != 0 || !IsUsableEventObject(status)) return nullptr;
  SharedEvent* shared = TakeKept(status);
  if (shared != nullptr) return NewHandle(shared, false, path);
  const int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  // What was opened is checked again: the name may have changed files.
  if (fstat(fd, &status) != 0 || !IsUsableEventObject(status)) {
    close(fd);
    return nullptr;
  }
  shared = TakeKept(status);
  if (shared != nullptr) {
    close(fd);
  } else {
    shared = MapAndClose(fd);
    if (shared == nullptr) return nullptr;
    Keep(shared, status);  // where every place is held, the handle's mapping is its own
  }
  return NewHandle(shared, false, path);
}

HANDLE CreateEventA(void* securityAttributes, BOOL manualReset, BOOL initialState, LPCSTR name) {
  char path[PATH_MAX];
  if (securityAttributes != nullptr || !ObjectPath(name, path)) return nullptr;
  // Only this user creates names in the folder: whatever carries this name
  // now is a leftover of a creator that died without closing it, and its
  // flag must not count as a fresh request.
  unlink(path);
  int fd = CreateExclusive(path);
  if (fd < 0 && errno == EEXIST) {  // another creator got in between
    unlink(path);
    fd = CreateExclusive(path);
  }
  if (fd < 0) return nullptr;
  struct stat status;
  if (fstat(fd, &status) != 0) {
    close(fd);
    RemoveObject(path);
    return nullptr;
  }
  SharedEvent* shared = MapAndClose(fd);
  if (shared == nullptr) {
    RemoveObject(path);
    return nullptr;
  }
  Keep(shared, status);
  shared->manualReset = manualReset ? 1u : 0u;
  shared->signalled.store(initialState ? 1u : 0u);
  return NewHandle(shared, true, path);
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
  if (event->owner) RemoveObject(event->path);
  ReleaseMapping(event->shared, event->owner);
  delete event;
  return TRUE;
}

const char* NamedEventFolder() {
  return Folder().path;
}
