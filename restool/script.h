// Resource scripts: the text that `restool build` makes a resource file of
// and that `restool unpack` writes. docs/scripts.md describes the grammar for
// users; in short:
//
//   - One line a statement; '\n' ends a line (a '\r' before it is dropped).
//     '#' outside a quoted token begins a comment that runs to the line's end.
//   - Tokens are separated by blanks (space, tab). A token is either a run of
//     bytes other than blanks, '"' and '#', or a quoted token: '"', then any
//     bytes up to the next unescaped '"', where \" stands for '"', \\ for
//     '\' and \xHH for the byte HH; any other backslash is an error. A quoted
//     token must be followed by a blank, a comment or the line's end. A
//     quoted token is never a keyword.
//   - Statements:
//       prefix PATH
//       index capacity N grow-by N [duplicates N]   (the pairs in any order)
//       icon   NAME PATH
//       raw    NAME PATH
//       button NAME [PATH...]
//       cursor NAME PATH [hot-spot X,Y]
//       record NAME PATH
//     `prefix` and `index` come at most once each and before every entry.
//     Names have 1 to 255 bytes and are used once. Numbers are decimal with an
//     optional '-': capacity 0 to 16380, grow-by -32768 to 32767, duplicates 0
//     to 255; hot-spot X and Y as add-cursor's --hot-spot takes them
//     (makers::ParseHotSpot: -32768 to 65535, stored as 16-bit values).
//   - At most 16380 entries, and at most 16380 images a button.
//
// The reader judges only the text; what the paths hold is the builder's
// business (restool/build_command.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace restool {

enum class ScriptKind { Icon, Raw, Button, Cursor, Record };

// The keyword of an entry's line: "icon", "raw", "button", "cursor", "record".
const char* ScriptKeyword(ScriptKind kind);

struct ScriptEntry {
  ScriptKind kind = ScriptKind::Record;
  int line = 0;
  std::string name;                // 1 to 255 bytes
  std::vector<std::string> paths;  // as written; a button's images in order
  bool hasHotSpot = false;         // cursors only
  uint16_t hotSpotX = 0, hotSpotY = 0;
};

struct ScriptIndex {
  int line = 0;  // 0: the script has no index line
  int16_t capacity = 0;
  int16_t growBy = 8;
  uint8_t duplicates = 0;
};

struct Script {
  int prefixLine = 0;  // 0: no prefix line
  std::string prefix;
  ScriptIndex index;
  std::vector<ScriptEntry> entries;  // in script order
};

struct ScriptError {
  int line = 0;
  std::string text;  // what is wrong, without the script's name or line
};

// Reads a script. Every fault is appended to `errors`, in line order; the
// statements that read well are in the result either way.
Script ReadScript(const uint8_t* text, size_t size, std::vector<ScriptError>& errors);
inline Script ReadScript(const std::string& text, std::vector<ScriptError>& errors) {
  return ReadScript(reinterpret_cast<const uint8_t*>(text.data()), text.size(), errors);
}

// One token as the reader takes it back: bare when every byte is printable
// ASCII other than '"', '#' and '\', else quoted. In a quoted token control
// bytes are \xHH, and bytes above 7Fh stand as they are when the whole token
// is valid UTF-8, else \xHH too.
std::string ScriptToken(const std::string& bytes);

// Statement lines (with their '\n').
std::string ScriptPrefixLine(const std::string& path);
std::string ScriptIndexLine(int16_t capacity, int16_t growBy, uint8_t duplicates);  // duplicates only when not 0
std::string ScriptEntryLine(const ScriptEntry& entry);

}  // namespace restool
