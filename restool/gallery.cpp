/*
 * Builds the gallery's HTML page as one string. Every text that comes from stored bytes goes
 * through HtmlText, which makes UTF-8 with NameText and then escapes it. Each entry becomes one
 * table row, and its pictures become img elements inside checkered boxes.
 */
#include "restool/gallery.h"

#include "resbuild/name_text.h"

namespace restool {
namespace {

// Works byte by byte, so multi-byte UTF-8 sequences pass through whole and only ASCII specials and
// controls change: a tab (0x09) becomes U+2409, and DEL becomes U+2421.
std::string Escape(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char ch : utf8) {
    const auto c = static_cast<uint8_t>(ch);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          AppendUtf8(out, c == 0x7F ? 0x2421 : 0x2400 + c);
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// The checkerboard behind each picture shows its transparent pixels; .hot is a small absolute box
// whose negative margins pull it back over the point that left and top name.
const char kStyle[] =
    "body{font-family:sans-serif;margin:1em;background:#fff;color:#111}"
    "table{border-collapse:collapse}"
    "th,td{border:1px solid #999;padding:4px 8px;text-align:left;vertical-align:top}"
    "td.size{text-align:right;font-variant-numeric:tabular-nums}"
    "td.name{font-family:monospace;white-space:pre}"
    ".pic{display:inline-block;position:relative;margin:2px;line-height:0;"
    "background-color:#ddd;"
    "background-image:linear-gradient(45deg,#bbb 25%,transparent 25%,transparent 75%,#bbb 75%),"
    "linear-gradient(45deg,#bbb 25%,transparent 25%,transparent 75%,#bbb 75%);"
    "background-size:8px 8px;background-position:0 0,4px 4px}"
    ".pic img{image-rendering:pixelated}"
    ".hot{position:absolute;width:5px;height:5px;margin:-3px 0 0 -3px;border:1px solid #f00;"
    "background:rgba(255,0,0,.4);pointer-events:none}"
    ".note{color:#a00;font-style:italic}"
    ".caption{display:block;font-size:small;color:#555}";

}  // namespace

std::string HtmlText(const std::string& bytes) { return Escape(NameText(bytes)); }

std::string GalleryPage(const std::string& title, const std::vector<GalleryEntry>& entries) {
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  page += HtmlText(title);
  page += "</title>\n<style>";
  page += kStyle;
  page += "</style>\n</head>\n<body>\n<h1>";
  page += HtmlText(title);
  // Zero entries read "0 entries"; only a count of exactly 1 takes the singular.
  page += "</h1>\n<p>" + std::to_string(entries.size()) + (entries.size() == 1 ? " entry" : " entries") + "</p>\n";
  page += "<table>\n<thead><tr><th>Name</th><th>Kind</th><th>Size</th><th>Pictures</th></tr></thead>\n<tbody>\n";
  for (const GalleryEntry& e : entries) {
    page += "<tr><td class=\"name\">" + HtmlText(e.name) + "</td><td>" + HtmlText(e.kind) + "</td><td class=\"size\">" +
            std::to_string(e.size) + "</td><td>";
    for (const GalleryPicture& p : e.pictures) {
      page += "<span class=\"pic\"><img src=\"" + HtmlText(p.file) + "\" width=\"" + std::to_string(p.width) +
              "\" height=\"" + std::to_string(p.height) + "\" alt=\"" + HtmlText(e.name) + "\">";
      // Every picture of the entry gets the marker, and only when the point lies inside it; a hot
      // spot that is negative or past the width or height keeps its caption but draws no box.
      if (e.hasHotSpot && e.hotSpotX >= 0 && e.hotSpotY >= 0 && static_cast<uint32_t>(e.hotSpotX) < p.width &&
          static_cast<uint32_t>(e.hotSpotY) < p.height) {
        page += "<span class=\"hot\" style=\"left:" + std::to_string(e.hotSpotX) +
                "px;top:" + std::to_string(e.hotSpotY) + "px\"></span>";
      }
      page += "</span>";
    }
    if (!e.hotSpotText.empty()) page += "<span class=\"caption\">" + HtmlText(e.hotSpotText) + "</span>";
    if (!e.note.empty()) page += "<span class=\"note\">" + HtmlText(e.note) + "</span>";
    page += "</td></tr>\n";
  }
  page += "</tbody>\n</table>\n</body>\n</html>\n";
  return page;
}

}  // namespace restool
