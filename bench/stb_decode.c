/* The peer of `restool export --raw` in the export benchmark: decodes a BMP
 * file with stb_image and writes its pixels, as stb_image gives them, to OUT.
 * Usage: stb_decode IN OUT */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: stb_decode IN OUT\n");
    return 2;
  }
  int width, height, channels;
  unsigned char* pixels = stbi_load(argv[1], &width, &height, &channels, 0);
  if (!pixels) {
    fprintf(stderr, "stb_decode: %s: %s\n", argv[1], stbi_failure_reason());
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  size_t size = (size_t)width * (size_t)height * (size_t)channels;
  int ok = out && fwrite(pixels, 1, size, out) == size;
  if (out && fclose(out) != 0) ok = 0;
  stbi_image_free(pixels);
  if (!ok) {
    fprintf(stderr, "stb_decode: %s: cannot write\n", argv[2]);
    return 1;
  }
  return 0;
}
