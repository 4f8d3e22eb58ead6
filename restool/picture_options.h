// The options that say how PNG images become pictures for a display, for
// the commands that store pictures (add-icon, add-button, build):
// --display, --palette, --dither and --background.
#pragma once
#include <CLI/CLI.hpp>
#include <string>

#include "makers/display_picture.h"

struct PictureArgs {
  std::string display = "vga256";
  std::string palette;
  std::string dither = "fs";
  std::string background = "#000000";

  makers::DisplayPictureOptions Options() const;
};

void AddPictureOptions(CLI::App* command, PictureArgs& picture);

// A palette file given is judged before any image: false with `why` (which
// names the file) when it is refused.
bool PaletteUsable(const PictureArgs& picture, std::string& why);
