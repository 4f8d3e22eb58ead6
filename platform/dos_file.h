// The DOS file service: the requests that a file stream makes (create 3Ch,
// open 3Dh, close 3Eh, read 3Fh, write 40h, move the file pointer 42h, rename
// 56h, commit 68h), answered with DOS error codes, and the host requests with
// which the replacing file stream makes, fills and installs its work copy.
// Tests swap in their own service or wrap the host one to make a chosen
// request fail.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dos {
// DOS error codes used by the system.
constexpr uint16_t kOk = 0;
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidAccessCode = 12;
constexpr uint16_t kSeekError = 25;
constexpr uint16_t kWriteFault = 29;
constexpr uint16_t kReadFault = 30;
constexpr uint16_t kGeneralFailure = 31;
constexpr uint16_t kDiskFull = 39;
constexpr uint16_t kFileExists = 80;
// The host's own code, outside the DOS range: the name is a pipe, a device,
// a socket or a folder, which the system never reads or writes as a file.
constexpr uint16_t kNotAFile = 0x7F01;

// The text that a diagnostic shows for a DOS error code.
const char* ErrorText(uint16_t code);

// Maps a host errno value to the DOS error code for the request kind. For
// kCopy (a clone or an in-kernel copy) the errors that mean "not on this
// file system" give kInvalidFunction, so that the caller tries the next way.
enum class Request { kOpen, kCreate, kRead, kWrite, kSeek, kClose, kRename, kCommit, kDelete, kCopy };
uint16_t FromErrno(int err, Request request);

// Origins of a file-pointer move (AL of function 42h).
enum Origin : uint8_t { kFromStart = 0, kFromCurrent = 1, kFromEnd = 2 };
}  // namespace dos

class DosFileService {
 public:
  virtual ~DosFileService() = default;
  // Each request returns 0 or a DOS error code.
  virtual uint16_t Create(const std::string& name, uint16_t& handle) = 0;
  virtual uint16_t Open(const std::string& name, uint8_t access, uint16_t& handle) = 0;
  virtual uint16_t Close(uint16_t handle) = 0;
  virtual uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) = 0;
  // A count of 0 makes the file end at the current position.
  virtual uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) = 0;
  virtual uint16_t Seek(uint16_t handle, uint8_t origin, int32_t offset, int32_t& position) = 0;
  virtual uint16_t Rename(const std::string& from, const std::string& to) = 0;
  // Forces the file's data to the disk.
  virtual uint16_t Commit(uint16_t handle) = 0;
  // Function 41h.
  virtual uint16_t Delete(const std::string& name) = 0;
  // Makes an open host file descriptor a handle of the service, which owns
  // it from then on (and closes it at once when it cannot take it). The
  // host's own file code (the replacing file stream) opens with calls that
  // DOS does not have and hands its files over this way.
  virtual uint16_t Adopt(int fd, uint16_t& handle);

  // Host requests of the replacing file stream. They act on host descriptors
  // and on names relative to an open folder (`folder`), and return 0 or a DOS
  // error code. A service without host files refuses each of them with
  // kInvalidFunction, as it refuses Adopt.
  //
  // Creates NAME in the folder with O_CREAT | O_EXCL | O_NOFOLLOW and mode
  // 0600; `fd` receives the new descriptor (-1 on an error).
  virtual uint16_t CreateExclusive(int folder, const std::string& name, int& fd);
  // Makes `to` a clone of `from` that shares its blocks (FICLONE).
  // kInvalidFunction where the file system cannot share blocks.
  virtual uint16_t CloneFile(int from, int to);
  // Copies `from` from its start to its end into `to` from its start inside
  // the kernel (copy_file_range). kInvalidFunction where the kernel or the
  // file system cannot; `to` may then hold part of the bytes.
  virtual uint16_t CopyRange(int from, int to);
  // Gives `to` the extended attributes of `from`, POSIX ACLs included, and
  // takes from `to` those that `from` does not have (as far as it may).
  // Nothing to do where the file system keeps no attributes.
  virtual uint16_t CopyAttributes(int from, int to);
  virtual uint16_t ChangeMode(int fd, uint32_t mode);
  // An owner or group of UINT32_MAX stays as it is.
  virtual uint16_t ChangeOwner(int fd, uint32_t owner, uint32_t group);
  // Renames FROM to TO in the folder, replacing TO in one step.
  virtual uint16_t RenameAt(int folder, const std::string& from, const std::string& to);
  virtual uint16_t DeleteAt(int folder, const std::string& name);
  // Forces the folder's entries (a rename in it) to the disk.
  virtual uint16_t SyncFolder(int folder);
};

