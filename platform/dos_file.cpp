/*
 * Carries out DOS-style file requests with host POSIX calls and gives DOS error codes.
 * HostDosFiles keeps a table of host descriptors indexed by handle minus kFirstHandle, limited to
 * maxHandles_ slots. A file opened read-only gets a ReadAhead buffer that serves reads through
 * pread and keeps the handle's position itself, so Read, Write and Seek on such handles work
 * through that buffer instead of the kernel's file offset. FromErrno turns errno into a DOS code
 * that depends on the kind of request. DosFileService refuses the descriptor-level requests with
 * kInvalidFunction; Dos() gives the service set by SetDos, or else a static HostDosFiles.
 */
#include "platform/dos_file.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/runtime.h"

namespace dos {
// Any code not listed, kGeneralFailure included, gives "general failure".
const char* ErrorText(uint16_t code) {
  switch (code) {
    case kInvalidFunction: return "invalid function";
    case kFileNotFound: return "file not found";
    case kPathNotFound: return "path not found";
    case kTooManyOpenFiles: return "too many open files";
    case kAccessDenied: return "access denied";
    case kInvalidHandle: return "invalid handle";
    case kInsufficientMemory: return "insufficient memory";
    case kInvalidAccessCode: return "invalid access code";
    case kSeekError: return "seek error";
    case kWriteFault: return "write fault";
    case kReadFault: return "read fault";
    case kDiskFull: return "disk full";
    case kFileExists: return "file exists";
    case kNotAFile: return "not a regular file: a pipe, a device or a folder";
    default: return "general failure";
  }
}

// One errno may give different codes by request: ENOENT is "file not found" for an open and "path
// not found" otherwise, and EEXIST is "file exists" only for a create.
uint16_t FromErrno(int err, Request request) {
  // For a copy, errors that mean the copy method is not supported are checked first and all give
  // kInvalidFunction, so EXDEV there is not "access denied".
  if (request == Request::kCopy) {
    switch (err) {
      case EOPNOTSUPP:
      case ENOTTY:
      case EXDEV:
      case EINVAL:
      case ENOSYS: return kInvalidFunction;
      default: break;
    }
  }
  switch (err) {
    case 0: return kOk;
    case ENOENT: return request == Request::kOpen ? kFileNotFound : kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST: return request == Request::kCreate ? kFileExists : kAccessDenied;
    case ETXTBSY:
    case EXDEV:
    case EBUSY: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kInsufficientMemory;
    case EINVAL: return request == Request::kSeek ? kSeekError : kInvalidFunction;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    // Only a read reports a read fault; every other request reports a write fault.
    case EIO: return request == Request::kRead ? kReadFault : kWriteFault;
    default: return kGeneralFailure;
  }
}
}  // namespace dos

// The limit is clamped to 0..250: 300 gives 250, and -1 gives 0, so that no handle can ever be
// opened.
HostDosFiles::HostDosFiles(int maxHandles) : maxHandles_(maxHandles < 0 ? 0 : (maxHandles > 250 ? 250 : maxHandles)) {
  for (int& fd : fds_) fd = -1;
}

HostDosFiles::~HostDosFiles() {
  for (int& fd : fds_)
    if (fd >= 0) ::close(fd);
}

int HostDosFiles::OpenCount() const {
  int n = 0;
  for (int fd : fds_) n += fd >= 0;
  return n;
}

// A handle below kFirstHandle or past the limit gives -1, the same as a closed slot.
int HostDosFiles::Fd(uint16_t handle) const {
  int slot = static_cast<int>(handle) - kFirstHandle;
  if (slot < 0 || slot >= maxHandles_) return -1;
  return fds_[slot];
}

// Takes the lowest free slot. The descriptor is owned from here on: when the table is full it is
// closed, not handed back.
uint16_t HostDosFiles::Install(int fd, uint16_t& handle) {
  for (int slot = 0; slot < maxHandles_; ++slot) {
    if (fds_[slot] < 0) {
      fds_[slot] = fd;
      handle = static_cast<uint16_t>(slot + kFirstHandle);
      return dos::kOk;
    }
  }
  ::close(fd);
  return dos::kTooManyOpenFiles;
}

