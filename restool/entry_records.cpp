#include "restool/entry_records.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "container/persistent.h"
#include "makers/cursors.h"
#include "makers/icons.h"
#include "makers/picture_in.h"
#include "makers/png_reader.h"
#include "platform/little_endian.h"
#include "records/kit_records.h"
#include "restool/resource_view.h"

namespace restool {
namespace {

// A stream that writes into a byte vector, for records made in memory.
class RecordStream : public Stream {
 public:
  explicit RecordStream(std::vector<uint8_t>& out) : out_(out) {}
  int32_t TellPos() override { return position_; }
  int32_t TellSize() override { return static_cast<int32_t>(out_.size()); }
  void Read(void*, uint16_t) override { Error(AccessFailed, 0); }
  void Seek(int32_t pos) override { position_ = pos < 0 ? 0 : pos; }
  void Truncate() override { out_.resize(static_cast<size_t>(position_)); }
  void Write(const void* buffer, uint16_t count) override {
    if (status != Ok || count == 0) return;
    const size_t end = static_cast<size_t>(position_) + count;
    if (end > out_.size()) out_.resize(end);
    std::memcpy(out_.data() + position_, buffer, count);
    position_ = static_cast<int32_t>(end);
  }

 private:
  std::vector<uint8_t>& out_;
  int32_t position_ = 0;
};

void StoreObject(const PersistentObject& object, std::vector<uint8_t>& bytes) {
  bytes.clear();
  RecordStream out(bytes);
  out.PutObject(&object);
}

bool ReadInput(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
  if (ReadWholeFile(path, bytes, why)) return true;
  why = path + ": cannot read it (" + why + ")";
  return false;
}

// The builder's icon of a BMP file's bytes. The icon maker opens files by
// name, so the bytes are handed to it as an anonymous file in memory, and
// what it says about them is kept for the caller.
IconSource* IconOfBytes(const std::vector<uint8_t>& file, std::string& said) {
  int fd = ::memfd_create("icon", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  size_t done = 0;
  while (done < file.size()) {
    ssize_t n = ::write(fd, file.data() + done, file.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  std::fflush(stderr);
  int saved = ::dup(STDERR_FILENO);
  int capture = ::memfd_create("said", MFD_CLOEXEC);
  ::dup2(capture, STDERR_FILENO);
  IconSource* icon = PrepareIcon("/proc/self/fd/" + std::to_string(fd));
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  off_t length = ::lseek(capture, 0, SEEK_END);
  said.assign(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (!said.empty()) {
    ssize_t got = ::pread(capture, said.data(), said.size(), 0);
    said.resize(got > 0 ? static_cast<size_t>(got) : 0);
  }
  ::close(capture);
  ::close(fd);
  // "program: /proc/self/fd/N: text; nothing is stored for it\n" -> "text"
  size_t colon = said.find(": /proc/self/fd/");
  if (colon != std::string::npos) said = said.substr(said.find(": ", colon + 2) + 2);
  while (!said.empty() && said.back() == '\n') said.pop_back();
  for (const char* tail : {"; nothing is stored for it"}) {
    size_t at = said.rfind(tail);
    if (at != std::string::npos && at + std::strlen(tail) == said.size()) said.resize(at);
  }
  return icon;
}

bool IconBytes(const std::vector<uint8_t>& file, const std::string& shown, const EntryOptions& options,
               std::vector<uint8_t>& bytes, std::vector<std::string>& warnings, std::string& why) {
  if (makers::IsPng(file.data(), file.size())) {
    std::unique_ptr<IconSource> icon(makers::IconFromPng(file.data(), file.size(), options.picture, why));
    if (!icon) {
      why = shown + ": " + why;
      return false;
    }
    StoreObject(*icon, bytes);
    return true;
  }
  std::string said;
  std::unique_ptr<IconSource> icon(IconOfBytes(file, said));
  if (!icon) {
    why = shown + ": " + (said.empty() ? "cannot be made into an icon" : said);
    return false;
  }
  if (!said.empty()) {
    size_t warning = said.find("warning: ");
    warnings.push_back(shown + ": " + (warning == std::string::npos ? said : said.substr(warning)));
  }
  StoreObject(*icon, bytes);
  return true;
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

void AppendU16(std::vector<uint8_t>& to, uint16_t v) {
  uint8_t b[2];
  StoreU16(b, v);
  to.insert(to.end(), b, b + 2);
}

}  // namespace

bool IconRecordFromBytes(const std::vector<uint8_t>& file, const std::string& shown, const EntryOptions& options,
                         EntryRecord& record, std::string& why) {
  record = {};
  return IconBytes(file, shown, options, record.bytes, record.warnings, why);
}

bool IconRecordOf(const std::string& path, const EntryOptions& options, EntryRecord& record, std::string& why) {
  std::vector<uint8_t> file;
  return ReadInput(path, file, why) && IconRecordFromBytes(file, path, options, record, why);
}

bool RawRecordFromBytes(const std::vector<uint8_t>& file, const std::string& shown, EntryRecord& record,
                        std::string& why) {
  record = {};
  if (file.size() < 4) {
    why = shown + ": a raw device-image file holds at least 4 bytes, this one " + std::to_string(file.size());
    return false;
  }
  record.bytes.reserve(file.size() + 4);
  AppendU16(record.bytes, 90);
  AppendU16(record.bytes, 81);
  Append(record.bytes, file);
  return true;
}

bool RawRecordOf(const std::string& path, EntryRecord& record, std::string& why) {
  std::vector<uint8_t> file;
  return ReadInput(path, file, why) && RawRecordFromBytes(file, path, record, why);
}

bool ButtonRecordFromBytes(const std::vector<std::vector<uint8_t>>& files, const std::vector<std::string>& shown,
                           const EntryOptions& options, EntryRecord& record, std::string& why) {
  record = {};
  if (files.size() > static_cast<size_t>(kMaxListSize)) {
    why = "a button holds at most " + std::to_string(kMaxListSize) + " images, and " + std::to_string(files.size()) +
          " are given";
    return false;
  }
  // The button's list as the builder's holds its icons: count N, capacity N
  // (1 for none), growing by 1; then the icons.
  const auto n = static_cast<uint16_t>(files.size());
  AppendU16(record.bytes, 50);
  AppendU16(record.bytes, n);
  AppendU16(record.bytes, n == 0 ? 1 : n);
  AppendU16(record.bytes, 1);
  std::vector<uint8_t> icon;
  for (size_t k = 0; k < files.size(); ++k) {
    if (!IconBytes(files[k], shown[k], options, icon, record.warnings, why)) return false;
    Append(record.bytes, icon);
  }
  return true;
}

bool ButtonRecordOf(const std::vector<std::string>& paths, const EntryOptions& options, EntryRecord& record,
                    std::string& why) {
  std::vector<std::vector<uint8_t>> files(paths.size());
  for (size_t k = 0; k < paths.size(); ++k)
    if (!ReadInput(paths[k], files[k], why)) return false;
  return ButtonRecordFromBytes(files, paths, options, record, why);
}

bool CursorRecordFromBytes(const std::vector<uint8_t>& file, const std::string& shown, const HotSpot& hotSpot,
                           EntryRecord& record, std::string& why) {
  record = {};
  std::unique_ptr<MouseCursor> cursor(makers::IsPng(file.data(), file.size())
                                          ? makers::CursorFromPng(file.data(), file.size(), hotSpot, why)
                                          : CursorOfFileBytes(file.data(), file.size(), why));
  if (!cursor) {
    why = shown + ": " + why;
    return false;
  }
  if (hotSpot) {
    cursor->hotSpotX = hotSpot->x;
    cursor->hotSpotY = hotSpot->y;
  }
  StoreObject(*cursor, record.bytes);
  return true;
}

bool CursorRecordOf(const std::string& path, const HotSpot& hotSpot, EntryRecord& record, std::string& why) {
  std::vector<uint8_t> file;
  return ReadInput(path, file, why) && CursorRecordFromBytes(file, path, hotSpot, record, why);
}

}  // namespace restool
