// The resource script's reader and writer (restool/script.h), the file
// names that unpack makes of entry names and the Make escaping of paths.
#include "restool/script.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "restool/build.h"
#include "restool/unpack.h"

namespace {

using restool::ReadScript;
using restool::Script;
using restool::ScriptEntry;
using restool::ScriptError;
using restool::ScriptKind;

// A short form used by every test; errors collects one ScriptError for each faulty line.
Script Read(const std::string& text, std::vector<ScriptError>& errors) { return ReadScript(text, errors); }

TEST(Script, ReadsEveryStatement) {
  std::vector<ScriptError> errors;
  const Script s = Read(
      "# a comment\r\n"
      "prefix \"game files/game.exe\"   # data in front\n"
      "\tindex grow-by -4 capacity 64 duplicates 1\n"
      "\n"
      "icon smiley art/smiley.png\n"
      "raw splash art/splash.raw#no blank before the comment\n"
      "button ok art/ok.bmp \"art/ok down.png\"\n"
      "button empty\n"
      "cursor hand art/hand.cur hot-spot -1,65535\n"
      "cursor \"hot-spot\" hot-spot\n"
      "record \"\\x00\\\"\\\\\" data\\blob.bin\n",
      errors);
  // gtest evaluates the streamed message only when the assertion fails, so errors[0] is read only
  // when an error exists.
  ASSERT_TRUE(errors.empty()) << errors[0].line << ": " << errors[0].text;
  // Lines count from 1, and a "\r\n" ending counts as a single line.
  EXPECT_EQ(s.prefixLine, 2);
  EXPECT_EQ(s.prefix, "game files/game.exe");
  EXPECT_EQ(s.index.line, 3);
  EXPECT_EQ(s.index.capacity, 64);
  EXPECT_EQ(s.index.growBy, -4);
  EXPECT_EQ(s.index.duplicates, 1);
  // Blank lines, comments, prefix and index lines produce no entries, which leaves the seven named
  // statements.
  ASSERT_EQ(s.entries.size(), 7u);
  const ScriptEntry& raw = s.entries[1];
  EXPECT_EQ(raw.kind, ScriptKind::Raw);
  // A '#' starts a comment even without a space before it, so the path stops just before it.
  EXPECT_EQ(raw.line, 6);
  EXPECT_EQ(raw.paths, std::vector<std::string>{"art/splash.raw"});
  EXPECT_EQ(s.entries[2].paths, (std::vector<std::string>{"art/ok.bmp", "art/ok down.png"}));
  // A button may have no pictures at all.
  EXPECT_TRUE(s.entries[3].paths.empty());
  EXPECT_TRUE(s.entries[4].hasHotSpot);
  // Both -1 and 65535 are stored as 65535, the 16-bit pattern of -1.
  EXPECT_EQ(s.entries[4].hotSpotX, 65535);
  EXPECT_EQ(s.entries[4].hotSpotY, 65535);
  EXPECT_EQ(s.entries[5].name, "hot-spot");
  // A bare hot-spot with no coordinates after it is read as a path, and no hot spot is set.
  EXPECT_EQ(s.entries[5].paths, std::vector<std::string>{"hot-spot"});
  EXPECT_FALSE(s.entries[5].hasHotSpot);
  EXPECT_EQ(s.entries[6].name, std::string("\0\"\\", 3));
  // Outside quotes, a backslash is an ordinary character.
  EXPECT_EQ(s.entries[6].paths, std::vector<std::string>{"data\\blob.bin"});
}

TEST(Script, FaultsNameTheirLinesAndTheRestIsRead) {
  std::vector<ScriptError> errors;
  const Script s = Read("icon a a.bmp\nicon b\nicon a c.bmp\nicon d d.bmp\n\"icon\" e e.bmp", errors);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].line, 2);
  EXPECT_EQ(errors[1].line, 3);
  EXPECT_EQ(errors[1].text, "the name \"a\" is used on line 1 already");
  EXPECT_EQ(errors[2].line, 5);
  ASSERT_EQ(s.entries.size(), 2u);
  // The first use of "a" is kept and the repeat is dropped, so only a and d remain.
  EXPECT_EQ(s.entries[1].name, "d");
}

