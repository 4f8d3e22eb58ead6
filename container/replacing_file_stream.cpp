#include "container/replacing_file_stream.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/dos_file.h"
#include "platform/runtime.h"
#include "platform/side_files.h"

namespace {
// Work copies are side files (platform/side_files.h) with the tag "resbuild".
// Stale copies are recognised by that prefix and a suffix of 1 to 16 letters
// and digits, which also covers the process-numbered names of earlier
// versions.
constexpr int kMaxTries = 100;
constexpr long kPollNanoseconds = 20'000'000;
// Gathered writes reach the copy in pieces of at most this many bytes.
constexpr size_t kGatherBytes = 61440;

std::string CopyPrefix(const std::string& base) { return SideFilePrefix(base, "resbuild"); }

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The process that holds an exclusive whole-file lock on the file, from the
// kernel's lock table ("1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF";
// waiting requests carry "->" and are skipped); 0 when it does not show.
long LockHolder(const struct stat& st) {
  FILE* f = std::fopen("/proc/locks", "re");
  if (!f) return 0;
  char line[256];
  long holder = 0;
  while (!holder && std::fgets(line, sizeof line, f)) {
    char kind[16] = {};
    long pid = 0;
    unsigned major = 0, minor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &major, &minor, &inode) != 5) continue;
    if (std::strcmp(kind, "FLOCK") == 0 && major == major(st.st_dev) && minor == minor(st.st_dev) && inode == st.st_ino)
      holder = pid;
  }
  std::fclose(f);
  return holder;
}

void Pause() {
  timespec t{0, kPollNanoseconds};
  ::nanosleep(&t, nullptr);
}

double Now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
}  // namespace

ReplacingFileStream::ReplacingFileStream(const std::string& name, const ReplaceOptions& options) {
  name_ = name;
  // A file-size limit makes a write fail (disk full) instead of ending the
  // process, so that the copy's failure is reported and the file kept.
  ::signal(SIGXFSZ, SIG_IGN);
  if (!OpenAndLock(options)) return;
  RemoveStaleCopies();
  uint16_t error = 0;
  if (!CreateCopy(error)) {
    if (refused) return;
  } else {
    error = options.emptyCopy ? 0 : FillCopy();
    if (!error) {
      phase_ = Phase::Copied;
      return;
    }
  }
  // No copy: the file is read from its start, and every write is refused.
  result_ = error;
  Diagnostic(name_ + ": cannot make a work copy beside it (" + dos::ErrorText(error) +
             "); it is left as it was and " + options.untouched);
  uint16_t h = 0;
  int fd = ::dup(fileFd_);
  if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0 || Dos().Adopt(fd, h) != 0) {  // a failed Adopt has closed the descriptor
    Error(InitFailed, static_cast<int16_t>(error));
    return;
  }
  handle = static_cast<int16_t>(h);
}

// Sets dirFd_ and base_ for name_, following a symbolic link in the last
// component. 0, or the DOS error for the open.
uint16_t ReplacingFileStream::Resolve() {
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = OpenFolderOf(name_, true, base_);
  if (dirFd_ >= 0) return 0;
  const int err = errno;
  return err == ENOENT || err == ENOTDIR || err == ELOOP ? dos::kPathNotFound : dos::FromErrno(err, dos::Request::kOpen);
}

void ReplacingFileStream::Fail(const std::string& why, uint16_t error, bool refusal) {
  refused = refusal;
  std::string line = name_ + ": " + why;
  if (refusal) this->refusal = line;
  Diagnostic(line);
  if (fileFd_ >= 0) ::close(fileFd_);
  fileFd_ = -1;
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
  handle = -1;
  phase_ = Phase::Abandoned;
  result_ = error;
  Error(InitFailed, static_cast<int16_t>(error));
}

