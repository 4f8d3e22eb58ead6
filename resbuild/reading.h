// The reading of one resource file that restool's reading commands and the
// library's ResourceFile (resbuild/resbuild.h) share, with their messages:
// FILE mapped (resbuild/file_bytes.h) and its structure read
// (resbuild/resource_view.h), entries found by name, records copied out, and
// the pictures of an entry loaded as an application loads them (GetObject at
// the record, on a stream over the whole file, under the installed display
// and machine), a stop of the program inside the load caught.
//
// Messages name FILE as it was given and an entry as QuotedName gives it:
// "FILE: no entry named "NAME"", "FILE: entry "NAME": WHY". A caller adds
// what it leaves undone ("; nothing is written").
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/persistent.h"
#include "display/display.h"
#include "imaging/load_guard.h"
#include "resbuild/file_bytes.h"
#include "resbuild/machine.h"
#include "resbuild/picture_export.h"
#include "resbuild/resource_view.h"

// Maps the file at PATH; false with the message "PATH: cannot read it (WHY)".
bool OpenFileBytes(const std::string& path, FileBytes& bytes, std::string& message);

// Registers the loading side (RegisterImageLoading) unless the device
// image's type id is registered already.
void RegisterLoadingOnce();

// A loaded entry: the object, and its pictures, which point into it.
struct LoadedEntry {
  std::unique_ptr<PersistentObject> object;
  restool::LoadedPictures pictures;
};

class ReadingSession {
 public:
  // Maps FILE and reads its header and index; false with the message when
  // FILE cannot be read or is not a resource file. An empty file, and a
  // program file without resources yet, are resource files without entries.
  bool Open(const std::string& path, std::string& message);

  const std::string& path() const { return path_; }
  FileBytes& bytes() { return bytes_; }
  const FileBytes& bytes() const { return bytes_; }
  const ResourceView& view() const { return view_; }

  // True when the index is damaged: only the entries before the damage are
  // in view().entries. The message says so.
  bool IndexDamaged(std::string& message) const;

  // The entry named NAME, or nullptr with the message.
  const IndexEntryView* Find(const std::string& name, std::string& message) const;

  // The bytes of an entry's record, copied out of the mapping; false with
  // the message when the record lies outside the file or the file was cut.
  bool Record(const IndexEntryView& entry, std::vector<uint8_t>& record, std::string& message) const;

  // Installs the display (with vga256's colours from PALETTE where it is
  // not empty) and the machine, and registers the loading side, for the
  // loads that follow. False with the message when the palette is refused.
  bool PrepareLoading(display::Kind kind, const std::string& palette, const MachineOptions& machine,
                      std::string& message);

  // The stored object of an entry, read with GetObject at its record, with
  // why device images in it did not load; a stop of the program inside the
  // read is caught. Without an object, `why` says why there is none. An
  // entry that check finds damaged is not read (its pictures would take
  // bytes from outside its record): `why` says so, and there is no object.
  GuardedLoad Load(const IndexEntryView& entry, std::string& why);

  // Loads the entry and sorts it into pictures that can be drawn; false
  // with the message (FILE cut short, or "FILE: entry "NAME": WHY") when
  // it does not load or shows no picture.
  bool LoadPictures(const IndexEntryView& entry, LoadedEntry& loaded, std::string& message);

  // "FILE: entry "NAME": " for messages about an entry.
  std::string Subject(const std::string& name) const;

 private:
  // The first damage that check finds in the record of an entry, read
  // under the vga256 display, or "". `load` is such a reading.
  std::string Damage(const IndexEntryView& entry, const GuardedLoad& load) const;

  std::string path_;
  FileBytes bytes_;  // mapped: only the header, the index and the records read are touched
  ResourceView view_;
};

// Sorts a loaded object into pictures that can be drawn; for one that
// cannot, kind Other and `why` says why (with the first reason why one of
// its icons did not load, where one did not).
restool::LoadedPictures SortPictures(const PersistentObject* object, const std::vector<LoadFailure>& iconFailures,
                                     std::string& why);

// The pictures of sorted entry: an icon's, each image of a button, or the
// cursor picture. They read rows from the loaded object while it lives.
std::vector<restool::Picture> PicturesOf(const restool::LoadedPictures& p);
