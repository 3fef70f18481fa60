#include "engine/themes/gallery/gallery_client.h"

#include <gtest/gtest.h>

#include "engine/themes/gallery/gallery_fixture.h"

namespace vesk::engine {
namespace {

using namespace std::chrono_literals;

using GalleryGet = GalleryFixture;

TEST_F(GalleryGet, SendsOnlyTheUserAgentAndReadsTheBody) {
  reply("/a/b", R"({"ok":true})");
  auto body = gallery_get(client(), api() + "/a/b", 1024);
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, R"({"ok":true})");
  const auto requests = registry_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].user_agent, "VESK");
  EXPECT_EQ(requests[0].header_names, (std::vector<std::string>{"Host", "User-Agent"}));
}

TEST_F(GalleryGet, StatusesAndDeadline) {
  reply("/gone", "nothing here", 404);
  reply("/busy", "try later", 503);
  reply("/broken", "oops", 500);
  registry_.set(path("/slow"), test::StandInReply{200, "late", {}, true});
  EXPECT_EQ(gallery_get(client(), api() + "/gone", 1024).error(), "not found");
  EXPECT_EQ(gallery_get(client(), api() + "/busy", 1024).error(), "status 503");
  EXPECT_EQ(gallery_get(client(), api() + "/broken", 1024).error(), "status 500");
  EXPECT_EQ(gallery_get(client(200ms), api() + "/slow", 1024).error(), "timed out");
}

TEST_F(GalleryGet, BodyLimitIsInclusive) {
  reply("/sum", std::string(256, 'a'));
  auto whole = gallery_get(client(), api() + "/sum", 256);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->size(), 256u);
  auto over = gallery_get(client(), api() + "/sum", 255);
  ASSERT_FALSE(over);
  EXPECT_FALSE(over.error().empty());
}

TEST_F(GalleryGet, RedirectsStayOnHttpsAndStopAfterThree) {
  auto redirect = [&](const std::string& from, const std::string& location) {
    registry_.set(path(from), test::StandInReply{302, "", {{"Location", location}}, false});
  };
  reply("/final", "done");
  redirect("/r1", api() + "/r2");
  redirect("/r2", "/api/r3");  // relative to the current address
  redirect("/r3", api() + "/final");
  auto followed = gallery_get(client(), api() + "/r1", 1024);
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(*followed, "done");
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/r1", "/api/r2", "/api/r3", "/api/final"}));

  redirect("/r0", api() + "/r1");
  EXPECT_EQ(gallery_get(client(), api() + "/r0", 1024).error(), "too many redirects");

  redirect("/plain", "http://localhost:" + std::to_string(registry_.port()) + "/api/final");
  EXPECT_EQ(gallery_get(client(), api() + "/plain", 1024).error(),
            "a redirect to an address that is not HTTPS was refused");
}

TEST_F(GalleryGet, RefusesACertificateForAnotherName) {
  test::HttpsStandIn impostor(authority_, "registry.example");
  impostor.set("/api/a", test::StandInReply{200, "secret", {}, false});
  auto body = gallery_get(client(), "https://localhost:" + std::to_string(impostor.port()) + "/api/a", 1024);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("certificate verify failed"), std::string::npos) << body.error();
  EXPECT_TRUE(impostor.requests().empty());
  EXPECT_EQ(gallery_get(client(), "http://localhost:1/api", 1024).error(), "the address is not HTTPS");
}

TEST(GalleryApiBase, ReplacedOnlyInEndToEndRuns) {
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
  EXPECT_EQ(GalleryClient(std::chrono::seconds(1), "https://localhost:1/api/").origin(), "https://localhost:1/");
}

}  // namespace
}  // namespace vesk::engine
