#include "engine/themes/gallery/gallery_client.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fmt/format.h>

#include "engine/themes/gallery/gallery_fixture.h"

namespace vesk::engine {
namespace {

using namespace std::chrono_literals;

using GalleryGet = GalleryFixture;

TEST_F(GalleryGet, SendsOnlyTheUserAgentAndReadsTheBody) {
  reply("/a/b", R"({"ok":true})");
  auto body = fetch(client(), api() + "/a/b", 1024);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, R"({"ok":true})");
  const auto requests = registry_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].user_agent, "VESK");
  // The whole list is compared, so any further header the HTTP library adds by default would fail
  // here.
  EXPECT_EQ(requests[0].header_names, (std::vector<std::string>{"Host", "User-Agent"}));
}

TEST_F(GalleryGet, StatusesAndDeadline) {
  reply("/gone", "nothing here", 404);
  reply("/busy", "try later", 503);
  reply("/broken", "oops", 500);
  registry_.set(path("/slow"), test::StandInReply{200, "late", {}, true});
  EXPECT_EQ(fetch(client(), api() + "/gone", 1024).error(), "not found");
  EXPECT_EQ(fetch(client(), api() + "/busy", 1024).error(), "status 503");
  EXPECT_EQ(fetch(client(), api() + "/broken", 1024).error(), "status 500");
  // 404 has a text of its own and other failing statuses give their number. For the slow reply the
  // deadline is cut to 200 ms, so the test ends quickly.
  EXPECT_EQ(fetch(client(200ms), api() + "/slow", 1024).error(), "timed out");
}

// The limit counts as allowed: 256 bytes pass with a limit of 256 and fail with 255.
TEST_F(GalleryGet, BodyLimitIsInclusive) {
  reply("/sum", std::string(256, 'a'));
  auto whole = fetch(client(), api() + "/sum", 256);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 256u);
  auto over = fetch(client(), api() + "/sum", 255);
  ASSERT_FALSE(over);
  EXPECT_FALSE(over.error().empty());
}

TEST_F(GalleryGet, RedirectsStayOnHttpsAndStopAfterThree) {
  auto redirect = [&](const std::string& from, const std::string& location) {
    registry_.set(path(from), test::StandInReply{302, "", {{"Location", location}}, false});
  };
  reply("/final", "done");
  redirect("/r1", api() + "/r2");
  // The location starts with a slash, so it replaces the whole path and has to repeat "/api".
  redirect("/r2", "/api/r3");  // relative to the current address
  redirect("/r3", api() + "/final");
  auto followed = fetch(client(), api() + "/r1", 1024);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(*followed, "done");
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/r1", "/api/r2", "/api/r3", "/api/final"}));

  // Starting at /r1 takes three redirects, which is allowed. Putting /r0 in front makes it four.
  redirect("/r0", api() + "/r1");
  EXPECT_EQ(fetch(client(), api() + "/r0", 1024).error(), "too many redirects");

  redirect("/plain", "http://localhost:" + std::to_string(registry_.port()) + "/api/final");
  EXPECT_EQ(fetch(client(), api() + "/plain", 1024).error(),
            "a redirect to an address that is not HTTPS was refused");
}

TEST_F(GalleryGet, RefusesACertificateForAnotherName) {
  test::HttpsStandIn impostor(authority_, "registry.example");
  impostor.set("/api/a", test::StandInReply{200, "secret", {}, false});
  auto body = fetch(client(), "https://localhost:" + std::to_string(impostor.port()) + "/api/a", 1024);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("certificate verify failed"), std::string::npos) << body.error();
  EXPECT_TRUE(impostor.requests().empty());
  EXPECT_EQ(fetch(client(), "http://localhost:1/api", 1024).error(), "the address is not HTTPS");
}

