// Mouse cursors from cursor files. A cursor file's first 72 bytes are used:
// width, height, hot spot x, hot spot y (2 bytes each), then two 32-byte
// mask-plane areas; each plane is its area's first (width div 8) * height
// bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class MouseCursor;

// Reads a cursor file and makes its cursor, or says on standard error why the
// file cannot be one and gives nullptr.
MouseCursor* ReadCursorFile(const std::string& fileName);

// Makes the cursor of a cursor file's bytes (all of them, or at least its
// first 72), or gives nullptr with `why` set (without the file's name).
MouseCursor* CursorOfFileBytes(const uint8_t* bytes, size_t size, std::string& why);
