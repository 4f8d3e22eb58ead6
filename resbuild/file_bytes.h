// FILE's bytes for the commands that read it and for the check that writers
// make before they write: the file mapped read-only into memory, so that a
// command touches, and the system reads from the disk, only the pages that
// it looks at (the header, the index and the records that it needs). The
// mapping is read without read-ahead around each page touched; a command
// that is about to read a record whole, or every record, says so with
// `WillNeed`, and the system reads that range ahead. The size is fixed at
// the opening and is at most INT32_MAX bytes, the largest file that stream
// positions reach.
//
// Another program may cut the file while it is mapped; the first touch of a
// page past the new end would then stop the process (SIGBUS). A guard
// catches that fault: from the page touched to the end of the mapping the
// bytes become zeros, the reading goes on, and `Cut()` tells the command,
// which then reports that FILE changed while it was read. The guard is the
// process's handler of SIGBUS: the first mapping installs it for the rest of
// the process, unless a FaultGuardScope lives, which installs it for its
// own life only (a library call that may not leave a handler behind). Bytes that go to a
// system call (a record written to another file) are copied first, since the
// kernel reports a cut as a failed call rather than reading zeros. Where the
// file system refuses a mapping, the file is read whole instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes() { Close(); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // While one lives, the guard is installed; the outermost one that found it
  // missing sets the handler that was there before again at its end.
  // Mappings may stay open between scopes, but their bytes are touched only
  // inside one. Not for use from two threads at once.
  class FaultGuardScope {
   public:
    FaultGuardScope();
    ~FaultGuardScope();
    FaultGuardScope(const FaultGuardScope&) = delete;
    FaultGuardScope& operator=(const FaultGuardScope&) = delete;

   private:
    bool installed_ = false;
  };

  // Maps the regular file at PATH; false with the reason (for messages).
  bool Open(const std::string& path, std::string& why);
  // Maps an open regular file; the descriptor stays the caller's.
  bool Open(int fd, std::string& why);
  void Close();

  // Asks the system to read the bytes from `at` on, `length` of them (cut
  // to the file), ahead of their use.
  void WillNeed(int64_t at, int64_t length) const;
  // The same for the pages that hold these offsets, in one request for each
  // run of neighbouring pages.
  void WillNeedPages(std::vector<int64_t> offsets) const;

  // Never nullptr, also for an empty file.
  const uint8_t* data() const { return data_ ? data_ : copy_.data() ? copy_.data() : &kNothing; }
  size_t size() const { return size_; }
  // True when the file was cut while it was mapped: bytes from the cut on
  // read as zeros.
  bool Cut() const;
  // The message for a command whose FILE was cut while it was read.
  static std::string CutText(const std::string& path);

 private:
  static constexpr uint8_t kNothing = 0;
  const uint8_t* data_ = nullptr;  // the mapping, when there is one
  size_t size_ = 0;
  int slot_ = -1;              // the guard's record of the mapping
  std::vector<uint8_t> copy_;  // the bytes read whole, where no mapping was made
};