// The ranges shown are capacity 0 to 16380, grow-by -32768 to 32767 without a plus sign,
// duplicates up to 255, and hot-spot X from -32768 and Y up to 65535. Leading zeros are accepted.
// Keywords must be bare, a hot spot is exactly two numbers, and nothing may follow it.
TEST(Script, NumbersAtTheirLimits) {
  struct Case {
    const char* text;
    bool good;
  } cases[] = {
      {"index capacity 0 grow-by -32768", true},
      {"index capacity 16380 grow-by 32767", true},
      {"index capacity -1 grow-by 8", false},
      {"index capacity 16381 grow-by 8", false},
      {"index capacity 8 grow-by -32769", false},
      {"index capacity 8 grow-by +8", false},
      {"index capacity 8 grow-by 8 duplicates 255", true},
      {"index capacity 8 grow-by 8 duplicates -1", false},
      {"index capacity 0008 grow-by 8", true},
      {"index capacity 8 grow-by", false},
      {"index \"capacity\" 8 grow-by 8", false},
      {"index capacity 99999999999999 grow-by 8", false},
      {"cursor c c.cur hot-spot -32768,0", true},
      {"cursor c c.cur hot-spot -32769,0", false},
      {"cursor c c.cur hot-spot 0,65536", false},
      {"cursor c c.cur hot-spot 1,2,3", false},
      {"cursor c c.cur hot-spot ,2", false},
      {"cursor c c.cur hot-spot 1,", false},
      {"cursor c c.cur \"hot-spot\" 1,2", false},
      {"cursor c c.cur hot-spot 1,2 x", false},
  };
  for (const Case& c : cases) {
    std::vector<ScriptError> errors;
    Read(c.text, errors);
    EXPECT_EQ(errors.empty(), c.good) << c.text;
  }
}

TEST(Script, TokensWrittenAreReadBackAsTheyWere) {
  std::vector<std::string> names = {
      "plain",    "two words", "#",    "\"", "\\",      "a#b", "r\xc3\xa9sum\xc3\xa9", std::string("\0", 1),
      "\xff\xfe", "tab\there", "icon", "-1", "hot-spot"};
  // Every single byte value is tried as a whole name.
  for (int c = 0; c < 256; ++c) names.push_back(std::string(1, static_cast<char>(c)));
  // The fixed seed gives the same 200 random names on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) {
    // Lengths run from 1 to 255 bytes.
    std::string n(1 + random() % 255, ' ');
    // The char cast keeps only the low byte of each 32-bit random value.
    for (char& ch : n) ch = static_cast<char>(random());
    names.push_back(n);
  }
  for (const std::string& name : names) {
    ScriptEntry e;
    e.kind = ScriptKind::Cursor;
    e.name = name;
    e.paths = {name};
    e.hasHotSpot = true;
    e.hotSpotX = 7;
    e.hotSpotY = 65535;
    const std::string line = restool::ScriptEntryLine(e);
    // The one newline is the line's end, so every newline inside a name must be written as an
    // escape.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    std::vector<ScriptError> errors;
    const Script s = Read(line, errors);
    ASSERT_TRUE(errors.empty()) << line << errors[0].text;
    ASSERT_EQ(s.entries.size(), 1u);
    EXPECT_EQ(s.entries[0].name, name);
    EXPECT_EQ(s.entries[0].paths, e.paths);
    EXPECT_TRUE(s.entries[0].hasHotSpot);
    EXPECT_EQ(s.entries[0].hotSpotY, 65535);
  }
  EXPECT_EQ(restool::ScriptToken("plain"), "plain");
  EXPECT_EQ(restool::ScriptToken("two words"), "\"two words\"");
  // Quotes are added around non-ASCII text, but its valid UTF-8 bytes are written as they are.
  EXPECT_EQ(restool::ScriptToken("r\xc3\xa9sum\xc3\xa9"), "\"r\xc3\xa9sum\xc3\xa9\"");
  // An invalid byte and a control byte become lowercase \x escapes, while a quote and a backslash
  // get a backslash before them.
  EXPECT_EQ(restool::ScriptToken("\xff\x01\"\\"), "\"\\xff\\x01\\\"\\\\\"");
  // A duplicates value of 0 is left out of the written line.
  EXPECT_EQ(restool::ScriptIndexLine(8, -2, 0), "index capacity 8 grow-by -2\n");
  EXPECT_EQ(restool::ScriptIndexLine(8, 8, 3), "index capacity 8 grow-by 8 duplicates 3\n");
}

