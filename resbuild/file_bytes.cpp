#include "resbuild/file_bytes.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

namespace {
// The mappings that the guard looks after. The fault handler reads them, so
// they are plain atomics in static storage; a slot is free while its start
// is 0.
struct GuardedMapping {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> length{0};  // whole pages
  volatile sig_atomic_t cut = 0;
};
constexpr int kSlots = 16;
GuardedMapping g_mappings[kSlots];
struct sigaction g_previous;
uintptr_t g_pageSize = 4096;

// A fault inside a guarded mapping: the pages from the one touched to the
// mapping's end become private zero pages (one mmap call, made straight
// through the system call, which a fault handler may use), and the touch is
// repeated. Any other fault goes to the handler that was there before, or
// to the default action, which ends the process.
void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  for (GuardedMapping& m : g_mappings) {
    const uintptr_t start = m.start.load(std::memory_order_acquire);
    const size_t length = m.length.load(std::memory_order_acquire);
    if (start == 0 || at < start || at >= start + length) continue;
    const uintptr_t page = at & ~(g_pageSize - 1);
    long r =
        ::syscall(SYS_mmap, page, start + length - page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (r == -1) break;
    m.cut = 1;
    return;
  }
  if ((g_previous.sa_flags & SA_SIGINFO) && g_previous.sa_sigaction) {
    g_previous.sa_sigaction(signal, info, context);
  } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
  } else {
    // Returning repeats the touch, which now ends the process as it would
    // have without the guard.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    ::sigaction(SIGBUS, &plain, nullptr);
  }
}

bool g_installed = false;

void InstallGuard() {
  if (g_installed) return;
  g_installed = true;
  long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) g_pageSize = static_cast<uintptr_t>(page);
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous);
}

int Guard(const uint8_t* start, size_t length) {
  InstallGuard();
  const size_t pages = (length + g_pageSize - 1) & ~(g_pageSize - 1);
  for (int i = 0; i < kSlots; ++i) {
    if (g_mappings[i].start.load() != 0) continue;
    g_mappings[i].cut = 0;
    g_mappings[i].length.store(pages, std::memory_order_release);
    g_mappings[i].start.store(reinterpret_cast<uintptr_t>(start), std::memory_order_release);
    return i;
  }
  return -1;
}
}  // namespace

FileBytes::FaultGuardScope::FaultGuardScope() {
  if (g_installed) return;
  InstallGuard();
  installed_ = true;
}

FileBytes::FaultGuardScope::~FaultGuardScope() {
  if (!installed_) return;
  ::sigaction(SIGBUS, &g_previous, nullptr);
  g_installed = false;
}

bool FileBytes::Open(const std::string& path, std::string& why) {
  Close();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  bool opened = Open(fd, why);
  ::close(fd);
  return opened;
}

bool FileBytes::Open(int fd, std::string& why) {
  Close();
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (st.st_size > INT32_MAX) {
    why = "larger than 2 GB, more than a resource file can hold";
    return false;
  }
  size_ = static_cast<size_t>(st.st_size);
  if (size_ == 0) return true;
  void* map = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map != MAP_FAILED) {
    slot_ = Guard(static_cast<const uint8_t*>(map), size_);
    if (slot_ >= 0) {
      data_ = static_cast<const uint8_t*>(map);
      ::madvise(map, size_, MADV_RANDOM);
      return true;
    }
    ::munmap(map, size_);  // more mappings at once than the guard keeps
  }
  // No mapping: the file is read whole. A file that shrank meanwhile is
  // read as far as it goes.
  copy_.resize(size_);
  size_t done = 0;
  while (done < size_) {
    ssize_t n = ::pread(fd, copy_.data() + done, size_ - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      Close();
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  copy_.resize(done);
  size_ = done;
  return true;
}

void FileBytes::Close() {
  if (data_) {
    const size_t length = g_mappings[slot_].length.load();
    g_mappings[slot_].start.store(0, std::memory_order_release);
    ::munmap(const_cast<uint8_t*>(data_), length);
  }
  data_ = nullptr;
  slot_ = -1;
  size_ = 0;
  copy_.clear();
  copy_.shrink_to_fit();
}

void FileBytes::WillNeed(int64_t at, int64_t length) const {
  if (!data_ || at < 0 || length <= 0 || at >= static_cast<int64_t>(size_)) return;
  const int64_t end = std::min(at + length, static_cast<int64_t>(size_));
  const int64_t start = at & ~static_cast<int64_t>(g_pageSize - 1);
  ::madvise(const_cast<uint8_t*>(data_) + start, static_cast<size_t>(end - start), MADV_WILLNEED);
}

void FileBytes::WillNeedPages(std::vector<int64_t> offsets) const {
  if (!data_) return;
  const auto page = static_cast<int64_t>(g_pageSize);
  for (int64_t& at : offsets) at /= page;
  std::sort(offsets.begin(), offsets.end());
  for (size_t i = 0; i < offsets.size();) {
    size_t j = i + 1;
    while (j < offsets.size() && offsets[j] <= offsets[j - 1] + 1) ++j;
    WillNeed(offsets[i] * page, (offsets[j - 1] - offsets[i] + 1) * page);
    i = j;
  }
}

bool FileBytes::Cut() const { return data_ && g_mappings[slot_].cut != 0; }

std::string FileBytes::CutText(const std::string& path) {
  return path + ": was cut short by another program while it was read; what lay past the cut was read as zeros";
}
