// The pure rules behind static files: which request paths are refused, how a
// Range header is answered, and which media type a name gets.

#include <gtest/gtest.h>

#include "server/http/byte_range.h"
#include "server/http/media_type.h"
#include "server/http/static_files.h"

namespace {

using vesk::server::ByteRange;
using vesk::server::resolve_byte_range;
using vesk::server::static_path_segments;

// The rules apply to the decoded path: `%2F` splits a segment just as a slash does, and `%2e%2e`
// is refused like `..`. Empty and `.` segments inside the path are dropped, yet a second slash
// right at the start is refused, whether plain or encoded. Unlike in the socket query, `+` stays a
// plus and a broken escape refuses the path.
TEST(StaticPath, Segments) {
  using Segments = std::vector<std::string>;
  struct Case {
    std::string path;
    // No value is a refusal. An empty list is an accepted path that names the root.
    std::optional<Segments> segments;
  };
  const Case cases[] = {
      {"/", Segments{}},
      {"", Segments{}},
      {"/assets/app.js", Segments{"assets", "app.js"}},
      {"/./assets//app.js", Segments{"assets", "app.js"}},
      {"/assets%2Fapp.js", Segments{"assets", "app.js"}},
      {"/a%2fb", Segments{"a", "b"}},
      {"/%61pp", Segments{"app"}},
      {"/a+b", Segments{"a+b"}},
      {"/caf%C3%A9", Segments{"caf\xc3\xa9"}},
      {"/x/../assets/app.js", std::nullopt},
      {"/%2e%2e/secret", std::nullopt},
      {"/%2E%2E/secret", std::nullopt},
      {"/..%2fsecret", std::nullopt},
      {"/.env", std::nullopt},
      {"/a/.git/config", std::nullopt},
      {"/...", std::nullopt},
      {"/a%5Cb", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a%00b", std::nullopt},
      {"//etc/passwd", std::nullopt},
      {"/%2fetc/passwd", std::nullopt},
      {"/a/%zz", std::nullopt},
      {"/a%4", std::nullopt},
      {"/a%", std::nullopt},
      {"/%ff", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(static_path_segments(c.path), c.segments);
  }
}

// A header that cannot be read, or that asks for several ranges, gets the full body; a readable
// range that selects nothing is unsatisfiable. With 1000 bytes, `bytes=-100` starts at 1000 - 100
// = 900 and ends at 999. The number 18446744073709551616 does not fit 64 bits and counts as
// unreadable, while one less fits and is merely past the end.
TEST(ByteRange, Table) {
  constexpr auto full = ByteRange::Kind::Full;
  constexpr auto partial = ByteRange::Kind::Partial;
  constexpr auto none = ByteRange::Kind::Unsatisfiable;
  struct Case {
    std::optional<std::string> header;
    std::uint64_t size;
    ByteRange::Kind kind;
    // Both ends are inclusive, so 0 to 99 is 100 bytes. Rows without a partial answer leave them
    // out.
    std::uint64_t start = 0, end = 0;
  };
  const Case cases[] = {
      {std::nullopt, 1000, full},
      {"bytes=0-99", 1000, partial, 0, 99},
      {"bytes=-100", 1000, partial, 900, 999},
      {"bytes=900-", 1000, partial, 900, 999},
      {"bytes=0-5000", 1000, partial, 0, 999},
      {"bytes=-5000", 1000, partial, 0, 999},
      {" \tbytes= 5 - 6 \t", 1000, partial, 5, 6},
      {"bytes=999-999", 1000, partial, 999, 999},
      {"bytes=1000-", 1000, none},
      {"bytes=-0", 1000, none},
      {"bytes=5-3", 1000, none},
      {"bytes=0-0", 0, none},
      {"bytes=-1", 0, none},
      {"bytes=0-1,5-6", 1000, full},
      {"bytes=abc", 1000, full},
      {"items=0-5", 1000, full},
      {"Bytes=0-5", 1000, full},
      {"bytes=-", 1000, full},
      {"bytes=5", 1000, full},
      {"bytes=+5-6", 1000, full},
      {"bytes=5-6x", 1000, full},
      {"bytes=18446744073709551616-", 1000, full},
      {"bytes=18446744073709551615-", 1000, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    const auto range = resolve_byte_range(c.header, c.size);
    EXPECT_EQ(range.kind, c.kind);
    // The bounds are compared for partial answers alone; for the other kinds this test puts no
    // demand on them.
    if (c.kind == partial) {
      EXPECT_EQ(range.start, c.start);
      EXPECT_EQ(range.end, c.end);
    }
  }
}

// Letter case is ignored, and the extension is sought in the last path component:
// `archive.old/readme` has none, although a dot stands earlier. A missing, empty or unknown
// extension falls back to `application/octet-stream`.
TEST(MediaType, ByLastExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"assets/app.js", "text/javascript; charset=utf-8"},
      {"m.mjs", "text/javascript; charset=utf-8"},
      {"LOGO.PNG", "image/png"},
      {"a.Woff2", "font/woff2"},
      {"x.map", "application/json"},
      {"LICENSE", "application/octet-stream"},
      {"archive.old/readme", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"v.mov", "video/quicktime"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(vesk::server::media_type_for(name), type) << name;
}

}  // namespace
