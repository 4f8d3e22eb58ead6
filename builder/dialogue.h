// Prompts of the builder's actions.
#pragma once
#include <string>

// Writes the prompt (no line end) and reads the answer: the whole line, at
// most 255 characters; end of input reads as an empty line.
std::string AskName(const std::string& prompt);
