// Opens bytes as a resource file and reads every entry back.
#include "container/memory_streams.h"
#include "container/resource_archive.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzSetUp();
  RunGuarded([&] {
    auto* stream = new HeapStream(0, 1024);
    // Writes the input in pieces of at most 60000 bytes, since Write takes a 16-bit count.
    for (size_t at = 0; at < size; at += 60000)
      stream->Write(data + at, static_cast<uint16_t>(size - at < 60000 ? size - at : 60000));
    // Rewinds so the archive reads from the start.
    stream->Seek(0);
    ResourceArchive archive(stream);
    for (int16_t i = 0; i < archive.EntryCount(); ++i) {
      PString key = archive.EntryName(i);
      // Each loaded entry and its key are freed, so later entries start on the same heap.
      delete archive.LoadEntry(key);
      DisposePString(key);
    }
  });
  return 0;
}
