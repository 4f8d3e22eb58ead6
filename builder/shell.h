// The builder's shell: start-up, the menu and its answers, and the stop.
#pragma once
#include <cstdint>
#include <string>

// Converts a menu answer: an optional sign, then decimal digits or "$" and
// hexadecimal digits; the whole text must be used and the value must fit in
// 32 bits. Gives false when it is not such a number.
bool ParseChoiceNumber(const std::string& text, int32_t& value);

// Reads the menu answer: characters up to code 32 are skipped, across lines;
// the run that follows (at most 32 characters) is converted, and the rest of
// the line is dropped. Run-time error 106 when it is not a number. Gives
// false at end of input.
bool ReadChoice(int16_t& choice);

// The program: returns only through Halt.
[[noreturn]] void RunBuilder(int argc, char** argv);
