// Mouse cursors from cursor files. A cursor file's first 72 bytes are used:
// width, height, hot spot x, hot spot y (2 bytes each), then two 32-byte
// mask-plane areas; each plane is its area's first (width div 8) * height
// bytes.
#pragma once
#include <string>

class MouseCursor;

// Reads a cursor file and makes its cursor, or says on standard error why the
// file cannot be one and gives nullptr.
MouseCursor* ReadCursorFile(const std::string& fileName);
