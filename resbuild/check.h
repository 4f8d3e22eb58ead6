// The soundness check of a resource file's bytes: its structure (see
// ScanResource) and every record read back with GetObject, at the record, on
// a stream over the whole file, as a loading program reads it. The loading
// side must be registered, the machine and a display installed (the check's
// display is vga256).
//
// Damage of an entry (each finding carries the entry's index):
//   - GetObject stops the program, fails, or meets an icon without a format;
//   - a picture whose colour table or pixel data runs past the end of its
//     record (imaging/bmp_picture.h; a raw picture's rows even under the
//     mono display, whose rows are the narrowest);
//   - a record of another kind that loading reads past its end;
//   - a button image that breaks the images after it: loading does not
//     leave the stream where the next image begins (a picture that is not
//     decoded, or whose pixel data does not end where loading stops), so
//     the next item is not a picture.
// Notes: pictures that do not load or are not shown under the display, raw
// rows that fit a display of fewer bits per pixel only, a
// size that loading reads otherwise than the header states, lists that hold
// no pictures, and button images that break the images after them under the
// mono or ega16 display only. Run-time errors that a record provokes are
// caught and reported as that record's damage.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/load_guard.h"
#include "resbuild/resource_view.h"

ResourceView CheckResource(const uint8_t* data, size_t size);

// Why the raw rows of an entry's last picture, under the installed display,
// lie past the end of its record (a raw picture made for a display of fewer
// bits, which check only notes), or "". `load` is the record read under
// that display.
std::string RowsPastRecord(const ResourceView& view, const uint8_t* data, const IndexEntryView& entry,
                           const GuardedLoad& load);

// The findings of one entry whose record lies in the data area, from the
// file's bytes and a guarded load of the record (whose object, if any, is
// still held) under the installed display; appended to `out`.
void CheckEntry(const ResourceView& view, const uint8_t* data, size_t size, const IndexEntryView& entry,
                const GuardedLoad& load, std::vector<Finding>& out);
