#include "restool/writable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "builder/builder_archive.h"
#include "builder/icons.h"
#include "imaging/image_format.h"
#include "platform/dos_file.h"
#include "platform/runtime.h"
#include "records/kit_records.h"
#include "restool/commands.h"

namespace {
// The file that is open for changing; a stop of the program drops its work
// copy, so that FILE keeps what it held.
WritableResourceFile* g_open = nullptr;

std::string Offset(int64_t at) { return "offset " + std::to_string(at); }
}  // namespace

void RegisterWritingSide() {
  RegisterListTypes();
  RegisterKitRecords();
  AddRegistration(RBmpFormat);
  AddRegistration(RIconSource);
}

WritableResourceFile::WritableResourceFile(const std::string& path, bool createIfMissing, int /*waitSeconds*/)
    : path_(path) {
  if (path.size() > kMaxFileName) {
    Fail(path + ": the name is longer than " + std::to_string(kMaxFileName) +
         " characters, which a resource file's name may not be; nothing is stored");
    return;
  }
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
    if (!createIfMissing) {
      Fail(path + ": cannot open it (" + std::strerror(ENOENT) + ")");
      return;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      Fail(path + ": cannot create it (" + std::strerror(errno) + ")");
      return;
    }
    ::close(fd);
    created_ = true;
  }
  static bool exitProcAdded = false;
  if (!exitProcAdded) {
    exitProcAdded = true;
    AddExitProc([] {
      if (g_open) g_open->Abandon();
    });
  }
  g_open = this;
  stream_ = new ReplacingFileStream(path);
  if (stream_->refused) {  // the stream has said why
    Abandon();
    return;
  }
  if (stream_->status != Ok) {
    Fail(path + ": cannot open it (" + dos::ErrorText(static_cast<uint16_t>(stream_->errorDetail)) + ")");
    Abandon();
    return;
  }
  // The work copy is this run's own: its bytes are read once and judged
  // before anything is changed.
  int32_t size = stream_->TellSize();
  bytes_.resize(size > 0 ? static_cast<size_t>(size) : 0);
  stream_->Seek(0);
  for (size_t at = 0; at < bytes_.size(); at += 60000)
    stream_->Read(bytes_.data() + at, static_cast<uint16_t>(bytes_.size() - at < 60000 ? bytes_.size() - at : 60000));
  if (stream_->status != Ok) {
    Fail(path + ": cannot read it (" + dos::ErrorText(static_cast<uint16_t>(stream_->errorDetail)) + ")");
    Abandon();
    return;
  }
  view_ = ScanResource(bytes_.data(), bytes_.size());
  // A file that holds only an executable image (or other blocks) gets its
  // resource data appended; anything else without a sound structure is left
  // alone, since writing into it would overwrite what it holds.
  bool appendable = !view_.headerFound && view_.base == static_cast<int64_t>(bytes_.size());
  if (view_.Damaged() && !appendable) {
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
  stream_->Seek(0);
  archive_ = new ResourceArchive(stream_);
  if (stream_->status != Ok) {
    Fail(path + ": cannot read its resource index; it is left unchanged");
    Abandon();
  }
}

WritableResourceFile::~WritableResourceFile() { Abandon(); }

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
  if (created_) ::unlink(path_.c_str());
  created_ = false;
  if (g_open == this) g_open = nullptr;
}

int WritableResourceFile::Commit(bool truncateAfterBackLink) {
  Stream& s = File();
  archive_->Flush();
  if (truncateAfterBackLink && s.status == Ok) {
    s.Seek(archive_->baseOffset + 4);
    int64_t end = static_cast<int64_t>(archive_->baseOffset) + s.ReadU32() + 8;
    s.Seek(static_cast<int32_t>(end));
    s.Truncate();
  }
  if (s.status != Ok) {
    Abandon();
    return Fail(path_ + ": could not be written (" +
                (s.errorDetail > 0 ? std::string(dos::ErrorText(static_cast<uint16_t>(s.errorDetail)))
                                   : std::string("the disk is full or the stream failed")) +
                "); it is left unchanged");
  }
  delete archive_;  // the stream's close replaces FILE with the work copy
  archive_ = nullptr;
  stream_ = nullptr;
  created_ = false;
  if (g_open == this) g_open = nullptr;
  return kExitDone;
}
