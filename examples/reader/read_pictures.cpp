// An example of the resbuild library: opens a resource file, lists its
// entries, and writes each picture of one entry as a binary PPM file.
//
//   read_pictures FILE NAME OUT [mono|ega16|vga256]
//
// The listing goes to standard output, one entry a line: name, kind,
// position and size. Picture K of NAME goes to OUT-K.ppm (an icon and a
// cursor have one picture, a button one for each image). A cursor's
// transparent pixels come out in its palette's first colour, black.
#include <resbuild/resbuild.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {
bool WritePpm(const resbuild::Picture& picture, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
  for (uint8_t index : picture.pixels) {
    const std::array<uint8_t, 3>& rgb = picture.palette.at(index);
    out.write(reinterpret_cast<const char*>(rgb.data()), 3);
  }
  return static_cast<bool>(out.flush());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::cerr << "usage: read_pictures FILE NAME OUT [mono|ega16|vga256]\n";
    return 2;
  }
  resbuild::Display display = resbuild::Display::Vga256;
  if (argc == 5) {
    const std::string d = argv[4];
    if (d == "mono") {
      display = resbuild::Display::Mono;
    } else if (d == "ega16") {
      display = resbuild::Display::Ega16;
    } else if (d != "vga256") {
      std::cerr << "read_pictures: unknown display " << d << "\n";
      return 2;
    }
  }
  try {
    const resbuild::ResourceFile file = resbuild::ResourceFile::Open(argv[1]);
    for (const resbuild::Entry& e : file.Entries())
      std::cout << e.name << " " << e.kind << " " << e.position << " " << e.size << "\n";
    const std::vector<resbuild::Picture> pictures = file.Load(argv[2], display);
    for (size_t k = 0; k < pictures.size(); ++k) {
      const std::string path = std::string(argv[3]) + "-" + std::to_string(k) + ".ppm";
      if (!WritePpm(pictures[k], path)) {
        std::cerr << "read_pictures: cannot write " << path << "\n";
        return 1;
      }
    }
  } catch (const resbuild::Error& e) {
    std::cerr << "read_pictures: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
