// The builder's resource file: opened once on the command-line argument,
// with the persistent types registered in a fixed order, listed at exit and
// closed. The file is changed only through a work copy that replaces it at
// the close (see ReplacingFileStream).
#pragma once
#include <string>

#include "container/resource_archive.h"
#include "container/stream.h"

// A read-write file stream whose writes go to a work copy beside the file.
//
// Storing an entry writes the new object where the index lay, and the index
// and header are rewritten only at the close, so a file changed in place is
// damaged when the process dies in between. Instead, the opening copies the
// file to ".NAME.resbuild-PID" in the same folder and every request goes to
// the copy, which holds the only handle of the run (a button's images need
// the others). The close commits the copy to the disk, gives it the file's
// owner and permission bits, renames it over the file and commits the folder:
// until that rename the file is exactly as it was, and after it the file is
// complete. A run that wrote nothing deletes the copy; so does one whose
// stream failed, and the file is kept. A file that the rename cannot keep
// safely (not a regular file, or one with several hard links) is refused at
// the open and left alone. When no copy can be made (a folder that cannot be
// written), the file is only read and the first write fails.
class ReplacingFileStream : public FileStream {
 public:
  explicit ReplacingFileStream(const std::string& name);
  ~ReplacingFileStream() override;
  void Write(const void* buffer, uint16_t count) override;
  void Truncate() override;

  // Deletes the work copy and keeps the file as it was.
  void Abandon();
  bool refused = false;  // the file was refused at the open (see above)

 private:
  uint16_t MakeCopy();  // 0, or the DOS error that prevented the copy
  bool MayWrite();
  std::string target_;    // the file that the copy replaces (links resolved)
  std::string copyName_;  // the work copy, empty when there is none
  uint16_t copyError_ = 0;
  bool written_ = false;
  unsigned mode_ = 0644;
  unsigned owner_ = 0, group_ = 0;
};

// Opens the resource file on the stream (which it owns from then on) and
// registers 50, 51, 69, 53, 54, 80 and 90 in this order.
void OpenResourceFile(Stream* stream);
ResourceArchive& TheResourceFile();
// Writes the number of entries and every name, each as a line.
void ListResourceFile();
// Flushes index, back link and header and closes the file.
void CloseResourceFile();
