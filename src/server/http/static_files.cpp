/*
 * Turns a request path into an open regular file inside the web folder. The path is decoded and
 * split into segments, joined again, resolved through links, checked against the folder and only
 * then opened. A path that is not found falls back to index.html, except under "assets". The
 * folder passed to the lookups must be the canonical path that `check_web_folder` returns, because
 * containment is judged by comparing path components.
 */
#include "server/http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "base/text/utf8.h"

namespace vesk::server {

namespace {

namespace fs = std::filesystem;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Stricter than form decoding: a cut-off or malformed escape refuses the whole path, and "+" stays
// a plus. "%2e%2e" becomes "..", which the segment check then sees in its decoded form.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// realpath(3): every link and dot segment resolved.
std::expected<fs::path, std::error_code> canonical_path(const fs::path& path) {
  // With a null buffer realpath allocates the result itself, so it has to be released with `free`,
  // not `delete`.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(std::error_code(errno, std::system_category()));
  return fs::path(resolved.get());
}

// Compares whole components, not characters: "/srv/web-old/a" is not inside "/srv/web", although
// the text begins the same. The folder itself counts as inside.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

}  // namespace

std::expected<fs::path, std::string> check_web_folder(std::string_view dir) {
  const std::string given(dir);
  auto canonical = canonical_path(given);
  if (!canonical) return std::unexpected("The web directory " + given + " cannot be used: " + canonical.error().message());
  struct stat st {};
  if (::stat((*canonical / "index.html").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return std::unexpected("The web directory " + given + " has no index.html");
  }
  return *canonical;
}

std::optional<std::vector<std::string>> static_path_segments(std::string_view uri_path) {
  auto decoded = percent_decode(uri_path);
  if (!decoded || !base::is_valid_utf8(*decoded)) return std::nullopt;
  // A NUL would cut the path short once it is passed on as a C string, so the file opened would
  // not be the one checked.
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) return std::nullopt;
  // Empty segments are skipped below, so without this line "//x" would be served as "x".
  if (decoded->starts_with("//")) return std::nullopt;
  std::vector<std::string> segments;
  std::string_view rest = *decoded;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (!segment.empty() && segment != ".") {
      // Refuses ".." as well as hidden names such as ".git"; a lone "." was already dropped above,
      // so "/a/./b" gives "a" and "b".
      if (segment.front() == '.') return std::nullopt;
      segments.emplace_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

// Containment is tested after links are resolved, so a link inside the folder that points out of
// it is reported as Outside.
StaticLookup find_static_file(const fs::path& folder, const fs::path& relative) {
  auto canonical = canonical_path(folder / relative);
  if (!canonical) return {};
  if (!lies_inside(*canonical, folder)) return {StaticLookup::Kind::Outside, {}};
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return {StaticLookup::Kind::Found, std::move(*canonical)};
}

std::optional<StaticFile> load_static_file(const fs::path& path, std::string name, bool head) {
  // Non-blocking, so a fifo swapped in after the lookup cannot hold the open.
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::nullopt;
  struct stat st {};
  // The type and size come from the open descriptor, not the path, so they describe the very file
  // whose bytes are sent even if the path is replaced meanwhile.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // A HEAD goes through the same open and checks, so it reports the size a GET would; only the
  // descriptor is left out.
  if (head) return StaticFile{std::move(name), std::nullopt, size};
  return StaticFile{std::move(name), std::move(file), size};
}

std::optional<StaticFile> lookup_static_file(std::string_view uri_path, const fs::path& folder, bool head) {
  if (uri_path.empty()) uri_path = "/";
  auto segments = static_path_segments(uri_path);
  if (!segments) return std::nullopt;
  std::string relative;
  for (const auto& segment : *segments) {
    if (!relative.empty()) relative.push_back('/');
    relative += segment;
  }
  // "/" and "/." leave no segments and name the index page directly.
  if (relative.empty()) relative = "index.html";

  const StaticLookup found = find_static_file(folder, relative);
  switch (found.kind) {
    case StaticLookup::Kind::Found:
      return load_static_file(found.path, std::move(relative), head);
    case StaticLookup::Kind::Outside:
      return std::nullopt;
    case StaticLookup::Kind::NotFound:
      break;
  }
  // A missing asset is an error the page must see, never the page itself.
  if (!segments->empty() && segments->front() == "assets") return std::nullopt;
  // Reached for a path such as "/settings/profile" that matches no file: the index page is
  // returned under its own name, not the requested one.
  const StaticLookup index = find_static_file(folder, "index.html");
  if (index.kind != StaticLookup::Kind::Found) return std::nullopt;
  return load_static_file(index.path, "index.html", head);
}

}  // namespace vesk::server