// The host's files behind DOS handles. Only regular files are opened: a
// pipe, device, socket or folder is refused with kNotAFile without waiting
// (the open does not block), so that no read can hang on one. A read or
// write that a signal interrupts acts on a pending stop (ActOnPendingStop)
// before it goes on. `maxHandles` is the number of files
// that the process may hold open at once (a DOS program with the usual
// FILES=20 has 15 after its five standard handles). A file opened for
// reading only is read ahead, as DOS serves small reads from its buffers:
// its reads are answered from one buffer that holds the bytes from the
// handle's position on, so that reading a file in pieces of 1 KB costs one
// host read for every 32 KB.
class HostDosFiles : public DosFileService {
 public:
  explicit HostDosFiles(int maxHandles = 15);
  ~HostDosFiles() override;
  uint16_t Create(const std::string& name, uint16_t& handle) override;
  uint16_t Open(const std::string& name, uint8_t access, uint16_t& handle) override;
  uint16_t Close(uint16_t handle) override;
  uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) override;
  uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) override;
  uint16_t Seek(uint16_t handle, uint8_t origin, int32_t offset, int32_t& position) override;
  uint16_t Rename(const std::string& from, const std::string& to) override;
  uint16_t Commit(uint16_t handle) override;
  uint16_t Delete(const std::string& name) override;
  uint16_t Adopt(int fd, uint16_t& handle) override;
  uint16_t CreateExclusive(int folder, const std::string& name, int& fd) override;
  uint16_t CloneFile(int from, int to) override;
  uint16_t CopyRange(int from, int to) override;
  uint16_t CopyAttributes(int from, int to) override;
  uint16_t ChangeMode(int fd, uint32_t mode) override;
  uint16_t ChangeOwner(int fd, uint32_t owner, uint32_t group) override;
  uint16_t RenameAt(int folder, const std::string& from, const std::string& to) override;
  uint16_t DeleteAt(int folder, const std::string& name) override;
  uint16_t SyncFolder(int folder) override;
  int OpenCount() const;

 private:
  struct ReadAhead {
    std::vector<uint8_t> bytes;  // the bytes of the file from `start` on
    int64_t start = 0;
    int64_t position = 0;  // the handle's position
  };
  uint16_t Install(int fd, uint16_t& handle);
  int Fd(uint16_t handle) const;
  ReadAhead* ReadAheadOf(uint16_t handle);
  static uint16_t ReadFrom(int fd, ReadAhead& ahead, uint8_t* buffer, uint16_t count, uint16_t& done);
  static constexpr int kFirstHandle = 5;
  static constexpr size_t kReadAheadBytes = 32768;
  int maxHandles_;
  int fds_[255];
  std::unique_ptr<ReadAhead> readAhead_[255];
};

// Forwards every request to another service; a test overrides the one that
// it wants to break.
class DosFilesWrapper : public DosFileService {
 public:
  explicit DosFilesWrapper(DosFileService& target) : target_(target) {}
  uint16_t Create(const std::string& n, uint16_t& h) override { return target_.Create(n, h); }
  uint16_t Open(const std::string& n, uint8_t a, uint16_t& h) override { return target_.Open(n, a, h); }
  uint16_t Close(uint16_t h) override { return target_.Close(h); }
  uint16_t Read(uint16_t h, void* b, uint16_t c, uint16_t& d) override { return target_.Read(h, b, c, d); }
  uint16_t Write(uint16_t h, const void* b, uint16_t c, uint16_t& d) override { return target_.Write(h, b, c, d); }
  uint16_t Seek(uint16_t h, uint8_t o, int32_t off, int32_t& p) override { return target_.Seek(h, o, off, p); }
  uint16_t Rename(const std::string& f, const std::string& t) override { return target_.Rename(f, t); }
  uint16_t Commit(uint16_t h) override { return target_.Commit(h); }
  uint16_t Delete(const std::string& n) override { return target_.Delete(n); }
  uint16_t Adopt(int fd, uint16_t& h) override { return target_.Adopt(fd, h); }
  uint16_t CreateExclusive(int d, const std::string& n, int& fd) override { return target_.CreateExclusive(d, n, fd); }
  uint16_t CloneFile(int f, int t) override { return target_.CloneFile(f, t); }
  uint16_t CopyRange(int f, int t) override { return target_.CopyRange(f, t); }
  uint16_t CopyAttributes(int f, int t) override { return target_.CopyAttributes(f, t); }
  uint16_t ChangeMode(int fd, uint32_t m) override { return target_.ChangeMode(fd, m); }
  uint16_t ChangeOwner(int fd, uint32_t o, uint32_t g) override { return target_.ChangeOwner(fd, o, g); }
  uint16_t RenameAt(int d, const std::string& f, const std::string& t) override { return target_.RenameAt(d, f, t); }
  uint16_t DeleteAt(int d, const std::string& n) override { return target_.DeleteAt(d, n); }
  uint16_t SyncFolder(int d) override { return target_.SyncFolder(d); }

 protected:
  DosFileService& target_;
};

// The service that file streams use; the host's files unless a test set another.
DosFileService& Dos();
void SetDos(DosFileService* service);  // nullptr restores the host service
