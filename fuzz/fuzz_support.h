// Shared set-up of the fuzz targets: the registry filled once and a scratch
// file for targets that read files. A target runs its body with RunGuarded
// (imaging/load_guard.h): a run-time error inside it (a heap too small for
// what the input asks, for example) is an answer, not a crash, and the next
// run starts on an empty heap and empty emulated drivers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "imaging/load_guard.h"

void FuzzSetUp();
std::string FuzzFile(const uint8_t* data, size_t size);
