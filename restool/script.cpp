/*
 * Reads resource scripts into a Script and writes statements back as text. ReadScript walks the
 * text line by line and has Tokens split each line into bare and quoted tokens. It then checks
 * prefix, index and entry statements against one another through local state: the line of the
 * first prefix and index, whether an entry has begun, and the line that first used each name. A
 * fault goes to the caller's list and only its line is skipped. ScriptToken quotes and escapes
 * text so that Tokens reads back the same bytes.
 */
#include "restool/script.h"

#include <map>

#include "container/persistent.h"
#include "makers/cursor_png.h"
#include "resbuild/name_text.h"
#include "resbuild/resource_view.h"

namespace restool {
namespace {

// quoted is kept so that a quoted token is never taken for a keyword (see Is), even when its text
// matches one.
struct Token {
  std::string text;
  bool quoted = false;
};

bool Blank(uint8_t c) { return c == ' ' || c == '\t'; }

// Gives the value of one hexadecimal digit, in either case, or -1 for any other byte.
int HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line (without its end) into tokens; false with `why` at the
// first fault.
bool Tokens(const uint8_t* p, size_t n, std::vector<Token>& out, std::string& why) {
  // The loop ends at the line's end or at a '#' outside a quoted token. A line of only blanks, or
  // only a comment, gives no tokens and true.
  size_t i = 0;
  while (i < n) {
    if (Blank(p[i])) {
      ++i;
      continue;
    }
    if (p[i] == '#') break;
    Token t;
    if (p[i] == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < n) {
        uint8_t c = p[i];
        if (c == '"') {
          closed = true;
          ++i;
          break;
        }
        if (c != '\\') {
          t.text += static_cast<char>(c);
          ++i;
          continue;
        }
        // A backslash as the line's last byte leaves the loop with closed still false, so it is
        // reported as an unclosed token.
        if (i + 1 >= n) break;
        uint8_t e = p[i + 1];
        if (e == '"' || e == '\\') {
          t.text += static_cast<char>(e);
          i += 2;
        } else if (e == 'x') {
          // Both digits must lie inside the line: "\x4" at the end gives hi 4 and lo -1 and is
          // refused. "\x41" gives 4*16+1 = 65 and moves past all four bytes.
          int hi = i + 2 < n ? HexDigit(p[i + 2]) : -1, lo = i + 3 < n ? HexDigit(p[i + 3]) : -1;
          if (hi < 0 || lo < 0) {
            why = "\\x in a quoted token needs two hexadecimal digits";
            return false;
          }
          t.text += static_cast<char>(hi * 16 + lo);
          i += 4;
        } else {
          static const char* hex = "0123456789abcdef";
          // A printable ASCII escape byte is shown as itself; any other is shown as two hex
          // digits, e.g. byte 07h as "(byte 07h)".
          std::string shown = e >= 0x21 && e <= 0x7E ? std::string(1, static_cast<char>(e))
                                                     : std::string("(byte ") + hex[e >> 4] + hex[e & 15] + "h)";
          why = "unknown escape \\" + shown + " in a quoted token (the escapes are \\\", \\\\ and \\xHH)";
          return false;
        }
      }
      if (!closed) {
        why = "a quoted token is not closed on its line";
        return false;
      }
      // A closing quote followed at once by other bytes, as in "a"b, is an error rather than two
      // tokens.
      if (i < n && !Blank(p[i]) && p[i] != '#') {
        why = "a quoted token must be followed by a blank";
        return false;
      }
    } else {
      // A bare token runs up to the next blank or '#', so a#b is the token a followed by a
      // comment.
      while (i < n && !Blank(p[i]) && p[i] != '#') {
        if (p[i] == '"') {
          why = "a '\"' inside a token (quote the whole token)";
          return false;
        }
        t.text += static_cast<char>(p[i]);
        ++i;
      }
    }
    out.push_back(std::move(t));
  }
  return true;
}

// Keywords match only bare tokens, so a quoted "capacity" is never the capacity keyword.
bool Is(const Token& t, const char* keyword) { return !t.quoted && t.text == keyword; }

// A decimal number with an optional '-', within [low, high].
bool Number(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  // Allows at most 12 digits after an optional '-', so v cannot overflow int64 before the range
  // check. "" and "-" alone are refused, and "-0" gives 0.
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.size() - i > 12) return false;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  value = text[0] == '-' ? -v : v;
  return value >= low && value <= high;
}

std::string Range(int64_t low, int64_t high) { return std::to_string(low) + " to " + std::to_string(high); }

}  // namespace

const char* ScriptKeyword(ScriptKind kind) {
  switch (kind) {
    case ScriptKind::Icon: return "icon";
    case ScriptKind::Raw: return "raw";
    case ScriptKind::Button: return "button";
    case ScriptKind::Cursor: return "cursor";
    case ScriptKind::Record: return "record";
  }
  // Reached only by a value that is none of the enumerators.
  return "record";
}