// `text` compressed in the form `window_bits` names (zlib's reading of
// them: gzip, zlib or raw deflate).
std::string compressed(const std::string& text, int window_bits) {
  // Zeroed allocator fields make zlib use its default memory functions.
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can take the
  // whole text. The string is cut to the bytes really written afterwards.
  std::string out(deflateBound(&zs, text.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Fields must each end in a line break, since the closing header and the blank line follow
// directly.
std::string head(const std::string& status_line, const std::string& fields) {
  return "HTTP/1.1 " + status_line + "\r\n" + fields + "Connection: close\r\n\r\n";
}

// The length counts the body as sent, so for a compressed body it is the compressed size.
std::string sized(const std::string& fields, const std::string& body) {
  return head("200 OK", fields + "Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

// `body` in chunks of one byte, each with an extension.
std::string one_byte_chunks(const std::string& body) {
  std::string out;
  // Each body byte takes 10 bytes on the wire, so 256 of them with the final chunk come to 2565. A
  // body like this still fits a limit of 256, because framing is not counted.
  for (char c : body) out += fmt::format("1;n=v\r\n{}\r\n", c);
  return out + "0\r\n\r\n";
}

TEST_F(GalleryGet, FramingEncodingsAndInterimAnswersOfTheReply) {
  const std::string json = R"({"ok":true})";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  // 15 + 16 asks zlib for a gzip wrapper; 15 alone gives the zlib format and -15 raw deflate.
  const std::string bomb = compressed(std::string(8 * 1024 * 1024, '0'), 15 + 16);
  struct Case {
    const char* name;
    std::string raw;
    std::string raw_repeat;
    std::size_t max_bytes;
    // A failure with an empty text: any failure.
    std::expected<std::string, std::string> outcome;
  };
  // The endless cases never finish a chunk header or trailer, so the limit on body bytes cannot
  // stop them and the reader has to give up by itself. "deflate" is accepted both with and without
  // the zlib wrapper, and its name in any case. The limit applies to decoded bytes: the JSON has
  // 11, and passes with a limit of 11 although gzip's header and trailer alone take 18.
  const Case cases[] = {
      {"a chunked body of exactly the limit", head("200 OK", chunked) + one_byte_chunks(std::string(256, 'c')), "",
       256, std::string(256, 'c')},
      {"a chunked body one byte over", head("200 OK", chunked) + one_byte_chunks(std::string(257, 'c')), "", 256,
       std::unexpected("body limit exceeded")},
      {"an endless chunk extension", head("200 OK", chunked) + "1;a=", std::string(64 * 1024, 'a'), 256,
       std::unexpected("")},
      {"an endless chunk size", head("200 OK", chunked), std::string(64 * 1024, '0'), 256,
       std::unexpected("")},
      {"an endless trailer", head("200 OK", chunked) + "1\r\na\r\n0\r\nX-Trail: ", std::string(64 * 1024, 'a'), 256,
       std::unexpected("")},
      {"gzip", sized("Content-Encoding: gzip\r\n", compressed(json, 15 + 16)), "", 1024, json},
      {"deflate", sized("Content-Encoding: deflate\r\n", compressed(json, 15)), "", 1024, json},
      {"raw deflate", sized("Content-Encoding: Deflate\r\n", compressed(json, -15)), "", 1024, json},
      {"gzip exactly at the limit once decoded", sized("Content-Encoding: gzip\r\n", compressed(json, 15 + 16)), "",
       json.size(), json},
      {"gzip over the limit once decoded", sized("Content-Encoding: gzip\r\n", compressed(json, 15 + 16)), "",
       json.size() - 1, std::unexpected("body limit exceeded")},
      {"a gzip bomb", sized("Content-Encoding: gzip\r\n", bomb), "", 64 * 1024,
       std::unexpected("body limit exceeded")},
      {"an unknown encoding", sized("Content-Encoding: br\r\n", json), "", 1024,
       std::unexpected("the body has an unknown content encoding")},
      {"interim answers first",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + sized("", json), "", 1024,
       json},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The index in the array gives each case its own path, so no case can receive another's reply.
    const std::string target = std::string("/case-") + std::to_string(&c - cases);
    test::StandInReply reply;
    reply.raw = c.raw;
    reply.raw_repeat = c.raw_repeat;
    registry_.set(path(target), reply);
    const auto fetched = fetch(client(), api() + target, c.max_bytes);
    // An empty expected text accepts any failure; otherwise the body or the error text must match
    // exactly. The streamed value is evaluated only when the check fails, which here means that a
    // body exists.
    if (!c.outcome && c.outcome.error().empty()) {
      EXPECT_FALSE(fetched) << fetched.value().size();
    } else {
      EXPECT_EQ(fetched, c.outcome) << (fetched ? "" : fetched.error());
    }
  }
}

TEST(GalleryApiBase, ReplacedOnlyInEndToEndRuns) {
  // The replacement address stays set for the whole test, so the results differ by VESK_E2E alone.
  // Unset or "true" keeps the public registry; it takes exactly "1" to switch.
  test::ScopedEnv url("VESK_THEME_GALLERY_URL", "https://localhost:1/api");
  {
    test::ScopedEnv e2e("VESK_E2E", std::nullopt);
    EXPECT_EQ(gallery_api_base(), "https://open-vsx.org/api");
  }
  {
    test::ScopedEnv e2e("VESK_E2E", "true");
    EXPECT_EQ(gallery_api_base(), "https://open-vsx.org/api");
  }
  test::ScopedEnv e2e("VESK_E2E", "1");
  EXPECT_EQ(gallery_api_base(), "https://localhost:1/api");
  // The origin keeps scheme, host and port and drops the path down to a single slash.
  EXPECT_EQ(GalleryClient(std::chrono::seconds(1), "https://localhost:1/api/").origin(), "https://localhost:1/");
}

}  // namespace
}  // namespace vesk::engine
