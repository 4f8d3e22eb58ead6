// The builder's resource file: opened once on the command-line argument,
// with the persistent types registered in a fixed order, listed at exit and
// closed. The file is changed only through a work copy that replaces it at
// the close (see container/replacing_file_stream.h).
#pragma once
#include <string>

#include "container/replacing_file_stream.h"
#include "container/resource_archive.h"
#include "container/stream.h"

// Opens the resource file on the stream (which it owns from then on) and
// registers the writing side (makers/writing_side.h: 50, 51, 69, 53, 54, 80
// and 90 in this order).
void OpenResourceFile(Stream* stream);
ResourceArchive& TheResourceFile();
// Writes the number of entries and every name, each as a line.
void ListResourceFile();
// Flushes index, back link and header, commits the work copy (it replaces
// the file) and closes the file. The orderly end and every stop come here.
void CloseResourceFile();