bool ReplacingFileStream::OpenAndLock(const ReplaceOptions& options) {
  const double deadline = Now() + (options.waitSeconds > 0 ? options.waitSeconds : 0);
  const std::string unchanged = "; it is left unchanged and nothing is stored in it";
  for (int attempt = 0; attempt < kMaxTries; ++attempt) {
    if (uint16_t err = Resolve()) {
      Fail("cannot open it (" + std::string(dos::ErrorText(err)) + "); " + options.untouched, err, false);
      return false;
    }
    created_ = false;
    // Opened without waiting and without following a link, so that neither a
    // pipe nor a link put in place since the name was resolved is used.
    int fd = ::openat(dirFd_, base_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && options.createIfMissing) {
      fd = ::openat(dirFd_, base_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // made by another run meanwhile
      created_ = fd >= 0;
    }
    if (fd < 0) {
      int err = errno;
      if (err == ELOOP) continue;  // became a link since it was resolved
      if (err == EISDIR || err == ENXIO || err == ENODEV) {
        Fail("is not a regular file" + unchanged, dos::kNotAFile, true);
        return false;
      }
      uint16_t code = dos::FromErrno(err, dos::Request::kOpen);
      Fail("cannot open it (" + std::string(dos::ErrorText(code)) + "); " + options.untouched, code, false);
      return false;
    }
    fileFd_ = fd;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      Fail("is not a regular file" + unchanged, dos::kNotAFile, true);
      return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    phase_ = Phase::Opened;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        Fail("cannot lock it (" + std::string(std::strerror(errno)) + ")" + unchanged, dos::kAccessDenied, true);
        return false;
      }
      if (Now() >= deadline) {
        holderPid = LockHolder(st);
        held = true;
        std::string who = "another run" + (holderPid ? " (process " + std::to_string(holderPid) + ")" : "");
        std::string why = options.waitSeconds > 0 ? "is still being changed by " + who + " after " +
                                                        std::to_string(options.waitSeconds) +
                                                        (options.waitSeconds == 1 ? " second" : " seconds")
                                                  : "is being changed by " + who;
        Fail(why + unchanged, dos::kAccessDenied, true);
        return false;
      }
      ActOnPendingStop();
      Pause();
    }
    // The lock counts only if the name still leads to the locked file: a run
    // that committed in the meantime renamed its copy over it.
    struct stat named;
    if (::fstatat(dirFd_, base_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(named, st)) {
      ::close(fd);
      fileFd_ = -1;
      continue;
    }
    if (::fstat(fd, &st) != 0 || st.st_nlink > 1) {
      Fail("has several hard links, which replacing it would split" + unchanged, dos::kAccessDenied, true);
      return false;
    }
    phase_ = Phase::Locked;
    return true;
  }
  Fail("keeps being replaced by other runs" + unchanged, dos::kAccessDenied, true);
  return false;
}

