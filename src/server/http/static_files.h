#pragma once
// The front end's files: the web folder check at start-up and the lookups
// behind each static request. Every request is kept inside the folder:
// encoded separators, dot segments, hidden names and links that lead out
// are refused before or after resolution. Lookups block (they touch the
// disk): callers run them on the blocking pool.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs/unique_fd.h"

namespace vesk::server {

// The web folder given with "--web", resolved; or the message that ends
// start-up.
std::expected<std::filesystem::path, std::string> check_web_folder(std::string_view dir);

// The segments a request path names inside the web folder: percent escapes
// decoded, empty and "." segments dropped. None when the path is refused (a
// bad escape, not UTF-8, a NUL or backslash, a leading "//", a segment
// beginning with ".").
std::optional<std::vector<std::string>> static_path_segments(std::string_view uri_path);

struct StaticLookup {
  enum class Kind { Found, NotFound, Outside };
  Kind kind = Kind::NotFound;
  std::filesystem::path path;  // Found: the resolved regular file
};

struct StaticFile {
  // The relative path served, segments joined by "/"; "index.html" when the
  // page stood in for a missing file. Decides media type and caching.
  std::string name;
  // The file, open for reading; none for HEAD. Its bytes are sent from here
  // piece by piece, so a large file never sits in memory whole.
  std::optional<base::UniqueFd> file;
  std::uint64_t size = 0;
};

StaticLookup find_static_file(const std::filesystem::path& folder, const std::filesystem::path& relative);
std::optional<StaticFile> load_static_file(const std::filesystem::path& path, std::string name, bool head);

// What a request path serves: the file it names, or "index.html" for a page
// path that names no file (never for a missing file under "assets").
std::optional<StaticFile> lookup_static_file(std::string_view uri_path, const std::filesystem::path& folder,
                                             bool head);

}  // namespace vesk::server
