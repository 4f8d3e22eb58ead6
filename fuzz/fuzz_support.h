// Shared set-up of the fuzz targets: the registry filled once, stops of the
// program caught, and a scratch file for targets that read files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

void FuzzSetUp();
// Runs the body; a run-time error inside it (a heap too small for what the
// input asks, for example) is an answer, not a crash. After such a stop the
// heap, and the emulated XMS and EMS drivers when they are installed, start
// empty again for the next run.
void RunGuarded(const std::function<void()>& body);
std::string FuzzFile(const uint8_t* data, size_t size);
