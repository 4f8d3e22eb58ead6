// The files that restool writes (extract's and export's outputs, the
// gallery's pages and pictures): each appears whole or not at all.
//
// An output is written to a private side file beside it (platform/
// side_files.h, tag "restool"), created with O_CREAT | O_EXCL | O_NOFOLLOW
// under an unpredictable name, mode 0600 while it is written. Finish gives it
// the usual mode (0666 less the umask); Commit renames it over the output's
// name in one step. The bytes are not forced to the disk first (an output
// can be made again, unlike FILE, whose work copy is synced): a power loss
// may leave an output short, as it may with any program that writes files. A failed write, a
// failed Finish, Discard, the destructor, and every stop of the program
// (Halt, so also a caught signal; restool/stop_signals.h) delete the side
// file, and the output's name keeps what it held. Every write is a safe
// point for a pending stop.
//
// How an output's name is taken:
//   Open(PATH)     a name the user gave. "-" is standard output, refused when
//                  it is a terminal (the outputs are binary). A symbolic link
//                  is followed to the file it names, which is replaced and
//                  the link kept. A name that leads to something other than
//                  a regular file or a folder (a device, a pipe) is written
//                  straight, since replacing it would remove it. A folder is
//                  refused.
//   OpenIn(DIR, NAME)
//                  a name in a folder that the program fills (the gallery's
//                  DIR): nothing is followed; whatever stands under NAME (a
//                  planted link, a device) is replaced, never written
//                  through. A folder is refused.
// Both refuse an output that is the file `keep` (the resource file that the
// command reads): by its name, or through a link for Open.
//
// Messages name the output as given, then say why: "PATH: cannot write it
// (No space left on device)".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace restool {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // Discard
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& path, const std::string& keep, std::string& error);
  // `folder` is an open folder handle that stays the caller's and must stay
  // open as long as this output; `shown` names the output in messages.
  bool OpenIn(int folder, const std::string& name, const std::string& shown, const std::string& keep,
              std::string& error);

  // Writes the bytes (gathered in large pieces). False once a write failed;
  // error() then says why.
  bool Write(const void* data, size_t size);
  // Writes what is gathered and gives a side file its mode. False with
  // `error` set (the side file deleted) when that fails.
  bool Finish(std::string& error);
  // Renames the finished side file over the output's name. False with
  // `error` set (the side file deleted) when that fails.
  bool Commit(std::string& error);
  // Deletes the side file; an output written straight stays as written.
  void Discard();

  // True once a write failed; error() says why: "PATH: cannot write it
  // (reason)".
  bool Failed() const { return errno_ != 0; }
  std::string error() const;
  const std::string& shown() const { return shown_; }
  // True for an output written straight (standard output, a device, a
  // pipe), which a failure may leave with part of the bytes.
  bool Straight() const { return straight_; }

 private:
  void Start(const std::string& shown);
  bool OpenSide(std::string& error);
  bool Flush();
  std::string Why(int err) const;

  std::string shown_;
  int fd_ = -1;          // the side file, or the output written straight
  bool straight_ = false;
  int folder_ = -1;      // the folder of the side file
  bool ownsFolder_ = true;  // false: the caller's handle (OpenIn)
  std::string leaf_;     // the output's name in that folder
  std::string side_;     // the side file's name in that folder, while it exists
  std::vector<uint8_t> gathered_;
  int errno_ = 0;        // of the first failed write
  bool finished_ = false;
};

// Writes the bytes to standard output, whole; an interrupted write is a safe
// point for a pending stop. False with errno set when it cannot.
bool WriteStandardOutput(const void* data, size_t size);
inline bool WriteStandardOutput(const std::string& text) { return WriteStandardOutput(text.data(), text.size()); }

}  // namespace restool
