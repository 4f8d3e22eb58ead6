// A read-write file stream that changes a file only by replacing it whole.
//
// Storing into a resource file writes the new object where the index lay and
// rewrites the index and header only at the end, so a file changed in place
// is damaged when the process dies in between. This stream never writes to
// the file: every write goes to a work copy beside it, which a commit renames
// over the file in one step.
//
// Life cycle (`phase()`), all of it inside the constructor up to Copied:
//
//   Opened     the file is open; nothing is held yet.
//   Locked     this run holds the file's exclusive lock (flock on the file's
//              own inode), and the path was checked to still name the locked
//              file after the lock was taken (a run that renamed a new file
//              over it in between makes this run start again). Stale work
//              copies of the file left by earlier runs are deleted here.
//              A stream whose copy could not be made stays Locked for good:
//              it reads the file from its start and refuses every write.
//   Copied     the work copy ".NAME.resbuild-XXXXXXXXXXXX" (random suffix)
//              exists in the file's folder, created with O_CREAT | O_EXCL |
//              O_NOFOLLOW, mode 0600 and the file's owner and group; it holds
//              the file's bytes and the stream reads and writes it. The
//              bytes cost what the file system allows: a clone that shares
//              the file's blocks (FICLONE), else a copy inside the kernel
//              (copy_file_range), else plain reads and writes; each way that
//              fails hands over to the next.
//   Written    the stream wrote or truncated the copy.
//   Committed  Commit() gave the copy the file's extended attributes (POSIX
//              ACLs included) and mode, synced it, renamed it over the file
//              and synced the folder.
//   Abandoned  the copy was deleted and the file kept as it was; a stream
//              that was refused or failed at the open is Abandoned at once.
//
// The commit is always an explicit call of Commit(); a stream that is
// destroyed without one abandons its copy. Every request that creates,
// fills, changes, renames or deletes the copy goes through the DOS file
// service (platform/dos_file.h), so that tests can fail each one.
//
// What a crash leaves behind, by phase:
//   Opened, Locked       the file as it was; the lock dies with the process.
//   Copied, Written, and Commit() before its rename
//                        the file as it was, and a 0600 work copy that the
//                        next run locking the file deletes.
//   Commit() after its rename, Committed
//                        the complete new file (its data reached the disk
//                        before the rename).
//   Abandoned            the file as it was.
// A run that wrote nothing never replaces the file. A failed write, an
// attribute or a mode that cannot be given to the copy, a failed sync or a
// failed rename abandons the copy and keeps the file.
//
// One writer per file: the lock is held for the stream's whole life and
// passes to the replacement file at the commit (the copy is locked before it
// is renamed), so a second stream on the same file is refused at once
// (waitSeconds 0) or waits up to waitSeconds for it; readers that take no
// lock never see a half-written file, because the rename is atomic.
//
// Refused at the open, untouched (refused, with `refusal` set): a file held
// by another run (`held`, with the holder's process id in `holderPid` when
// the system shows it), a name that is not a regular file, a file with
// several hard links (replacing it would split them), a file whose owner or
// group this process cannot give to the copy (replacing it would change
// them). Every refusal and failure at the open, and a failed commit, is
// reported on standard error by the stream itself (one line naming the
// file); `refusal` repeats that line for callers and is not to be printed
// again.
//
// Checks are made on the open handle (fstat), names are resolved relative to
// an open handle of the folder, so a path that is longer than PATH_MAX as an
// absolute name gets every check. A symbolic link given as the name is
// followed; the file it names is replaced and the link kept. The name is used
// whole (callers that cut names do so first). The stream ignores SIGXFSZ, so
// that a file-size limit shows as a failed write (disk full) instead of
// ending the process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "container/stream.h"

struct ReplaceOptions {
  int waitSeconds = 0;           // 0: refuse at once when the file is held; >0: wait up to this long for it
  bool createIfMissing = false;  // create an empty file when none exists (deleted again if nothing is committed)
  bool emptyCopy = false;        // start the copy empty: for a caller that writes the whole file anew
  // What the messages of a failed open say of the run's changes: the
  // builder's whole session, or one command's change.
  std::string untouched = "nothing of this run will be stored";
};

class ReplacingFileStream : public FileStream {
 public:
  enum class Phase { Opened, Locked, Copied, Written, Committed, Abandoned };

  explicit ReplacingFileStream(const std::string& name, const ReplaceOptions& options = {});
  // Abandons a stream that was not committed: the file stays as it was.
  ~ReplacingFileStream() override;

  Phase phase() const { return phase_; }
  bool refused = false;  // refused at the open (see above); status is then InitFailed
  bool held = false;     // refused because another run holds the file
  std::string refusal;   // the line that was reported, without the program's name
  long holderPid = 0;    // the holder's process id, when known

  // Makes the written copy the file: 0, or the DOS error that kept the file
  // as it was (the copy is then deleted). Nothing written: the copy is
  // deleted, the file is untouched, and the result is 0. Calling it again
  // gives the same result; after Abandon it gives dos::kInvalidHandle.
  uint16_t Commit();
  // Deletes the work copy and keeps the file as it was.
  void Abandon();
  // The locked file itself, for reading only (the stream never writes it):
  // a descriptor that stays the stream's; -1 once the stream has committed.
  int FileDescriptor() const { return fileFd_; }

  // Writes that follow each other are gathered and reach the copy in large
  // pieces (the copy is private until the commit, so nobody sees the
  // gathering); every other operation, and Flush, first writes what was
  // gathered. A failure of a gathered write shows in the status from then on.
  void Write(const void* buffer, uint16_t count) override;
  void Truncate() override;
  void Flush() override;
  int32_t TellPos() override;
  int32_t TellSize() override;
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t pos) override;

 private:
  bool OpenAndLock(const ReplaceOptions& options);
  uint16_t Resolve();
  void RemoveStaleCopies();
  bool CreateCopy(uint16_t& error);
  uint16_t FillCopy();
  uint16_t CopyPlainly();
  bool CopyIsWhole() const;
  void Fail(const std::string& why, uint16_t error, bool refusal);
  void DropCopy();
  void WriteGathered();

  Phase phase_ = Phase::Opened;
  int dirFd_ = -1;                 // the folder that holds the file
  std::string base_;               // the file's name in that folder
  int fileFd_ = -1;                // the locked file
  int copyFd_ = -1;                // the work copy (the stream's handle is a second descriptor of it)
  std::string copyName_;           // the work copy's name in the folder, while it exists
  bool created_ = false;           // this stream created the (empty) file
  uint16_t result_ = 0;            // Commit's result once Committed or Abandoned
  std::vector<uint8_t> gathered_;  // written bytes that belong at the handle's position
};
