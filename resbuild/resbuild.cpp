#include "resbuild/resbuild.h"

#include <mutex>
#include <new>

#include "display/display.h"
#include "imaging/load_guard.h"
#include "resbuild/reading.h"

namespace resbuild {

namespace {
// The loading machine (the heap, the emulated drivers, the display set-up,
// the stop handler and the bus-fault guard) belongs to the process: one call
// uses it at a time.
std::mutex g_machine;

// One call of the API. It holds the machine, installs the bus-fault guard
// for its life only, and at its end sets the display set-up back as it was
// and takes the emulated drivers away again, so that nothing of the call
// stays behind.
class Call {
 public:
  Call() : lock_(g_machine), display_(display::Current()) {}
  ~Call() {
    InstallMachine(MachineOptions{0, 0});
    display::Restore(display_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  FileBytes::FaultGuardScope faults_;
  display::Settings display_;
};

display::Kind KindOf(Display display) {
  switch (display) {
    case Display::Mono: return display::Kind::Mono;
    case Display::Ega16: return display::Kind::Ega16;
    case Display::Vga256: break;
  }
  return display::Kind::Vga256;
}

// The picture's rows read whole: its indices and its colours.
Picture Drawn(const restool::Picture& from) {
  Picture p;
  p.width = static_cast<int>(from.width);
  p.height = static_cast<int>(from.height);
  p.pixels.resize(static_cast<size_t>(from.width) * from.height);
  for (uint32_t y = 0; y < from.height; ++y) from.rows(y, p.pixels.data() + static_cast<size_t>(y) * from.width);
  p.palette.assign(from.palette.colours.begin(), from.palette.colours.end());
  return p;
}
}  // namespace

struct ResourceFile::Impl {
  ReadingSession session;

  const IndexEntryView& Find(const std::string& name) const {
    std::string message;
    const IndexEntryView* e = session.Find(name, message);
    if (!e) throw Error(message);
    return *e;
  }
};

ResourceFile::ResourceFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ResourceFile::ResourceFile(ResourceFile&&) noexcept = default;

// A file's mapping is given back to the bus-fault guard, which all files
// share, while the machine is held.
ResourceFile& ResourceFile::operator=(ResourceFile&& other) noexcept {
  std::unique_ptr<Impl> old = std::move(impl_);
  impl_ = std::move(other.impl_);
  if (old) {
    std::lock_guard<std::mutex> lock(g_machine);
    old.reset();
  }
  return *this;
}

ResourceFile::~ResourceFile() {
  if (!impl_) return;
  std::lock_guard<std::mutex> lock(g_machine);
  impl_.reset();
}

ResourceFile ResourceFile::Open(const std::string& path) {
  Call call;
  auto impl = std::make_unique<Impl>();
  std::string message;
  if (!impl->session.Open(path, message) || impl->session.IndexDamaged(message)) throw Error(message);
  if (impl->session.bytes().Cut()) throw Error(FileBytes::CutText(path));
  return ResourceFile(std::move(impl));
}

std::vector<Entry> ResourceFile::Entries() const {
  Call call;
  const ReadingSession& s = impl_->session;
  const ResourceView& view = s.view();
  std::vector<Entry> entries;
  entries.reserve(view.entries.size());
  for (const IndexEntryView& e : view.entries) {
    const RecordInfo info = DescribeRecord(s.bytes().data(), s.bytes().size(), view.Absolute(e));
    entries.push_back({e.name, info.kind, static_cast<uint32_t>(view.Absolute(e)), static_cast<uint32_t>(e.size)});
  }
  if (s.bytes().Cut()) throw Error(FileBytes::CutText(s.path()));
  return entries;
}

std::vector<uint8_t> ResourceFile::Record(const std::string& name) const {
  Call call;
  std::vector<uint8_t> record;
  std::string message;
  if (!impl_->session.Record(impl_->Find(name), record, message)) throw Error(message);
  return record;
}

std::vector<Picture> ResourceFile::Load(const std::string& name, Display display) const {
  Call call;
  ReadingSession& s = impl_->session;
  const IndexEntryView& entry = impl_->Find(name);
  std::string message;
  std::vector<Picture> pictures;
  bool loaded = false;
  bool tooLarge = false;
  // The object outlives the guarded run: after a stop the heap that held it
  // is gone, so it is let go rather than destroyed.
  LoadedEntry load;
  const int stop = RunGuarded([&] {
    if (!s.PrepareLoading(KindOf(display), "", MachineOptions{}, message)) return;
    if (!s.LoadPictures(entry, load, message)) return;
    try {
      for (const restool::Picture& picture : PicturesOf(load.pictures)) pictures.push_back(Drawn(picture));
    } catch (const std::bad_alloc&) {
      tooLarge = true;
      return;
    }
    loaded = true;
  });
  if (stop != kNotStopped) {
    (void)load.object.release();
    throw Error(s.Subject(name) + "its record could not be read (run-time error " + std::to_string(stop) + ")");
  }
  if (tooLarge) throw Error(s.Subject(name) + "its pictures do not fit into the memory of the program");
  if (!loaded) throw Error(message);
  if (s.bytes().Cut()) throw Error(FileBytes::CutText(s.path()));
  return pictures;
}

}  // namespace resbuild