Script ReadScript(const uint8_t* text, size_t size, std::vector<ScriptError>& errors) {
  Script script;
  // Maps each name to the line that first used it, for the duplicate-name message.
  std::map<std::string, int> nameLines;
  size_t start = 0;
  int line = 0;
  bool entriesBegan = false;
  while (start < size) {
    // Lines count from 1. A last line without '\n' is still read, while text ending in '\n' gives
    // no extra empty line, because start then equals size.
    ++line;
    size_t end = start;
    while (end < size && text[end] != '\n') ++end;
    size_t length = end - start;
    // Only a single '\r' directly before the '\n' is dropped.
    if (length > 0 && text[start + length - 1] == '\r') --length;
    const uint8_t* p = text + start;
    start = end + 1;

    // Each error is tagged with the current line; the statement is then skipped and reading goes
    // on with the next line.
    auto error = [&errors, line](const std::string& why) { errors.push_back({line, why}); };
    std::vector<Token> t;
    std::string why;
    if (!Tokens(p, length, t, why)) {
      error(why);
      continue;
    }
    if (t.empty()) continue;
    if (t[0].quoted) {
      error("a statement begins with a keyword, not a quoted token");
      continue;
    }
    const std::string& word = t[0].text;

    if (word == "prefix") {
      // The checks run in this order, so a second prefix line placed after an entry is reported as
      // a second prefix, not as a misplaced one.
      if (script.prefixLine) {
        error("a second prefix line (the first is line " + std::to_string(script.prefixLine) + ")");
      } else if (entriesBegan) {
        error("the prefix line must come before every entry");
      } else if (t.size() != 2 || t[1].text.empty()) {
        error("a prefix line is: prefix PATH");
      } else {
        script.prefixLine = line;
        script.prefix = t[1].text;
      }
      continue;
    }

    if (word == "index") {
      if (script.index.line) {
        error("a second index line (the first is line " + std::to_string(script.index.line) + ")");
        continue;
      }
      if (entriesBegan) {
        error("the index line must come before every entry");
        continue;
      }
      ScriptIndex index;
      index.line = line;
      bool haveCapacity = false, haveGrowBy = false, haveDuplicates = false, good = true;
      // A well-formed index line is the keyword plus key-value pairs, so its token count is odd.
      if (t.size() % 2 != 1) {
        error("an index line is: index capacity N grow-by N [duplicates N]");
        continue;
      }
      // Pairs are checked in turn, and the first bad pair stops the loop. A key seen for the
      // second time, or one not known, falls to the last branch.
      for (size_t k = 1; k + 1 < t.size() && good; k += 2) {
        int64_t v = 0;
        const std::string& value = t[k + 1].text;
        if (Is(t[k], "capacity") && !haveCapacity) {
          haveCapacity = true;
          if (!Number(value, 0, kMaxListSize, v))
            error("the index's capacity " + ScriptToken(value) + " is not a number from " + Range(0, kMaxListSize)),
                good = false;
          // The cast runs even when Number refused the value; good is then false and index is
          // thrown away below.
          index.capacity = static_cast<int16_t>(v);
        } else if (Is(t[k], "grow-by") && !haveGrowBy) {
          haveGrowBy = true;
          if (!Number(value, INT16_MIN, INT16_MAX, v))
            error("the index's grow-by " + ScriptToken(value) + " is not a number from " + Range(INT16_MIN, INT16_MAX)),
                good = false;
          index.growBy = static_cast<int16_t>(v);
        } else if (Is(t[k], "duplicates") && !haveDuplicates) {
          haveDuplicates = true;
          if (!Number(value, 0, 255, v))
            error("the index's duplicates " + ScriptToken(value) + " is not a number from " + Range(0, 255)),
                good = false;
          index.duplicates = static_cast<uint8_t>(v);
        } else {
          error("unexpected " + ScriptToken(t[k].text) +
                " in the index line (it takes capacity, grow-by and duplicates, each once)"),
              good = false;
        }
      }
      if (!good) continue;
      // duplicates may be left out and keeps the default 0; capacity and grow-by are required.
      if (!haveCapacity || !haveGrowBy) {
        error("an index line is: index capacity N grow-by N [duplicates N]");
        continue;
      }
      // Only a complete, valid line replaces the defaults, and its nonzero line marks the index as
      // given.
      script.index = index;
      continue;
    }

    ScriptEntry e;
    e.line = line;
    if (word == "icon")
      e.kind = ScriptKind::Icon;
    else if (word == "raw")
      e.kind = ScriptKind::Raw;
    else if (word == "button")
      e.kind = ScriptKind::Button;
    else if (word == "cursor")
      e.kind = ScriptKind::Cursor;
    else if (word == "record")
      e.kind = ScriptKind::Record;
    else {
      error("unknown statement " + QuotedName(word) +
            " (the statements are prefix, index, icon, raw, button, cursor and record)");
      continue;
    }
    // Set as soon as the keyword is known, even when the rest of the line is refused, so a later
    // prefix or index line still counts as misplaced.
    entriesBegan = true;
    const char* form = nullptr;
    switch (e.kind) {
      case ScriptKind::Icon: form = "icon NAME PATH"; break;
      case ScriptKind::Raw: form = "raw NAME PATH"; break;
      case ScriptKind::Button: form = "button NAME [PATH...]"; break;
      case ScriptKind::Cursor: form = "cursor NAME PATH [hot-spot X,Y]"; break;
      case ScriptKind::Record: form = "record NAME PATH"; break;
    }
    // Every token after the keyword and the name is a path, e.g. "button b x y" gives 2.
    size_t paths = t.size() >= 2 ? t.size() - 2 : 0;
    // A cursor with a hot spot has exactly five tokens: keyword, name, path, hot-spot and X,Y, so
    // its path count becomes 1. A hot-spot anywhere else is taken as a path and fails the shape
    // check.
    if (e.kind == ScriptKind::Cursor && t.size() == 5 && Is(t[3], "hot-spot")) {
      paths = 1;
      makers::HotSpot hotSpot;
      if (!makers::ParseHotSpot(t[4].text, hotSpot)) {
        error("the hot spot " + ScriptToken(t[4].text) + " is not X,Y with X and Y from " + Range(-32768, 65535));
        continue;
      }
      e.hasHotSpot = true;
      e.hotSpotX = hotSpot.x;
      e.hotSpotY = hotSpot.y;
    }
    // A button takes any number of paths, even none. Every other kind needs exactly one path, and
    // a cursor with a hot spot already has it.
    bool shapeGood = t.size() >= 2 && (e.kind == ScriptKind::Button || (paths == 1 && t.size() == 2 + paths) ||
                                       (e.kind == ScriptKind::Cursor && e.hasHotSpot));
    if (!shapeGood) {
      error(std::string(e.kind == ScriptKind::Icon ? "an " : "a ") + ScriptKeyword(e.kind) + " line is: " + form);
      continue;
    }
    e.name = t[1].text;
    // Length is counted in bytes; an empty quoted name "" is refused here.
    if (e.name.empty() || e.name.size() > 255) {
      error("a name has 1 to 255 bytes, this one " + std::to_string(e.name.size()));
      continue;
    }
    // All paths are collected before any is judged. An empty path can come only from a quoted "".
    bool pathsGood = true;
    for (size_t k = 0; k < paths; ++k) {
      if (t[2 + k].text.empty()) pathsGood = false;
      e.paths.push_back(t[2 + k].text);
    }
    if (!pathsGood) {
      error("an empty path");
      continue;
    }
    // Only a button can reach this, since other kinds have a single path.
    if (e.paths.size() > static_cast<size_t>(kMaxListSize)) {
      error("a button holds at most " + std::to_string(kMaxListSize) + " images, this one " +
            std::to_string(e.paths.size()));
      continue;
    }
    // The name is recorded only after the shape, name and path checks have passed, so a line
    // refused by those checks leaves its name free for later lines.
    auto [seen, fresh] = nameLines.emplace(e.name, line);
    if (!fresh) {
      error("the name " + QuotedName(e.name) + " is used on line " + std::to_string(seen->second) + " already");
      continue;
    }
    // Once the limit is reached, each further entry is refused with the same message naming entry
    // kMaxListSize+1.
    if (script.entries.size() == static_cast<size_t>(kMaxListSize)) {
      error("entry " + std::to_string(kMaxListSize + 1) + ": a resource file holds at most " +
            std::to_string(kMaxListSize) + " entries");
      continue;
    }
    script.entries.push_back(std::move(e));
  }
  return script;
}

