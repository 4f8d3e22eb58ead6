/*
 * Builds and recognises the hidden names of side files and finds the folder that holds a name.
 * SideFilePrefix and RandomSuffix together make a side file's name, which IsSideFileName accepts.
 * OpenFolderOf resolves links in the last part one hop at a time, each target relative to the
 * descriptor of the folder before it, so no joined path is ever built.
 */
#include "platform/side_files.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {
// Subtracting 8 from 200 leaves 192 bytes of a long base, and the 8 hexadecimal digits bring it
// back to 200.
constexpr size_t kMaxBase = 200;
constexpr size_t kSuffixLength = 12;
constexpr size_t kMaxSuffix = 16;
constexpr int kMaxLinks = 40;
}  // namespace

std::string SideFilePrefix(const std::string& base, const std::string& tag) {
  if (base.size() <= kMaxBase) return "." + base + "." + tag + "-";
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : base) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  return "." + base.substr(0, kMaxBase - 8) + hex + "." + tag + "-";
}

bool IsSideFileName(const std::string& name, const std::string& prefix) {
  // An empty suffix fails the first test, and so does one of 17 characters or more.
  if (name.size() <= prefix.size() || name.size() - prefix.size() > kMaxSuffix) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

std::string RandomSuffix() {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static uint64_t fallback = 0;
  unsigned char raw[kSuffixLength];
  if (::getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    // Mixing the previous state in makes two calls that read the same clock give different
    // suffixes.
    fallback = fallback * 6364136223846793005ull + static_cast<uint64_t>(t.tv_nsec) + static_cast<uint64_t>(::getpid());
    for (size_t i = 0; i < sizeof raw; ++i) raw[i] = static_cast<unsigned char>(fallback >> (i * 5 % 56));
  }
  std::string s(kSuffixLength, 'A');
  for (size_t i = 0; i < kSuffixLength; ++i) s[i] = kDigits[raw[i] % 62];
  return s;
}

int OpenFolderOf(const std::string& name, bool followLink, std::string& leaf) {
  std::string path = name;
  int from = AT_FDCWD;
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    leaf = slash == std::string::npos ? path : path.substr(slash + 1);
    if (leaf.empty()) leaf = ".";
    const int dir = ::openat(from, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Kept before close, which may change errno.
    const int err = errno;
    if (from != AT_FDCWD) ::close(from);
    if (dir < 0) {
      errno = err;
      return -1;
    }
    struct stat st;
    // A leaf that does not exist fails fstatat and so gives the folder, which lets the name be one
    // that does not exist yet.
    if (!followLink || ::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
      return dir;
    char target[PATH_MAX];
    const ssize_t n = ::readlinkat(dir, leaf.c_str(), target, sizeof target);
    // A result that fills the whole buffer may have been cut short, so it is refused like an
    // unreadable link.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof target)) {
      ::close(dir);
      errno = ENOENT;
      return -1;
    }
    path.assign(target, static_cast<size_t>(n));
    from = dir;
  }
  if (from != AT_FDCWD) ::close(from);
  errno = ELOOP;
  return -1;
}
