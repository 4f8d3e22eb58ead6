#include "builder/builder_archive.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "builder/icons.h"
#include "imaging/image_format.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/runtime.h"
#include "records/kit_records.h"

// ---- ReplacingFileStream -----------------------------------------------------------

ReplacingFileStream::ReplacingFileStream(const std::string& name) : FileStream(name, ModeOpenReadWrite) {
  if (status != Ok) return;
  char resolved[PATH_MAX];
  struct stat st;
  if (!::realpath(name_.c_str(), resolved) || ::stat(resolved, &st) != 0) {
    target_ = name_;
  } else {
    target_ = resolved;
    mode_ = st.st_mode & 07777;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
      Diagnostic(
          name_ + ": " +
          (S_ISREG(st.st_mode) ? "has several hard links, which replacing it would split" : "is not a regular file") +
          "; it is left unchanged and nothing is stored in it");
      Dos().Close(static_cast<uint16_t>(handle));
      handle = -1;
      refused = true;
      Error(InitFailed, dos::kAccessDenied);
      return;
    }
  }
  copyError_ = MakeCopy();
}

uint16_t ReplacingFileStream::MakeCopy() {
  auto slash = target_.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : target_.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (base.size() > 200) base.resize(200);  // room for the prefix and suffix in a name
  std::string copy = dir + "." + base + ".resbuild-" + std::to_string(::getpid());
  uint16_t h = 0, err = Dos().Create(copy, h);
  int32_t at = 0;
  uint8_t buffer[8192];
  while (!err) {
    uint16_t got = 0, put = 0;
    err = Dos().Read(static_cast<uint16_t>(handle), buffer, sizeof buffer, got);
    if (err || got == 0) break;
    err = Dos().Write(h, buffer, got, put);
    if (!err && put < got) err = dos::kDiskFull;
  }
  // Both files stand at their start again: the copy stands in for the file.
  if (!err) err = Dos().Seek(h, dos::kFromStart, 0, at);
  if (!err) err = Dos().Seek(static_cast<uint16_t>(handle), dos::kFromStart, 0, at);
  if (err) {
    if (h) {
      Dos().Close(h);
      Dos().Delete(copy);
    }
    return err;
  }
  // The copy takes the file's owner (where this process may give it) and mode.
  if (::chown(copy.c_str(), owner_, group_) != 0) {
    // Not permitted for another user's file: the copy stays ours.
  }
  ::chmod(copy.c_str(), mode_);
  Dos().Close(static_cast<uint16_t>(handle));
  handle = static_cast<int16_t>(h);
  copyName_ = copy;
  return 0;
}

bool ReplacingFileStream::MayWrite() {
  if (status != Ok || !copyName_.empty()) return true;
  // Without a work copy the file is only read: the first write fails.
  Diagnostic(name_ + ": cannot make a work copy beside it (" + dos::ErrorText(copyError_) +
             "); it is left unchanged and nothing is stored in it");
  Error(AccessFailed, static_cast<int16_t>(copyError_));
  return false;
}

void ReplacingFileStream::Write(const void* buffer, uint16_t count) {
  if (!MayWrite()) return;
  written_ = true;
  FileStream::Write(buffer, count);
}

void ReplacingFileStream::Truncate() {
  if (!MayWrite()) return;
  written_ = true;
  FileStream::Truncate();
}

void ReplacingFileStream::Abandon() {
  if (copyName_.empty()) return;
  if (handle != -1) Dos().Close(static_cast<uint16_t>(handle));
  handle = -1;
  Dos().Delete(copyName_);
  copyName_.clear();
}

ReplacingFileStream::~ReplacingFileStream() {
  if (copyName_.empty()) return;
  if (!written_) {  // nothing was written: the file stays untouched
    Abandon();
    return;
  }
  uint16_t err = status == Ok             ? 0
                 : status == CannotExpand ? static_cast<uint16_t>(dos::kDiskFull)
                 : errorDetail > 0        ? static_cast<uint16_t>(errorDetail)
                                          : static_cast<uint16_t>(dos::kWriteFault);
  if (!err) err = Dos().Commit(static_cast<uint16_t>(handle));
  if (!err) {
    Dos().Close(static_cast<uint16_t>(handle));
    handle = -1;
    err = Dos().Rename(copyName_, target_);
  }
  if (err) {
    Diagnostic(name_ + ": could not be written (" + std::string(dos::ErrorText(err)) +
               "); it is left as it was before this run");
    Abandon();
    return;
  }
  copyName_.clear();
  auto slash = target_.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// ---- The builder's resource file ---------------------------------------------------------

namespace {
// Static storage for the one resource file; constructed at the opening.
alignas(ResourceArchive) unsigned char g_storage[sizeof(ResourceArchive)];
ResourceArchive* g_archive = nullptr;
bool g_closing = false;

void CloseAtStop() {
  if (!g_archive) return;
  if (g_closing) {
    // A stop inside the close itself: the work copy is dropped, and the file
    // keeps what it held before the run.
    if (auto* s = dynamic_cast<ReplacingFileStream*>(g_archive->stream)) s->Abandon();
    g_archive = nullptr;
    return;
  }
  g_archive->AbandonPendingStore();
  CloseResourceFile();
}
}  // namespace

void OpenResourceFile(Stream* stream) {
  g_archive = new (g_storage) ResourceArchive(stream);
  // The run goes on with a stream that failed (entries are listed, nothing
  // reaches the file); the user is told so once, on standard error.
  if (stream->status == InitFailed) {
    auto* rs = dynamic_cast<ReplacingFileStream*>(stream);
    if (auto* fs = dynamic_cast<FileStream*>(stream); fs && !(rs && rs->refused))
      Diagnostic(fs->Name() + ": cannot open it (" + dos::ErrorText(static_cast<uint16_t>(stream->errorDetail)) +
                 "); nothing of this run will be stored");
  } else if (stream->status != Ok) {
    if (auto* fs = dynamic_cast<FileStream*>(stream))
      Diagnostic(fs->Name() + ": its resource index is damaged (it runs past the end of the file); " +
                 "nothing of this run will be stored");
  }
  // Every stop that the program can catch closes the file the ordinary way.
  AddExitProc(CloseAtStop);
  RegisterListTypes();
  RegisterKitRecords();
  AddRegistration(RBmpFormat);
  AddRegistration(RIconSource);
}

ResourceArchive& TheResourceFile() { return *g_archive; }

void ListResourceFile() {
  ResourceArchive& archive = *g_archive;
  console::WriteLine(std::to_string(archive.EntryCount()));
  for (int16_t i = 0; i < archive.EntryCount(); ++i) {
    PString name = archive.EntryName(i);
    console::WriteLine(std::string(reinterpret_cast<const char*>(name + 1), name[0]));
    DisposePString(name);
  }
}

void CloseResourceFile() {
  if (!g_archive) return;
  g_closing = true;
  g_archive->~ResourceArchive();
  g_archive = nullptr;
  g_closing = false;
}