static bool HasFreeSlot(const int* fds, int max) {
  for (int i = 0; i < max; ++i)
    if (fds[i] < 0) return true;
  return false;
}

uint16_t HostDosFiles::Create(const std::string& name, uint16_t& handle) {
  // Checked before the open so that a full table does not truncate an existing file and then fail.
  if (!HasFreeSlot(fds_, maxHandles_)) return dos::kTooManyOpenFiles;
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return dos::FromErrno(errno, dos::Request::kCreate);
  return Install(fd, handle);
}

uint16_t HostDosFiles::Open(const std::string& name, uint8_t access, uint16_t& handle) {
  int flags;
  // Only the low three bits choose the mode; higher bits are ignored, and 3 to 7 are refused.
  switch (access & 7) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: return dos::kInvalidAccessCode;
  }
  if (!HasFreeSlot(fds_, maxHandles_)) return dos::kTooManyOpenFiles;
  // A missing directory on the way is "path not found"; the file itself
  // missing is "file not found".
  // Opened without waiting, so that a pipe cannot hang the open; what is not
  // a regular file is then refused below, and a regular file is read with
  // waiting reads as usual.
  int fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == EISDIR || err == ENXIO) return dos::kNotAFile;  // a folder; a socket or a pipe without a reader
    // "a/b/c.txt" with a/b missing or not a folder gives path not found; a name without a folder
    // part falls through to file not found.
    if (err == ENOENT) {
      auto slash = name.find_last_of('/');
      if (slash != std::string::npos && slash > 0) {
        struct stat st;
        std::string dir = name.substr(0, slash);
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dos::kPathNotFound;
      }
    }
    return dos::FromErrno(err, dos::Request::kOpen);
  }
  struct stat st;
  // Anything that is not a regular file is closed again and refused.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return dos::kNotAFile;
  }
  uint16_t err = Install(fd, handle);
  // Only read-only handles get read-ahead; the others read and write at the kernel's file offset.
  if (!err && flags == O_RDONLY) readAhead_[handle - kFirstHandle] = std::make_unique<ReadAhead>();
  return err;
}

// Null for an invalid handle and for a handle not opened read-only.
HostDosFiles::ReadAhead* HostDosFiles::ReadAheadOf(uint16_t handle) {
  return Fd(handle) < 0 ? nullptr : readAhead_[handle - kFirstHandle].get();
}

// Copies from the buffer while the position lies inside it, and otherwise refills it with pread at
// the position, which never moves the kernel's offset. With bytes 0 to 999 buffered and the
// position at 950, a 100-byte read copies 50 bytes, then refills from 1000.
uint16_t HostDosFiles::ReadFrom(int fd, ReadAhead& ahead, uint8_t* buffer, uint16_t count, uint16_t& done) {
  while (done < count) {
    const int64_t end = ahead.start + static_cast<int64_t>(ahead.bytes.size());
    if (ahead.position >= ahead.start && ahead.position < end) {
      const size_t n = std::min<int64_t>(count - done, end - ahead.position);
      std::memcpy(buffer + done, ahead.bytes.data() + (ahead.position - ahead.start), n);
      done = static_cast<uint16_t>(done + n);
      ahead.position += static_cast<int64_t>(n);
      continue;
    }
    ahead.bytes.resize(kReadAheadBytes);
    ssize_t n = ::pread(fd, ahead.bytes.data(), kReadAheadBytes, static_cast<off_t>(ahead.position));
    if (n < 0) {
      // Emptied so that no stale range is served; an interrupted read is retried after pending
      // stops are acted on.
      ahead.bytes.clear();
      if (errno == EINTR) {
        ActOnPendingStop();
        continue;
      }
      return dos::FromErrno(errno, dos::Request::kRead);
    }
    ahead.bytes.resize(static_cast<size_t>(n));
    ahead.start = ahead.position;
    // At the end of the file the buffer is left empty and `done` holds a short count.
    if (n == 0) break;  // the end of the file
  }
  return dos::kOk;
}

