#include "builder/builder_archive.h"

#include <new>

#include "makers/writing_side.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/runtime.h"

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
  // (A replacing stream has said so itself.)
  if (stream->status == InitFailed) {
    if (auto* fs = dynamic_cast<FileStream*>(stream); fs && !dynamic_cast<ReplacingFileStream*>(stream))
      Diagnostic(fs->Name() + ": cannot open it (" + dos::ErrorText(static_cast<uint16_t>(stream->errorDetail)) +
                 "); nothing of this run will be stored");
  } else if (stream->status != Ok) {
    if (auto* fs = dynamic_cast<FileStream*>(stream))
      Diagnostic(fs->Name() + ": its resource index is damaged (it runs past the end of the file); " +
                 "nothing of this run will be stored");
  }
  // Every stop that the program can catch closes the file the way the
  // orderly end does: through CloseResourceFile and its commit.
  AddExitProc(CloseAtStop);
  RegisterWritingSide();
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
  // The index, back link and header reach the work copy, the copy replaces
  // the file, and only then are the archive and its stream destroyed (a
  // replacing stream destroyed without a commit keeps the file as it was).
  g_archive->Flush();
  if (auto* s = dynamic_cast<ReplacingFileStream*>(g_archive->stream)) s->Commit();
  g_archive->~ResourceArchive();
  g_archive = nullptr;
  g_closing = false;
}
