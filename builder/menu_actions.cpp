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

// Asks for a name and a file until the name is answered with an empty line;
// an empty file name asks for the next name. Each record that `make` makes
// of a file (nullptr when it says why it cannot) is stored under its name.
template <class Make>
void AddFromFiles(const char* namePrompt, const char* filePrompt, Make make) {
  for (;;) {
    std::string name = AskName(namePrompt);
    if (name.empty()) return;
    std::string file = AskName(filePrompt);
    if (file.empty()) continue;
    PersistentObject* record = make(file);
    if (!record) continue;
    ShortString key(name);
    TheResourceFile().StoreEntry(record, key.p());
    delete record;
  }
}
}  // namespace

void AddIcons() {
  AddFromFiles(
      "Icon name: ", "    image:", [](const std::string& file) -> PersistentObject* { return PrepareIcon(file); });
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
  AddFromFiles("Cursor name : ", "   file name : ", [](const std::string& file) -> PersistentObject* {
    return ReadCursorFile(file);
  });
}