void ReplacingFileStream::RemoveStaleCopies() {
  int fd = ::openat(dirFd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  const std::string prefix = CopyPrefix(base_);
  const uid_t me = ::geteuid();
  std::vector<std::string> stale;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (!IsSideFileName(name, prefix)) continue;
    struct stat st;
    if (::fstatat(dirFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Only a plain file of this user, never a link or another user's file.
    if (!S_ISREG(st.st_mode) || st.st_uid != me || st.st_nlink != 1) continue;
    stale.push_back(name);
  }
  ::closedir(dir);
  // A copy that cannot be deleted stays; the next run tries again.
  for (const std::string& name : stale) Dos().DeleteAt(dirFd_, name);
}

bool ReplacingFileStream::CreateCopy(uint16_t& error) {
  const std::string prefix = CopyPrefix(base_);
  int fd = -1;
  std::string name;
  error = 0;
  for (int i = 0; i < kMaxTries; ++i) {
    name = prefix + RandomSuffix();
    error = Dos().CreateExclusive(dirFd_, name, fd);
    if (error != dos::kFileExists) break;
  }
  if (error) return false;
  copyName_ = name;
  copyFd_ = fd;
  // The copy takes the file's owner and group while it is empty and 0600.
  // Where this process cannot give them, the replacement would change them:
  // the file is refused.
  struct stat file, copy;
  if (::fstat(fileFd_, &file) != 0 || ::fstat(fd, &copy) != 0) {
    error = dos::FromErrno(errno, dos::Request::kCreate);
    DropCopy();
    return false;
  }
  if ((file.st_uid != copy.st_uid || file.st_gid != copy.st_gid) &&
      Dos().ChangeOwner(fd, file.st_uid != copy.st_uid ? file.st_uid : UINT32_MAX,
                        file.st_gid != copy.st_gid ? file.st_gid : UINT32_MAX) != 0) {
    DropCopy();
    Fail(
        "belongs to another user or group, which replacing it would change; it is left unchanged and nothing is "
        "stored in it",
        dos::kAccessDenied, true);
    return false;
  }
  uint16_t h = 0;
  int second = ::dup(fd);
  if (second < 0) {
    error = dos::FromErrno(errno, dos::Request::kCreate);
    DropCopy();
    return false;
  }
  if ((error = Dos().Adopt(second, h)) != 0) {
    DropCopy();
    return false;
  }
  handle = static_cast<int16_t>(h);
  return true;
}

bool ReplacingFileStream::CopyIsWhole() const {
  struct stat file, copy;
  return ::fstat(fileFd_, &file) == 0 && ::fstat(copyFd_, &copy) == 0 && file.st_size == copy.st_size;
}

// Fills the work copy with the file's bytes in the cheapest way that the
// file system allows: a clone that shares the file's blocks, else a copy
// inside the kernel, else plain reads and writes through the stream's
// handle. A way that fails, or leaves a copy of another size, hands over to
// the next one; only a failure of the plain copy leaves no copy. Puts the
// stream at the copy's start. 0 or the DOS error; on an error the copy is
// deleted.
uint16_t ReplacingFileStream::FillCopy() {
  uint16_t err = 0;
  if (!(Dos().CloneFile(fileFd_, copyFd_) == 0 && CopyIsWhole()) &&
      !(Dos().CopyRange(fileFd_, copyFd_) == 0 && CopyIsWhole()))
    err = CopyPlainly();
  int32_t at = 0;
  if (!err) err = Dos().Seek(static_cast<uint16_t>(handle), dos::kFromStart, 0, at);
  if (err) DropCopy();
  return err;
}

// The plain copy: the file is read through a handle of its own, in large
// pieces (a big file takes few requests), and written over the copy from its
// start; the copy is first cut to nothing, since a way tried before may have
// left part of the bytes in it.
uint16_t ReplacingFileStream::CopyPlainly() {
  const uint16_t copy = static_cast<uint16_t>(handle);
  int32_t at = 0;
  uint16_t done = 0;
  uint16_t err = Dos().Seek(copy, dos::kFromStart, 0, at);
  if (!err) err = Dos().Write(copy, nullptr, 0, done);
  if (err) return err;
  uint16_t source = 0;
  int fd = ::dup(fileFd_);
  if ((err = fd < 0 ? dos::FromErrno(errno, dos::Request::kOpen) : Dos().Adopt(fd, source)) != 0) return err;
  err = Dos().Seek(source, dos::kFromStart, 0, at);
  std::vector<uint8_t> buffer(61440);
  while (!err) {
    uint16_t got = 0, put = 0;
    err = Dos().Read(source, buffer.data(), static_cast<uint16_t>(buffer.size()), got);
    if (err || got == 0) break;
    err = Dos().Write(copy, buffer.data(), got, put);
    if (!err && put < got) err = dos::kDiskFull;
  }
  Dos().Close(source);
  return err;
}

void ReplacingFileStream::DropCopy() {
  gathered_.clear();
  if (handle != -1) Dos().Close(static_cast<uint16_t>(handle));
  handle = -1;
  if (copyFd_ >= 0) ::close(copyFd_);
  copyFd_ = -1;
  if (!copyName_.empty()) Dos().DeleteAt(dirFd_, copyName_);
  copyName_.clear();
}

void ReplacingFileStream::Write(const void* buffer, uint16_t count) {
  if (phase_ == Phase::Copied) phase_ = Phase::Written;
  if (phase_ != Phase::Written) {
    if (status == Ok) Error(AccessFailed, static_cast<int16_t>(result_ ? result_ : dos::kAccessDenied));
    return;
  }
  if (status != Ok) return;
  // A count of 0 ends the file at the current position, as Truncate does.
  if (count == 0 || gathered_.size() + count > kGatherBytes) WriteGathered();
  if (count == 0 || count > kGatherBytes) {
    FileStream::Write(buffer, count);
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  gathered_.insert(gathered_.end(), bytes, bytes + count);
}

void ReplacingFileStream::WriteGathered() {
  if (gathered_.empty()) return;
  FileStream::Write(gathered_.data(), static_cast<uint16_t>(gathered_.size()));
  gathered_.clear();
}

void ReplacingFileStream::Truncate() {
  if (phase_ == Phase::Copied) phase_ = Phase::Written;
  if (phase_ != Phase::Written) {
    if (status == Ok) Error(AccessFailed, static_cast<int16_t>(result_ ? result_ : dos::kAccessDenied));
    return;
  }
  WriteGathered();
  FileStream::Truncate();
}

void ReplacingFileStream::Flush() { WriteGathered(); }

int32_t ReplacingFileStream::TellPos() {
  WriteGathered();
  return FileStream::TellPos();
}

int32_t ReplacingFileStream::TellSize() {
  WriteGathered();
  return FileStream::TellSize();
}

void ReplacingFileStream::Read(void* buffer, uint16_t count) {
  WriteGathered();
  FileStream::Read(buffer, count);
}

void ReplacingFileStream::Seek(int32_t pos) {
  WriteGathered();
  FileStream::Seek(pos);
}

uint16_t ReplacingFileStream::Commit() {
  switch (phase_) {
    case Phase::Committed:
    case Phase::Abandoned: return result_;
    case Phase::Opened:
    case Phase::Locked: {
      uint16_t err = result_ ? result_ : dos::kAccessDenied;
      Abandon();
      return result_ = err;
    }
    case Phase::Copied:  // nothing written: the file is not touched
      DropCopy();
      phase_ = Phase::Committed;
      return result_ = 0;
    case Phase::Written: break;
  }
  WriteGathered();
  std::string what = "could not be written";
  uint16_t err = status == Ok             ? 0
                 : status == CannotExpand ? dos::kDiskFull
                 : errorDetail > 0        ? static_cast<uint16_t>(errorDetail)
                                          : dos::kWriteFault;
  struct stat file;
  if (!err && ::fstat(fileFd_, &file) != 0) err = dos::FromErrno(errno, dos::Request::kCommit);
  // The file's extended attributes and mode (as they are now) before the
  // sync, so that they reach the disk with the data. The attributes go
  // first: an access ACL sets the group bits of the mode, which the mode
  // then sets back to the file's.
  if (!err && (err = Dos().CopyAttributes(fileFd_, copyFd_)) != 0)
    what = "cannot give its extended attributes to the new file";
  if (!err && (err = Dos().ChangeMode(copyFd_, file.st_mode & 07777)) != 0)
    what = "cannot give its mode to the new file";
  if (!err) err = Dos().Commit(static_cast<uint16_t>(handle));
  // The lock passes to the copy before the copy takes the file's name.
  if (!err && ::flock(copyFd_, LOCK_EX | LOCK_NB) != 0) err = dos::kAccessDenied;
  if (!err) {
    Dos().Close(static_cast<uint16_t>(handle));
    handle = -1;
    err = Dos().RenameAt(dirFd_, copyName_, base_);
  }
  if (err) {
    Diagnostic(name_ + ": " + what + " (" + std::string(dos::ErrorText(err)) +
               "); it is left as it was before this run");
    Abandon();
    return result_ = err;
  }
  copyName_.clear();
  // The rename has replaced the file whether or not the folder reaches the
  // disk now; a power loss before it does leaves the old file or the new one.
  Dos().SyncFolder(dirFd_);
  phase_ = Phase::Committed;
  // The old file's lock goes; a run waiting on it finds the new file, which
  // stays locked through copyFd_ until this stream is destroyed.
  ::close(fileFd_);
  fileFd_ = -1;
  return result_ = 0;
}

void ReplacingFileStream::Abandon() {
  if (phase_ == Phase::Committed || phase_ == Phase::Abandoned) return;
  DropCopy();
  // A file that this stream created and that received nothing goes again.
  struct stat file, named;
  if (created_ && fileFd_ >= 0 && ::fstat(fileFd_, &file) == 0 && file.st_size == 0 &&
      ::fstatat(dirFd_, base_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(file, named))
    Dos().DeleteAt(dirFd_, base_);
  phase_ = Phase::Abandoned;
  if (!result_) result_ = dos::kInvalidHandle;
}

ReplacingFileStream::~ReplacingFileStream() {
  Abandon();
  if (handle != -1) Dos().Close(static_cast<uint16_t>(handle));
  handle = -1;
  if (copyFd_ >= 0) ::close(copyFd_);
  if (fileFd_ >= 0) ::close(fileFd_);
  if (dirFd_ >= 0) ::close(dirFd_);
}
