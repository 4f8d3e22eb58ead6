/*
 * Writes an output either straight (standard output, a device or a pipe) or into a side file
 * beside the target that Commit renames over it. Calls go Open or OpenIn, then Write, then Finish,
 * then Commit; each failure goes through Discard, which closes the descriptor and deletes the side
 * file. Small writes are gathered in a 64 KB buffer. Each output that holds a side file is kept in
 * a set, and an exit procedure discards all of them on a stop.
 */
#include "resbuild/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/runtime.h"
#include "platform/side_files.h"

namespace restool {
namespace {
constexpr size_t kGatherBytes = 1 << 16;
constexpr int kMaxTries = 100;

// The outputs whose side files exist; every stop deletes them. A command
// may hold thousands (unpack), so each is found and forgotten in constant
// time.
std::unordered_set<OutputFile*>& Unfinished() {
  static std::unordered_set<OutputFile*> outputs;
  return outputs;
}

void Forget(OutputFile* output) { Unfinished().erase(output); }

mode_t UsualMode() {
  // The mask can only be read by setting it, so it is set to 0 and put back at once; with mask 022
  // the mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

bool IsFile(const struct stat& st, const std::string& path) {
  struct stat other;
  // The same device and inode mean the same file, even under another path.
  return !path.empty() && ::stat(path.c_str(), &other) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

// Writes all the bytes; an interrupted write is a safe point. 0, or the
// errno of the failure (ENOSPC for a write that wrote nothing).
int WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ActOnPendingStop();  // before a write that may wait (a full pipe)
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) {
      ActOnPendingStop();
      continue;
    }
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      ActOnPendingStop();  // a reader that went away: the SIGPIPE is pending
      return err;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}
}  // namespace

// An output destroyed before Commit loses its side file.
OutputFile::~OutputFile() { Discard(); }

std::string OutputFile::Why(int err) const { return shown_ + ": cannot write it (" + std::strerror(err) + ")"; }

std::string OutputFile::error() const { return Why(errno_ ? errno_ : EIO); }

void OutputFile::Start(const std::string& shown) {
  Discard();
  shown_ = shown;
  straight_ = false;
  finished_ = false;
  errno_ = 0;
}

bool OutputFile::Open(const std::string& path, const std::string& keep, std::string& error) {
  Start(path);
  if (path == "-") {
    shown_ = "standard output";
    if (::isatty(STDOUT_FILENO)) {
      error = "standard output is a terminal, and the output is binary; give -o FILE or redirect it";
      return false;
    }
    fd_ = STDOUT_FILENO;
    straight_ = true;
    return true;
  }
  if (path.empty()) {
    error = "an output needs a name";
    return false;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = path + ": is a folder";
      return false;
    }
    // Replacing the resource file would remove the very bytes being read, so such a target is
    // refused.
    if (IsFile(st, keep)) {
      error = path + ": is the resource file itself";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe: written straight, never replaced.
      do {
        fd_ = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        // An interrupted open acts on a pending stop, then tries again.
        if (fd_ < 0 && errno == EINTR) ActOnPendingStop();
      } while (fd_ < 0 && errno == EINTR);
      if (fd_ < 0) {
        error = Why(errno);
        return false;
      }
      straight_ = true;
      return true;
    }
  }
  folder_ = OpenFolderOf(path, true, leaf_);
  if (folder_ < 0) {
    error = Why(errno);
    return false;
  }
  return OpenSide(error);
}

bool OutputFile::OpenIn(int folder, const std::string& name, const std::string& shown, const std::string& keep,
                        std::string& error) {
  Start(shown);
  struct stat st;
  // The name itself is examined, not what a link there points to: the rename replaces a link, not
  // its target, so a link is not refused as the resource file.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) {
      error = shown + ": is a folder";
      return false;
    }
    if (!S_ISLNK(st.st_mode) && IsFile(st, keep)) {
      error = shown + ": is the resource file itself";
      return false;
    }
  }
  folder_ = folder;
  ownsFolder_ = false;
  leaf_ = name;
  return OpenSide(error);
}

