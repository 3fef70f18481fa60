#pragma once
// A registry stand-in over HTTPS that the gallery code trusts through
// SSL_CERT_FILE, and a client pointed at it.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/runtime/runtime.h"
#include "engine/themes/gallery/gallery_client.h"
#include "support/https_stand_in.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesk::engine {

class GalleryFixture : public ::testing::Test {
 protected:
  GalleryClient client(std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    return GalleryClient(timeout, api());
  }
  std::string api() const { return registry_.origin() + "/api"; }
  // The path the stand-in sees for a URL under the API base.
  static std::string path(const std::string& rest) { return "/api" + rest; }
  void reply(const std::string& rest, std::string body, unsigned status = 200) {
    registry_.set(path(rest), test::StandInReply{status, std::move(body), {}, false});
  }
  // The gallery's requests run on a runtime, as in the app.
  template <class T>
  T run(base::Async<T> work) {
    return runtime_.block_on(std::move(work));
  }
  std::expected<std::string, std::string> fetch(const GalleryClient& with, const std::string& url,
                                                std::size_t max_bytes) {
    return run(gallery_get(with, url, max_bytes));
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : registry_.requests()) out.push_back(request.target);
    return out;
  }

  test::TempDir dir_;
  test::TestAuthority authority_{dir_.path()};
  test::ScopedEnv cert_file_{"SSL_CERT_FILE", authority_.ca_file().string()};
  test::HttpsStandIn registry_{authority_};
  base::Runtime runtime_{2, 8};
};

}  // namespace vesk::engine
