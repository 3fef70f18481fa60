/*
 * Picks a Content-Type from a fixed table by the file name alone, without looking at the content.
 */
#include "server/http/media_type.h"

#include <array>
#include <string>
#include <utility>

namespace vesk::server {

std::string_view media_type_for(std::string_view name) {
  // The array size must match the rows. Too small a number fails to compile; too large a one adds
  // blank rows, whose empty key would match a name ending in "." and return an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> table = {{
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"html", "text/html; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mov", "video/quicktime"},
  }};
  constexpr std::string_view unknown = "application/octet-stream";
  // The last dot decides: "app.min.js" is looked up as "js".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return unknown;
  std::string extension(name.substr(dot + 1));
  // Folds ASCII letters by hand, so "LOGO.PNG" finds "png" whatever the process locale.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [key, type] : table) {
    if (key == extension) return type;
  }
  return unknown;
}

}  // namespace vesk::server
