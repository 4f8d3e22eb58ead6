/*
 * Turns the four picture options' text into makers::DisplayPictureOptions and registers those
 * options on a command. The option checks refuse bad display, dither and background text at parse
 * time, so Options() does not look at what the parsers return.
 */
#include "restool/picture_options.h"

#include "display/display.h"

// Called after parsing. The palette path is only copied here; PaletteUsable is what loads the
// file.
makers::DisplayPictureOptions PictureArgs::Options() const {
  makers::DisplayPictureOptions o;
  display::ParseKind(display, o.display);
  o.palettePath = palette;
  makers::ParseDither(dither, o.dither);
  makers::ParseBackground(background, o.background);
  return o;
}

void AddPictureOptions(CLI::App* c, PictureArgs& p) {
  c->add_option("--display", p.display,
                "The display that PNG images are made for (and that raw images are checked against): mono, ega16 or "
                "vga256 (default)")
      ->check(CLI::IsMember({"mono", "ega16", "vga256"}));
  c->add_option("--palette", p.palette,
                "vga256's 256 colours for PNG images, from a JASC-PAL file (8-bit values) or a 768-byte file (6-bit)");
  c->add_option("--dither", p.dither,
                "How PNG colours that the display lacks are matched: fs (Floyd-Steinberg, the default) or none")
      ->check(CLI::IsMember({"fs", "none"}));
  c->add_option("--background", p.background,
                "The colour under PNG images' transparent pixels, #RRGGBB (default #000000)")
      ->check([](const std::string& v) {
        // Reuses ParseBackground, so the check accepts exactly the text Options() will parse. An
        // empty string tells CLI11 the value is accepted.
        makers::Rgb8 colour;
        return makers::ParseBackground(v, colour) ? std::string() : std::string("a colour is written #RRGGBB");
      });
}

// Without --palette there is nothing to judge, so this gives true without loading anything.
bool PaletteUsable(const PictureArgs& picture, std::string& why) {
  return picture.palette.empty() || display::LoadPaletteFile(picture.palette, why);
}