bool OutputFile::OpenSide(std::string& error) {
  const std::string prefix = SideFilePrefix(leaf_, "restool");
  std::string side;
  // Only a name clash (EEXIST) leads to another random suffix, up to 100 tries; any other error
  // ends the loop.
  for (int i = 0; i < kMaxTries && fd_ < 0; ++i) {
    side = prefix + RandomSuffix();
    // O_EXCL and O_NOFOLLOW make the open create a new file and never follow a symbolic link at
    // that name.
    fd_ = ::openat(folder_, side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error = Why(errno);
    Discard();
    return false;
  }
  side_ = side;
  // The exit procedure is added once for the whole process.
  static bool stopsDelete = false;
  if (!stopsDelete) {
    stopsDelete = true;
    AddExitProc([] {
      // The set is copied first, because each Discard erases its output from the set.
      const std::vector<OutputFile*> outputs(Unfinished().begin(), Unfinished().end());
      for (OutputFile* output : outputs) output->Discard();
    });
  }
  Unfinished().insert(this);
  return true;
}

bool OutputFile::Flush() {
  // After a failure errno_ stays set, and later flushes drop the gathered bytes without writing
  // them.
  if (errno_ == 0 && !gathered_.empty()) errno_ = WriteAll(fd_, gathered_.data(), gathered_.size());
  gathered_.clear();
  return errno_ == 0;
}

bool OutputFile::Write(const void* data, size_t size) {
  ActOnPendingStop();
  if (fd_ < 0) errno_ = errno_ ? errno_ : EBADF;
  if (errno_) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Example: 60 KB gathered plus an 8 KB write passes 64 KB, so the 60 KB go out and the 8 KB are
  // gathered; a write of 64 KB or more then meets an empty buffer and is written directly, in
  // order.
  if (gathered_.size() + size > kGatherBytes && !Flush()) return false;
  if (size >= kGatherBytes) {
    errno_ = WriteAll(fd_, bytes, size);
    return errno_ == 0;
  }
  gathered_.insert(gathered_.end(), bytes, bytes + size);
  return true;
}

bool OutputFile::Finish(std::string& error) {
  ActOnPendingStop();
  if (fd_ < 0 && errno_ == 0) errno_ = EBADF;
  if (!Flush()) {
    error = this->error();
    Discard();
    return false;
  }
  if (!straight_) {
    int err = 0;
    // The side file was made 0600; it takes the usual mode under the umask before it replaces the
    // target.
    if (::fchmod(fd_, UsualMode()) != 0) err = errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err) {
      error = Why(err);
      Discard();
      return false;
    }
  }
  finished_ = true;
  return true;
}

bool OutputFile::Commit(std::string& error) {
  // A straight output has nothing to rename and reports whether Finish succeeded.
  if (straight_) return finished_;
  if (!finished_ || side_.empty()) {
    error = Why(EBADF);
    Discard();
    return false;
  }
  if (::renameat(folder_, side_.c_str(), folder_, leaf_.c_str()) != 0) {
    error = Why(errno);
    Discard();
    return false;
  }
  // Clearing the name keeps the following Discard from unlinking the file just renamed.
  side_.clear();
  Discard();
  return true;
}

void OutputFile::Discard() {
  // Standard output stays open for the rest of the process.
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
  fd_ = -1;
  if (!side_.empty()) ::unlinkat(folder_, side_.c_str(), 0);
  side_.clear();
  Forget(this);
  if (folder_ >= 0 && ownsFolder_) ::close(folder_);
  folder_ = -1;
  // Open's folder is owned; OpenIn clears this again after Start.
  ownsFolder_ = true;
  gathered_.clear();
}

bool WriteStandardOutput(const void* data, size_t size) {
  const int err = WriteAll(STDOUT_FILENO, static_cast<const uint8_t*>(data), size);
  // The caller reads the failure from errno, which is 0 on success.
  errno = err;
  return err == 0;
}

}  // namespace restool
