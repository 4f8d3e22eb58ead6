// A stored BMP icon as a BMP file, as `restool extract --bmp` writes it and
// `restool unpack` writes every icon: the 14-byte file header, then the
// record's information header, colour table and bits. The bits offset is the
// end of the colour table that the decoder reads (imaging/bmp_header.h),
// with the header read as the loader reads it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace restool {

// False with `why` set (a reason, without a subject) for a record that is
// not an icon stored from a BMP file or is shorter than its header.
bool IconAsBmp(const uint8_t* record, size_t size, std::vector<uint8_t>& bmp, std::string& why);

}  // namespace restool
