#pragma once
// The one way the theme gallery talks to the Open VSX registry: a GET over
// HTTPS with the peer's certificate checked against the system's
// authorities, one deadline for the whole request (redirects included) and a
// body limit set by the caller. Requests wait on the runtime, never on a
// thread of their own, and end at once when the task awaiting them is
// aborted (its asker gone, the app stopping).

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/async.h"
#include "base/async/cancel_handle.h"

namespace boost::asio::ssl {
class context;
}

namespace vesk::engine {

// The registry's public API.
inline constexpr std::string_view kOpenVsxApiBase = "https://open-vsx.org/api";

// `kOpenVsxApiBase`, or VESK_THEME_GALLERY_URL when VESK_E2E is "1" (tests
// point the gallery at a local stand-in).
std::string gallery_api_base();

// A configured client. One client may serve several threads at once.
class GalleryClient {
 public:
  explicit GalleryClient(std::chrono::milliseconds timeout, std::string api_base = gallery_api_base());

  std::chrono::milliseconds timeout() const { return timeout_; }
  // The API base, without a trailing "/".
  const std::string& api_base() const { return api_base_; }
  // Scheme and authority of the API base followed by "/": the only origin
  // whose links the registry's answers may carry.
  const std::string& origin() const { return origin_; }
  boost::asio::ssl::context& tls() const { return *tls_; }

 private:
  std::chrono::milliseconds timeout_;
  std::string api_base_;
  std::string origin_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

// The body of a GET of the HTTPS `url`, at most `max_bytes` after its
// content encoding (gzip, deflate) is undone (a longer body fails);
// otherwise the failure text: "not found" for 404, "status N" for the other
// 4xx and 5xx answers, "timed out" past the client's time-out, or the
// client's own description. Interim (1xx) answers are passed over; at most
// three redirects are followed, each to HTTPS. What the registry can make
// the request hold is bounded: the header, each chunk line with its
// extensions and the trailer share a small buffer of their own, and only
// body bytes count against `max_bytes`. `client` must outlive the await.
base::Async<std::expected<std::string, std::string>> gallery_get(const GalleryClient& client, std::string url,
                                                                 std::size_t max_bytes);

// Cancelled once the app stops: every gallery operation runs under it
// (`base::until_cancelled`), so that one in flight ends at once and one
// queued never starts; blocking gallery work asks `gallery_stopping`
// between its steps.
const base::CancelHandle& gallery_stop();
bool gallery_stopping();
// Ends every gallery operation for the rest of the process.
void stop_gallery_requests();

}  // namespace vesk::engine
