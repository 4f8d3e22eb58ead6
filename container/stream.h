// Byte streams: the abstract stream with its sticky status, the file stream
// over the DOS file service, the string routines and the heap helpers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Root of every class with virtual operations. Objects made with `new` come
// from the run-time heap; a heap that cannot supply one stops the program with
// run-time error 203. Deleting an object is the freeing form of Destroy;
// destroying a static or embedded object is the other form.
class PersistentObject {
 public:
  PersistentObject() = default;
  virtual ~PersistentObject() = default;
  static void* operator new(size_t size);
  static void operator delete(void* p, size_t size);
  // Construction in static storage that the caller provides.
  static void* operator new(size_t, void* place) { return place; }
  static void operator delete(void*, void*) {}
};

enum StreamStatus : int16_t {
  Ok = 0,
  AccessFailed = -1,
  InitFailed = -2,
  ReadBeyondEnd = -3,
  CannotExpand = -4,
  UnknownTypeOnGet = -5,
  UnregisteredTypeOnPut = -6,
};

// A length-prefixed string: one length byte, then that many characters.
using PString = uint8_t*;
using ConstPString = const uint8_t*;

// A length-prefixed string held by value (at most 255 characters).
struct ShortString {
  uint8_t bytes[256] = {};
  ShortString() = default;
  explicit ShortString(const std::string& s);
  std::string str() const { return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]); }
  ConstPString p() const { return bytes; }
};

// Copies and frees of length-prefixed strings on the heap (length + 1 bytes).
PString NewPString(ConstPString s);
void DisposePString(PString s);

// What loads on a stream made of the objects that they read: a load routine
// that keeps notes appends one for each object of its kind, with an outcome
// code (its class documents the codes; 0: the object was built), where the
// object's record begins (its type id) and where the load left the stream.
// Whoever reads from the stream provides the list and owns it; without one,
// loads note nothing.
struct LoadNote {
  int16_t code = 0;
  int32_t from = 0;
  int32_t to = 0;
};
using LoadNotes = std::vector<LoadNote>;

class Stream : public PersistentObject {
 public:
  int16_t status = Ok;
  int16_t errorDetail = 0;
  LoadNotes* loadNotes = nullptr;  // not owned; may be absent

  virtual void Error(int16_t code, int16_t detail);
  virtual void Flush();
  virtual int32_t TellPos() = 0;
  virtual int32_t TellSize() = 0;
  virtual void Read(void* buffer, uint16_t count) = 0;
  virtual void Seek(int32_t pos) = 0;
  virtual void Truncate() = 0;
  virtual void Write(const void* buffer, uint16_t count) = 0;

  void CopyBytes(Stream& source, int32_t count);
  void PutObject(const PersistentObject* object);
  PersistentObject* GetObject();

  void WritePrefixedString(ConstPString s);
  PString ReadPrefixedString();
  void WriteTerminatedString(const char* s);
  char* ReadTerminatedString();

  // Little-endian helpers built on Read and Write.
  void WriteU16(uint16_t v);
  void WriteU32(uint32_t v);
  uint16_t ReadU16();
  uint32_t ReadU32();

 protected:
  int getDepth_ = 0;  // nesting of GetObject calls on this stream
};

// DOS function words for FileStream's mode.
constexpr uint16_t ModeCreate = 0x3C00;
constexpr uint16_t ModeOpenRead = 0x3D00;
constexpr uint16_t ModeOpenReadWrite = 0x3D02;

// File names are cut to their first 79 characters wherever a file is opened.
constexpr size_t kMaxFileName = 79;
std::string FileNameOf(ConstPString name);

class FileStream : public Stream {
 public:
  int16_t handle = -1;

  FileStream(ConstPString name, uint16_t mode);
  FileStream(const std::string& name, uint16_t mode);
  ~FileStream() override;

  int32_t TellPos() override;
  int32_t TellSize() override;
  void Read(void* buffer, uint16_t count) override;
  void Seek(int32_t pos) override;
  void Truncate() override;
  void Write(const void* buffer, uint16_t count) override;
  const std::string& Name() const { return name_; }

 protected:
  FileStream() = default;  // a stream that opens its file itself
  void Open(const std::string& name, uint16_t mode);
  std::string name_;  // the name as opened (at most 79 characters)
};

// Heap helpers.
constexpr uint32_t kLowMemoryReserveParagraphs = 256;
bool HeapReserveLow();
void* ReserveAlloc(uint16_t size);
// The same for blocks that need more than 16 bits of size on this host (the
// heap stream's block list holds 32-bit entries).
void* ReserveAllocBytes(uint32_t size);
// A 16-byte-aligned block of `size` rounded up to 8; give it back with
// HeapFree(p, rounded size).
void* AllocAligned(uint16_t size);
