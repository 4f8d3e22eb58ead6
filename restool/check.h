// The soundness check of a resource file's bytes: its structure (see
// ScanResource) and every record read back with GetObject, at the record, on
// a stream over the whole file, as a loading program reads it. The loading
// side must be registered, the machine and a display installed. Pictures
// that do not load under the display are reported, not counted as damage. Run-time errors that a
// record provokes are caught and reported as that record's damage.
#pragma once
#include <cstddef>
#include <cstdint>

#include "restool/resource_view.h"

ResourceView CheckResource(const uint8_t* data, size_t size);
