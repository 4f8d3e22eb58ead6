// A stored BMP icon as a BMP file, as `restool extract --bmp` writes it and
// `restool unpack` writes every icon: the 14-byte file header, then the
// record's information header, bit-field masks, colour table and bits. The
// bits follow the table that the decoder reads (imaging/bmp_header.h), with
// the header read as the loader reads it; a 40-byte header of 16 or 32 bits
// per pixel with bit-field compression is followed by its masks first (12
// bytes, 16 with alpha bit fields), as in a BMP file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace restool {

// False with `why` set (a reason, without a subject) for a record that is
// not an icon stored from a BMP file, is shorter than its header, or does
// not hold what a decoder needs (the masks that a longer header held).
bool IconAsBmp(const uint8_t* record, size_t size, std::vector<uint8_t>& bmp, std::string& why);

}  // namespace restool
