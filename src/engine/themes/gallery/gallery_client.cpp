#include "engine/themes/gallery/gallery_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <optional>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace vesk::engine {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr int kMaxRedirects = 3;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

using Fetched = std::expected<std::string, std::string>;

struct Target {
  std::string host;
  std::string port;
  std::string path;  // origin-form, with the query
};

std::optional<Target> https_target(const boost::urls::url_view& url) {
  if (url.scheme_id() != boost::urls::scheme::https || !url.has_authority() || url.host().empty()) {
    return std::nullopt;
  }
  Target target;
  target.host = url.host_address();
  target.port = url.has_port() ? std::string(url.port()) : "443";
  target.path = url.encoded_target().empty() ? "/" : std::string(url.encoded_target());
  if (!target.path.starts_with('/')) target.path.insert(0, "/");
  return target;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one exchange gave: the body, a failure, or where to go next.
struct Redirect {
  std::string location;
};
using Exchange = std::variant<Fetched, Redirect>;

struct Request {
  ssl::context& tls;
  std::size_t max_bytes;
  bool timed_out = false;
  // What the deadline closes; set while the exchange runs.
  tcp::resolver* resolver = nullptr;
  beast::ssl_stream<beast::tcp_stream>* stream = nullptr;
};

std::string failure_text(const Request& request, const boost::system::error_code& error) {
  if (request.timed_out) return "timed out";
  return error.message();
}

asio::awaitable<Exchange> exchange(Request& request, Target target) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  beast::ssl_stream<beast::tcp_stream> stream(executor, request.tls);
  request.resolver = &resolver;
  request.stream = &stream;
  struct Unset {
    Request& request;
    ~Unset() {
      request.resolver = nullptr;
      request.stream = nullptr;
    }
  } unset{request};

  boost::system::error_code error;
  if (request.timed_out) co_return Fetched(std::unexpected("timed out"));
  auto results =
      co_await resolver.async_resolve(target.host, target.port, asio::redirect_error(asio::use_awaitable, error));
  if (error || request.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));

  SSL* native = stream.native_handle();
  boost::system::error_code address_error;
  asio::ip::make_address(target.host, address_error);
  if (address_error) {
    // Server name indication is for names only.
    SSL_set_tlsext_host_name(native, target.host.c_str());
    SSL_set1_host(native, target.host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), target.host.c_str());
  }
  SSL_set_verify(native, SSL_VERIFY_PEER, nullptr);

  co_await beast::get_lowest_layer(stream).async_connect(results, asio::redirect_error(asio::use_awaitable, error));
  if (error || request.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));
  co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  if (error || request.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));

  http::request<http::empty_body> get(http::verb::get, target.path, 11);
  const std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  get.set(http::field::host, target.port == "443" ? host : host + ":" + target.port);
  get.set(http::field::user_agent, "VESK");
  co_await http::async_write(stream, get, asio::redirect_error(asio::use_awaitable, error));
  if (error || request.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(request.max_bytes);
  co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
  if (error || request.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));
  const unsigned status = parser.get().result_int();
  if (status == 404) co_return Fetched(std::unexpected("not found"));
  if (status >= 400 && status < 600) co_return Fetched(std::unexpected("status " + std::to_string(status)));
  if (is_redirect(status)) {
    const auto location = parser.get().find(http::field::location);
    if (location == parser.get().end()) co_return Fetched(std::unexpected("a redirect without a location"));
    co_return Redirect{std::string(location->value())};
  }
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
  if (error || request.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));
  co_return Fetched(std::move(parser.get().body()));
}

asio::awaitable<Fetched> fetch(Request& request, std::string url_text) {
  boost::urls::url url;
  for (int redirects = 0;; ++redirects) {
    auto parsed = boost::urls::parse_uri(url_text);
    if (!parsed) co_return std::unexpected("the address is not valid");
    url = *parsed;
    auto target = https_target(url);
    if (!target) {
      co_return std::unexpected(redirects == 0 ? "the address is not HTTPS"
                                               : "a redirect to an address that is not HTTPS was refused");
    }
    Exchange outcome = co_await exchange(request, std::move(*target));
    if (auto* done = std::get_if<Fetched>(&outcome)) co_return std::move(*done);
    if (redirects == kMaxRedirects) co_return std::unexpected("too many redirects");
    auto reference = boost::urls::parse_uri_reference(std::get<Redirect>(outcome).location);
    if (!reference) co_return std::unexpected("a redirect to an address that is not valid");
    boost::urls::url next;
    if (auto resolved = boost::urls::resolve(url, *reference, next); !resolved) {
      co_return std::unexpected("a redirect to an address that is not valid");
    }
    url_text = std::string(next.buffer());
  }
}

std::string origin_of(std::string_view base) {
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) return std::string(base) + "/";
  return std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_authority()) + "/";
}

}  // namespace

std::string gallery_api_base() {
  const char* e2e = std::getenv("VESK_E2E");
  const char* url = std::getenv("VESK_THEME_GALLERY_URL");
  if (e2e != nullptr && std::string_view(e2e) == "1" && url != nullptr && *url != '\0') return url;
  return std::string(kOpenVsxApiBase);
}

GalleryClient::GalleryClient(std::chrono::milliseconds timeout, std::string api_base)
    : timeout_(timeout), api_base_(std::move(api_base)), tls_(std::make_shared<ssl::context>(ssl::context::tls_client)) {
  while (api_base_.ends_with('/')) api_base_.pop_back();
  origin_ = origin_of(api_base_);
  // The system's authorities; SSL_CERT_FILE and SSL_CERT_DIR name others.
  // Without them every peer fails its check, which is the safe outcome.
  boost::system::error_code ignored;
  tls_->set_default_verify_paths(ignored);
  tls_->set_verify_mode(ssl::verify_peer, ignored);
}

std::expected<std::string, std::string> gallery_get(const GalleryClient& client, std::string_view url,
                                                    std::size_t max_bytes) {
  asio::io_context io;
  Request request{client.tls(), max_bytes};
  std::optional<Fetched> result;
  asio::steady_timer deadline(io, client.timeout());
  deadline.async_wait([&](const boost::system::error_code& error) {
    if (error || result) return;
    request.timed_out = true;
    if (request.resolver) request.resolver->cancel();
    if (request.stream) beast::get_lowest_layer(*request.stream).socket().close();
  });
  asio::co_spawn(io, fetch(request, std::string(url)), [&](std::exception_ptr failure, Fetched fetched) {
    deadline.cancel();
    if (failure) {
      result = std::unexpected("the request failed");
      return;
    }
    result = std::move(fetched);
  });
  io.run();
  if (!result) return std::unexpected("the request failed");
  return std::move(*result);
}

}  // namespace vesk::engine