uint16_t HostDosFiles::Close(uint16_t handle) {
  int fd = Fd(handle);
  if (fd < 0) return dos::kInvalidHandle;
  // The slot is freed even when close fails, so the handle is gone either way.
  fds_[handle - kFirstHandle] = -1;
  readAhead_[handle - kFirstHandle].reset();
  return ::close(fd) == 0 ? dos::kOk : dos::FromErrno(errno, dos::Request::kClose);
}

uint16_t HostDosFiles::Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  // A short count with kOk marks the end of the file.
  done = 0;
  int fd = Fd(handle);
  if (fd < 0) return dos::kInvalidHandle;
  auto* p = static_cast<uint8_t*>(buffer);
  if (ReadAhead* ahead = ReadAheadOf(handle)) return ReadFrom(fd, *ahead, p, count, done);
  while (done < count) {
    ssize_t n = ::read(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) {
        ActOnPendingStop();
        continue;
      }
      // The handle is valid, so EBADF means it was not opened for reading.
      if (errno == EBADF) return dos::kAccessDenied;
      return dos::FromErrno(errno, dos::Request::kRead);
    }
    if (n == 0) break;
    done = static_cast<uint16_t>(done + n);
  }
  return dos::kOk;
}

uint16_t HostDosFiles::Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  done = 0;
  int fd = Fd(handle);
  if (fd < 0) return dos::kInvalidHandle;
  if (ReadAhead* ahead = ReadAheadOf(handle)) {
    // A file opened for reading only: the write fails as the host fails it,
    // at the handle's position.
    ::lseek(fd, static_cast<off_t>(ahead->position), SEEK_SET);
    ahead->bytes.clear();
  }
  // A zero-byte write sets the file's size to the current position, cutting or extending it; a
  // handle that cannot write gives access denied.
  if (count == 0) {
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0) return dos::FromErrno(errno, dos::Request::kWrite);
    if (::ftruncate(fd, here) == 0) return dos::kOk;
    return errno == EINVAL || errno == EBADF ? dos::kAccessDenied : dos::FromErrno(errno, dos::Request::kWrite);
  }
  auto* p = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) {
        ActOnPendingStop();
        continue;
      }
      // A full disk shows as a short count, as DOS reports it; other
      // failures are errors.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      // The handle is valid, so EBADF means it was not opened for writing.
      if (errno == EBADF) return dos::kAccessDenied;
      return dos::FromErrno(errno, dos::Request::kWrite);
    }
    if (n == 0) break;
    done = static_cast<uint16_t>(done + n);
  }
  return dos::kOk;
}

uint16_t HostDosFiles::Seek(uint16_t handle, uint8_t origin, int32_t offset, int32_t& position) {
  int fd = Fd(handle);
  if (fd < 0) return dos::kInvalidHandle;
  int whence = origin == dos::kFromStart ? SEEK_SET : origin == dos::kFromCurrent ? SEEK_CUR : SEEK_END;
  if (origin > dos::kFromEnd) return dos::kInvalidFunction;
  // For read-ahead handles the new position is only computed and stored; it may lie past the end
  // of the file. From 100, an offset of -150 from the current position gives -50, a seek error.
  if (ReadAhead* ahead = ReadAheadOf(handle)) {
    int64_t from = 0;
    struct stat st;
    if (origin == dos::kFromCurrent) from = ahead->position;
    if (origin == dos::kFromEnd) {
      if (::fstat(fd, &st) != 0) return dos::FromErrno(errno, dos::Request::kSeek);
      from = st.st_size;
    }
    const int64_t to = from + offset;
    if (to < 0 || to > INT32_MAX) return dos::kSeekError;
    ahead->position = to;
    position = static_cast<int32_t>(to);
    return dos::kOk;
  }
  // A result past INT32_MAX is refused, since the position the caller gets holds 32 bits.
  off_t r = ::lseek(fd, offset, whence);
  if (r < 0) return dos::FromErrno(errno, dos::Request::kSeek);
  if (r > INT32_MAX) return dos::kSeekError;
  position = static_cast<int32_t>(r);
  return dos::kOk;
}