std::string ScriptToken(const std::string& bytes) {
  // Empty text is never bare: it is written as "" so that it still reads back as a token.
  bool bare = !bytes.empty();
  for (unsigned char c : bytes)
    if (c < 0x21 || c > 0x7E || c == '"' || c == '#' || c == '\\') bare = false;
  if (bare) return bytes;
  static const char* hex = "0123456789abcdef";
  // UTF-8 is judged over the whole token, so one stray byte turns every byte above 7Fh into \xHH.
  const bool utf8 = IsValidUtf8(bytes);
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string ScriptPrefixLine(const std::string& path) { return "prefix " + ScriptToken(path) + "\n"; }

std::string ScriptIndexLine(int16_t capacity, int16_t growBy, uint8_t duplicates) {
  std::string line = "index capacity " + std::to_string(capacity) + " grow-by " + std::to_string(growBy);
  // A duplicates value of 0 is left out; the reader gives 0 when the pair is missing, so the line
  // reads back the same.
  if (duplicates) line += " duplicates " + std::to_string(duplicates);
  return line + "\n";
}

std::string ScriptEntryLine(const ScriptEntry& entry) {
  std::string line = std::string(ScriptKeyword(entry.kind)) + " " + ScriptToken(entry.name);
  for (const std::string& path : entry.paths) line += " " + ScriptToken(path);
  // The hot spot is written only for a cursor that has one, after its path, where the reader
  // expects it.
  if (entry.kind == ScriptKind::Cursor && entry.hasHotSpot)
    line += " hot-spot " + std::to_string(entry.hotSpotX) + "," + std::to_string(entry.hotSpotY);
  return line + "\n";
}

}  // namespace restool
