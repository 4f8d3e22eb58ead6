// The bytes that `restool build` makes of a resource script (restool/
// script.h), made and checked in memory before anything is written.
//
// Without a prefix, the bytes are those that the add commands give when run
// in script order on an empty file: the header, every entry's record (made
// by restool/entry_records.h) back to back from offset 12 in script order,
// the index (count, capacity, growth step, the entries in key order, the
// duplicates byte) and the back link. The index's capacity is what adding
// the entries one by one leaves (a multiple of 8, at most 16380), its growth
// step 8 and its duplicates byte 0, unless an `index` line gives them. A
// script with neither entries nor an `index` line gives no resource data.
// A prefix's bytes come first, unchanged; the resource data follows them.
// Since the records follow each other without gaps, that is also what
// `restool compact` makes of the file.
//
// Every input is read and every record made even after a fault, so that
// every fault of the script is reported at once. The result is then read as
// `restool check` reads a file, and a result that check would call damaged
// is refused, naming the line of the entry (or the index) that the damage
// concerns.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "restool/entry_records.h"
#include "restool/script.h"

namespace restool {

struct BuildOutcome {
  std::vector<uint8_t> bytes;
  std::vector<std::string> inputs;    // as the working folder sees them, each once, in script order
  std::vector<ScriptError> errors;    // in line order; bytes are not to be used when there are any
  std::vector<ScriptError> warnings;  // said, whether or not the build goes on
};

// A path of the script as the working folder sees it: absolute paths as
// they are, others behind the script's folder (`folder`, "" for the working
// folder itself).
std::string ScriptPath(const std::string& folder, const std::string& path);
// The folder part of the script's own path ("" when it has none).
std::string ScriptFolder(const std::string& scriptPath);

// Reads the inputs of a script that read without faults and makes the
// file's bytes; PNG images become pictures as the options say. Registers the
// writing side, then the loading side for the check.
BuildOutcome BuildScript(const Script& script, const std::string& folder, const EntryOptions& options);

// A path as GNU make reads it in a rule: a blank, '#' or ':' gets a
// backslash before it, and the backslashes right before it are doubled (2N
// backslashes and an escaped blank read as N backslashes and the blank); '$'
// becomes "$$". Other bytes stand as they are, so wildcard characters, ';'
// and '=' keep their meaning to make, and a backslash at a path's end
// escapes what follows it. False for a path with a line break, which no rule
// can hold.
bool MakeEscaped(const std::string& path, std::string& escaped);

}  // namespace restool
