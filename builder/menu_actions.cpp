#include "builder/menu_actions.h"

#include <string>

#include "builder/builder_archive.h"
#include "container/persistent.h"
#include "makers/cursors.h"
#include "makers/icons.h"
#include "platform/console.h"
#include "records/kit_records.h"

namespace {
// Writes the prompt (no line end) and reads the answer: the whole line, at
// most 255 characters; end of input reads as an empty line.
std::string AskName(const std::string& prompt) {
  console::Write(prompt);
  std::string line;
  console::ReadLine(line);
  if (line.size() > 255) line.resize(255);
  return line;
}
}  // namespace

void AddIcons() {
  for (;;) {
    std::string name = AskName("Icon name: ");
    if (name.empty()) return;
    std::string file = AskName("    image:");
    if (file.empty()) continue;
    IconSource* icon = PrepareIcon(file);
    if (!icon) continue;
    ShortString key(name);
    TheResourceFile().StoreEntry(icon, key.p());
    delete icon;
  }
}

void AddButtons() {
  for (;;) {
    std::string name = AskName("Button name: ");
    if (name.empty()) return;
    auto* list = new ObjectList(1, 1);
    for (;;) {
      std::string file = AskName("    image:");
      if (file.empty()) break;
      if (IconSource* icon = PrepareIcon(file)) list->Insert(icon);
    }
    ShortString key(name);
    TheResourceFile().StoreEntry(list, key.p());
    delete list;
  }
}

void AddCursors() {
  for (;;) {
    std::string name = AskName("Cursor name : ");
    if (name.empty()) return;
    std::string file = AskName("   file name : ");
    if (file.empty()) continue;
    MouseCursor* cursor = ReadCursorFile(file);
    if (!cursor) continue;
    ShortString key(name);
    TheResourceFile().StoreEntry(cursor, key.p());
    delete cursor;
  }
}