TEST(Script, TheEntryLimit) {
  std::string text;
  // 16382 lines, two more than the limit.
  for (int i = 0; i < 16382; ++i) text += "record n" + std::to_string(i) + " x\n";
  std::vector<ScriptError> errors;
  const Script s = Read(text, errors);
  // The first 16380 entries are kept, and each of the two extra lines gets its own error.
  EXPECT_EQ(s.entries.size(), 16380u);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].line, 16381);
  EXPECT_EQ(errors[0].text, "entry 16381: a resource file holds at most 16380 entries");
}

TEST(UnpackNames, SafeStems) {
  struct Case {
    std::string name, stem;
  } cases[] = {
      {"smiley", "smiley"},     {"Smiley.v2", "Smiley.v2"},
      {"a/b", "a_b_"},          {"CON", "CON__"},
      {"con.txt", "con_.txt_"}, {"lpt9", "lpt9__"},
      {"com10", "com10"},       {".hidden", "_hidden_"},
      {"x y", "x_y_"},          {std::string(100, 'n'), std::string(64, 'n') + "_"},
  };
  for (const Case& c : cases) {
    const std::string stem = restool::SafeFileStem(c.name);
    // A changed name ends in '_' and eight hexadecimal digits of its hash.
    if (c.stem.back() == '_' && c.stem != c.name) {
      ASSERT_EQ(stem.size(), c.stem.size() + 8) << c.name;
      EXPECT_EQ(stem.substr(0, c.stem.size()), c.stem);
      EXPECT_EQ(stem.find_first_not_of("0123456789abcdef", c.stem.size()), std::string::npos);
    } else {
      EXPECT_EQ(stem, c.stem);
    }
  }
  // Both names become "a_b_" before the hash, so only the hash keeps their stems apart.
  EXPECT_NE(restool::SafeFileStem("a?b"), restool::SafeFileStem("a*b"));
}

// A space, tab, '#' or ':' gets a backslash and '$' is doubled. A backslash is doubled only when
// it comes before a character that gets escaped, so "a\b" stays as it is.
TEST(Depfile, MakeEscaping) {
  struct Case {
    std::string path, escaped;
  } cases[] = {
      {"plain.bmp", "plain.bmp"},
      {"a b", "a\\ b"},
      {"a\tb", "a\\\tb"},
      {"a#b", "a\\#b"},
      {"a$b", "a$$b"},
      {"c:d", "c\\:d"},
      {"a\\ b", "a\\\\\\ b"},
      {"a\\\\#b", "a\\\\\\\\\\#b"},
      {"a\\b", "a\\b"},
  };
  for (const Case& c : cases) {
    std::string escaped;
    ASSERT_TRUE(restool::MakeEscaped(c.path, escaped)) << c.path;
    EXPECT_EQ(escaped, c.escaped) << c.path;
  }
  std::string escaped;
  // A newline cannot be written in a Make path, so the call reports failure.
  EXPECT_FALSE(restool::MakeEscaped("a\nb", escaped));
}

}  // namespace
