// Reads arbitrary bytes as a resource script, as `restool build` does, and
// writes every statement that reads well back as a line: the reader must take
// each such line back to the same statement.
#include <cstdint>
#include <cstdlib>

#include "restool/script.h"

namespace {
void Require(bool holds) {
  if (!holds) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<restool::ScriptError> errors;
  const restool::Script script = restool::ReadScript(data, size, errors);
  int last = 0;
  for (const restool::ScriptError& e : errors) {
    Require(e.line >= last && e.line >= 1 && !e.text.empty());
    last = e.line;
  }
  std::string text;
  if (script.prefixLine) text += restool::ScriptPrefixLine(script.prefix);
  if (script.index.line)
    text += restool::ScriptIndexLine(script.index.capacity, script.index.growBy, script.index.duplicates);
  for (const restool::ScriptEntry& e : script.entries) text += restool::ScriptEntryLine(e);
  std::vector<restool::ScriptError> again;
  const restool::Script back = restool::ReadScript(text, again);
  Require(again.empty());
  Require(back.prefix == script.prefix && (back.prefixLine != 0) == (script.prefixLine != 0));
  Require(back.index.capacity == script.index.capacity && back.index.growBy == script.index.growBy &&
          back.index.duplicates == script.index.duplicates);
  Require(back.entries.size() == script.entries.size());
  for (size_t i = 0; i < back.entries.size(); ++i) {
    const restool::ScriptEntry &x = back.entries[i], &y = script.entries[i];
    Require(x.kind == y.kind && x.name == y.name && x.paths == y.paths && x.hasHotSpot == y.hasHotSpot &&
            x.hotSpotX == y.hotSpotX && x.hotSpotY == y.hotSpotY);
  }
  return 0;
}
