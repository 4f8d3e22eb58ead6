#include "restool/writable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "container/replacing_file_stream.h"
#include "platform/dos_file.h"
#include "platform/runtime.h"
#include "restool/commands.h"

namespace {
// The file that is open for changing; a stop of the program drops its work
// copy, so that FILE keeps what it held.
WritableResourceFile* g_open = nullptr;

std::string Offset(int64_t at) { return "offset " + std::to_string(at); }
}  // namespace

WritableResourceFile::WritableResourceFile(const std::string& path, bool createIfMissing, int waitSeconds,
                                           bool rewriteWhole, const std::string& untouched, bool anyContent)
    : path_(path) {
  static bool exitProcAdded = false;
  if (!exitProcAdded) {
    exitProcAdded = true;
    AddExitProc([] {
      if (g_open) g_open->Abandon();
    });
  }
  g_open = this;
  ReplaceOptions options;
  options.waitSeconds = waitSeconds;
  options.createIfMissing = createIfMissing;
  options.emptyCopy = rewriteWhole;
  options.untouched = untouched;
  stream_ = new ReplacingFileStream(path, options);
  // Refused, failed, or without a work copy to write: the stream has said why.
  if (stream_->refused || stream_->status != Ok || stream_->phase() != ReplacingFileStream::Phase::Copied) {
    Abandon();
    return;
  }
  // The file is judged before anything is changed, while this run holds it:
  // the locked file itself is mapped, so that only its header, its index and
  // its records' type ids are read.
  std::string why;
  if (!bytes_.Open(stream_->FileDescriptor(), why)) {
    Fail(path + ": cannot read it (" + why + ")");
    Abandon();
    return;
  }
  view_ = ScanResource(bytes_);
  // A file that holds only an executable image (or other blocks) gets its
  // resource data appended; anything else without a sound structure is left
  // alone, since writing into it would overwrite what it holds.
  bool appendable = !view_.headerFound && view_.base == static_cast<int64_t>(bytes_.size());
  if (view_.Damaged() && !appendable && !anyContent) {
    const Finding* first = nullptr;
    for (const Finding& f : view_.findings)
      if (f.damage && !first) first = &f;
    Fail(path + ": " +
         (view_.headerFound ? "its resource structure is damaged (" + Offset(first->offset) + ": " + first->text + ")"
                            : "not a resource file (no resource header; " + Offset(first->offset) + ")") +
         "; it is left unchanged (see restool check)");
    Abandon();
    return;
  }
  opened_ = true;
  if (rewriteWhole) {  // the caller writes the file's bytes itself
    if (!anyContent) bytes_.WillNeed(0, static_cast<int64_t>(bytes_.size()));  // from every record
    return;
  }
  stream_->Seek(0);
  archive_ = new ResourceArchive(stream_);  // owns the stream from here on
  if (stream_->status != Ok) {
    Fail(path + ": cannot read its resource index; it is left unchanged");
    Abandon();
  }
}

WritableResourceFile::~WritableResourceFile() { Abandon(); }

Stream& WritableResourceFile::File() { return *stream_; }

void WritableResourceFile::Abandon() {
  if (archive_) {
    archive_->dirty = 0;  // nothing more reaches the copy
    stream_->Abandon();
    delete archive_;  // deletes the stream
  } else if (stream_) {
    stream_->Abandon();
    delete stream_;
  }
  archive_ = nullptr;
  stream_ = nullptr;
  opened_ = false;
  if (g_open == this) g_open = nullptr;
}

int WritableResourceFile::Commit(bool truncateAfterBackLink) {
  Stream& s = File();
  if (archive_) {
    archive_->Flush();
    if (truncateAfterBackLink && s.status == Ok) {
      s.Seek(archive_->baseOffset + 4);
      int64_t end = static_cast<int64_t>(archive_->baseOffset) + s.ReadU32() + 8;
      s.Seek(static_cast<int32_t>(end));
      s.Truncate();
    }
  }
  if (bytes_.Cut()) {
    Abandon();
    return Fail(FileBytes::CutText(path_) + "; it is left as it is");
  }
  if (s.status != Ok) {
    std::string why = s.errorDetail > 0 ? dos::ErrorText(static_cast<uint16_t>(s.errorDetail))
                                        : "the disk is full or the stream failed";
    Abandon();
    return Fail(path_ + ": could not be written (" + why + "); it is left unchanged");
  }
  // The last safe point: a stop here drops the copy and keeps FILE; from the
  // commit on the new file takes FILE's place.
  ActOnPendingStop();
  uint16_t error = stream_->Commit();  // a failure is reported by the stream
  if (archive_)
    delete archive_;  // closes the stream
  else
    delete stream_;
  archive_ = nullptr;
  stream_ = nullptr;
  opened_ = false;
  if (g_open == this) g_open = nullptr;
  return error ? kExitFailed : kExitDone;
}