uint16_t HostDosFiles::Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return dos::FromErrno(errno, dos::Request::kRename);
  return dos::kOk;
}

uint16_t HostDosFiles::Commit(uint16_t handle) {
  int fd = Fd(handle);
  if (fd < 0) return dos::kInvalidHandle;
  // fsync writes the file's data and metadata to the device before the call returns.
  return ::fsync(fd) == 0 ? dos::kOk : dos::FromErrno(errno, dos::Request::kCommit);
}

// Closes the descriptor even when refusing, so that ownership always passes to the service.
uint16_t DosFileService::Adopt(int fd, uint16_t&) {
  ::close(fd);
  return dos::kInvalidFunction;
}

// A negative descriptor is refused; otherwise Install takes it, closing it when the table is full.
uint16_t HostDosFiles::Adopt(int fd, uint16_t& handle) {
  if (fd < 0) return dos::kInvalidHandle;
  return Install(fd, handle);
}

uint16_t HostDosFiles::Delete(const std::string& name) {
  if (::unlink(name.c_str()) != 0) return dos::FromErrno(errno, dos::Request::kDelete);
  return dos::kOk;
}

// ---- Host requests of the replacing file stream --------------------------------

uint16_t DosFileService::CreateExclusive(int, const std::string&, int& fd) {
  // -1 so that the caller never takes this as a descriptor.
  fd = -1;
  return dos::kInvalidFunction;
}
// The base service refuses each descriptor-level request.
uint16_t DosFileService::CloneFile(int, int) { return dos::kInvalidFunction; }
uint16_t DosFileService::CopyRange(int, int) { return dos::kInvalidFunction; }
uint16_t DosFileService::CopyAttributes(int, int) { return dos::kInvalidFunction; }
uint16_t DosFileService::ChangeMode(int, uint32_t) { return dos::kInvalidFunction; }
uint16_t DosFileService::ChangeOwner(int, uint32_t, uint32_t) { return dos::kInvalidFunction; }
uint16_t DosFileService::RenameAt(int, const std::string&, const std::string&) { return dos::kInvalidFunction; }
uint16_t DosFileService::DeleteAt(int, const std::string&) { return dos::kInvalidFunction; }
uint16_t DosFileService::SyncFolder(int) { return dos::kInvalidFunction; }

uint16_t HostDosFiles::CreateExclusive(int folder, const std::string& name, int& fd) {
  // O_EXCL with O_NOFOLLOW fails when the name exists in any form, a symbolic link included; the
  // new file is readable only by its owner.
  fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd >= 0 ? dos::kOk : dos::FromErrno(errno, dos::Request::kCreate);
}

uint16_t HostDosFiles::CloneFile(int from, int to) {
  // FICLONE makes `to` share `from`'s data blocks; where the file system cannot do that, the kCopy
  // mapping gives kInvalidFunction.
  return ::ioctl(to, FICLONE, from) == 0 ? dos::kOk : dos::FromErrno(errno, dos::Request::kCopy);
}

uint16_t HostDosFiles::CopyRange(int from, int to) {
  // Its own offsets, both starting at 0, so neither descriptor's file offset is used or moved;
  // copying goes on in steps of up to 1 GiB until copy_file_range gives 0.
  loff_t in = 0, out = 0;
  for (;;) {
    ssize_t n = ::copy_file_range(from, &in, to, &out, size_t{1} << 30, 0);
    if (n == 0) return dos::kOk;  // the end of `from`
    if (n > 0) continue;
    if (errno == EINTR) {
      ActOnPendingStop();
      continue;
    }
    return dos::FromErrno(errno, dos::Request::kCopy);
  }
}

