// The one way restool changes a resource file. Opening makes a private work
// copy of FILE (or starts an empty one when FILE is missing); every write goes
// to the copy, and only Commit replaces FILE with it. Until then FILE is
// exactly as it was, and a command that gives up (Abandon, the destructor or
// any stop of the program) leaves it so.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "container/resource_archive.h"
#include "container/stream.h"
#include "resbuild/file_bytes.h"
#include "resbuild/resource_view.h"

class ReplacingFileStream;

class WritableResourceFile {
 public:
  // Opens FILE for changing; waits up to waitSeconds for another program that
  // is changing it. Refuses (with a message) a file that is not a resource
  // file or whose structure is damaged, since changing it would lose data.
  // The check is structural (header, index, record bounds and type ids) and
  // reads no record beyond its type id.
  // With rewriteWhole the work copy starts empty, for a caller that writes
  // every byte of the new file; with anyContent as well, for a caller that
  // judges what the file holds itself, nothing is refused for its content.
  // `untouched` ends the message of an open that fails: what the command does
  // not do ("nothing is stored").
  WritableResourceFile(const std::string& path, bool createIfMissing, int waitSeconds, bool rewriteWhole,
                       const std::string& untouched, bool anyContent = false);
  ~WritableResourceFile();
  WritableResourceFile(const WritableResourceFile&) = delete;
  WritableResourceFile& operator=(const WritableResourceFile&) = delete;

  // False when the file could not be opened; the reason has been written.
  bool Opened() const { return opened_; }
  // The file's bytes as they were at the opening (mapped: only what is
  // looked at is read), and their reading.
  const FileBytes& Bytes() const { return bytes_; }
  const ResourceView& View() const { return view_; }
  // The resource file over the work copy (not made with rewriteWhole).
  ResourceArchive& Archive() { return *archive_; }
  // The work copy.
  Stream& File();

  // Writes the index, the back link and the header when entries changed,
  // cuts the file after the back link when asked, and replaces FILE with the
  // work copy. kExitDone, or kExitFailed with a message (FILE unchanged).
  int Commit(bool truncateAfterBackLink = false);
  // Drops the work copy; FILE stays as it was.
  void Abandon();

 private:
  std::string path_;
  bool opened_ = false;
  ReplacingFileStream* stream_ = nullptr;
  ResourceArchive* archive_ = nullptr;
  FileBytes bytes_;
  ResourceView view_;
};
