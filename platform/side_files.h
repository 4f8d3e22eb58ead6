// Files made beside another file and renamed over it when they are whole:
// their hidden names, and the folder that holds a name.
//
// A side file of the file NAME is called "." + NAME + "." + TAG + "-" and 12
// random letters and digits. A NAME longer than 200 bytes is cut to its first
// 192 and followed by 8 hexadecimal digits of a hash of the whole name, so
// that the side file's name fits in a folder entry and long names that begin
// alike keep apart.
#pragma once
#include <string>

// "." + base + "." + tag + "-", with a long base cut as above.
std::string SideFilePrefix(const std::string& base, const std::string& tag);

// True for the prefix followed by 1 to 16 letters and digits: a side file's
// name, also one left by an earlier version with another suffix length.
bool IsSideFileName(const std::string& name, const std::string& prefix);

// 12 letters and digits from the system's random source (a mix of the clock,
// the process and a counter where it has none).
std::string RandomSuffix();

// Opens the folder that holds NAME and gives NAME's last part in it. With
// `followLink`, a symbolic link in the last part is followed (its target read
// relative to the link's folder, never joined into one long name) until a
// name that is not a link, which need not exist; without it, the last part is
// taken as it stands. Gives the folder's handle (O_DIRECTORY, close-on-exec),
// or -1 with errno set: ENOENT or ENOTDIR for a missing folder, ELOOP for
// too many links.
int OpenFolderOf(const std::string& name, bool followLink, std::string& leaf);