namespace {
// The names of a file's extended attributes (each ends with a zero byte), or
// false with errno set. A file system without attributes gives none.
bool AttributeNames(int fd, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> list;
  for (;;) {
    // The size is asked first, then the list is fetched into a buffer of that size.
    ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0 && (errno == ENOTSUP || errno == ENOSYS)) return true;
    if (size < 0) return false;
    list.resize(static_cast<size_t>(size));
    ssize_t got = size ? ::flistxattr(fd, list.data(), list.size()) : 0;
    if (got < 0 && errno == ERANGE) continue;  // an attribute was added meanwhile
    if (got < 0) return false;
    // The names lie back to back, each ending in a zero byte: "user.a\0user.b\0" gives two names.
    for (size_t at = 0; at < static_cast<size_t>(got);) {
      std::string name(list.data() + at);
      at += name.size() + 1;
      if (!name.empty()) names.push_back(std::move(name));
    }
    return true;
  }
}

// An attribute's value; false with errno set (ENODATA: the file has none).
bool AttributeValue(int fd, const std::string& name, std::vector<char>& value) {
  for (;;) {
    // Two steps as for the names: ask the size, then fetch, again if the value grew meanwhile.
    ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    ssize_t got = size ? ::fgetxattr(fd, name.c_str(), value.data(), value.size()) : 0;
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    // Shortened to the bytes received, in case the value shrank between the two calls.
    value.resize(static_cast<size_t>(got));
    return true;
  }
}
}  // namespace

uint16_t HostDosFiles::CopyAttributes(int from, int to) {
  std::vector<std::string> names, present;
  // Every failure here is reported as for a commit; when either list cannot be read, nothing is
  // copied.
  if (!AttributeNames(from, names) || !AttributeNames(to, present)) return dos::FromErrno(errno, dos::Request::kCommit);
  std::vector<char> value, there;
  for (const std::string& name : names) {
    if (!AttributeValue(from, name, value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return dos::FromErrno(errno, dos::Request::kCommit);
    }
    // An attribute that the copy already holds as it is (a security label
    // that the folder gave it) is not set again.
    if (AttributeValue(to, name, there) && there == value) continue;
    // Flags 0: the attribute is created or replaced.
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0)
      return dos::FromErrno(errno, dos::Request::kCommit);
  }
  // What the copy received from its folder (an ACL that the folder's default
  // ACL gave it) and the file does not have goes again.
  for (const std::string& name : present)
    if (std::find(names.begin(), names.end(), name) == names.end()) ::fremovexattr(to, name.c_str());
  return dos::kOk;
}

uint16_t HostDosFiles::ChangeMode(int fd, uint32_t mode) {
  // Mode, owner, rename and delete failures use each their own request kind only where one exists;
  // these count as commits.
  return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? dos::kOk : dos::FromErrno(errno, dos::Request::kCommit);
}

uint16_t HostDosFiles::ChangeOwner(int fd, uint32_t owner, uint32_t group) {
  return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0
             ? dos::kOk
             : dos::FromErrno(errno, dos::Request::kCommit);
}

uint16_t HostDosFiles::RenameAt(int folder, const std::string& from, const std::string& to) {
  // Both names are taken relative to the same folder descriptor.
  return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? dos::kOk
                                                                   : dos::FromErrno(errno, dos::Request::kRename);
}

uint16_t HostDosFiles::DeleteAt(int folder, const std::string& name) {
  // Flags 0 remove files only; a folder of that name is refused.
  return ::unlinkat(folder, name.c_str(), 0) == 0 ? dos::kOk : dos::FromErrno(errno, dos::Request::kDelete);
}

uint16_t HostDosFiles::SyncFolder(int folder) {
  // Makes the folder's entries, such as a rename just done, reach the device.
  return ::fsync(folder) == 0 ? dos::kOk : dos::FromErrno(errno, dos::Request::kCommit);
}

namespace {
// Null means the host service is used.
DosFileService* g_service = nullptr;
}

DosFileService& Dos() {
  // Built on the first call with its default handle limit; it lives for the rest of the process.
  static HostDosFiles host;
  return g_service ? *g_service : host;
}

// Only the pointer is kept, so the service must outlive its use; nullptr goes back to the host
// service.
void SetDos(DosFileService* service) { g_service = service; }
