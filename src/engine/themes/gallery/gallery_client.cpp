/*
 * Fetches a body with an HTTPS GET under a size limit and one deadline for the whole request.
 * gallery_get arms a timer and awaits fetch, which runs one exchange per address and follows
 * redirects, each on a new connection. An exchange ends in a body, a failure text or a redirect.
 * It shares a Deadline record with the timer's handler: the handler sets the flag and closes what
 * is open, and the exchange looks at the flag after each network wait. Beside this stands a
 * process-wide stop handle that long-running work can poll.
 */
#include "engine/themes/gallery/gallery_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <variant>
#include <vector>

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

#include "base/net/http_read.h"

namespace vesk::engine {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Three redirects allow up to four exchanges for one request.
constexpr int kMaxRedirects = 3;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// Room for what is not body once the header is read: a chunk line with its
// extensions, or the trailer. Body bytes pass through without being held.
constexpr std::size_t kFramingAllowance = 16 * 1024;
// Interim answers (100 Continue, 103 Early Hints) passed over before the
// final one.
constexpr int kMaxInterimAnswers = 8;

using Fetched = std::expected<std::string, std::string>;

// The host is held without IPv6 brackets, the form the resolver and the certificate check take;
// exchange puts the brackets back for the Host header.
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
  // An address with a query but no path has the target "?q=1", while a request line needs "/?q=1".
  if (!target.path.starts_with('/')) target.path.insert(0, "/");
  return target;
}

// The statuses whose Location is followed; 300 and 304 are not among them. The request is always a
// GET, so the differences between these codes in keeping the method do not matter.
bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one exchange gave: the body, a failure, or where to go next.
struct Redirect {
  // The header's value as sent, possibly relative; fetch resolves it against the current address.
  std::string location;
};
using Exchange = std::variant<Fetched, Redirect>;

// Shared with the deadline's handler, which may run after the request's
// frame is gone; both run on the awaiting task's strand.
struct Deadline {
  // Once set it stays set, so an exchange that begins after the deadline fails at its first check.
  bool timed_out = false;
  // What the deadline closes; set while an exchange runs.
  tcp::resolver* resolver = nullptr;
  // Both pointers refer to objects in the running exchange's frame and must be null again before
  // that frame goes.
  beast::ssl_stream<beast::tcp_stream>* stream = nullptr;
};

// Kept across redirects, so that all exchanges of a request share one limit and one deadline.
struct Request {
  ssl::context& tls;
  std::size_t max_bytes;
  std::shared_ptr<Deadline> deadline;
};

std::string failure_text(const Request& request, const boost::system::error_code& error) {
  // The deadline works by cancelling or closing, which surfaces as some other error, or as none if
  // the step had just finished. The flag is therefore looked at first.
  if (request.deadline->timed_out) return "timed out";
  return error.message();
}

// Names of content codings are compared without regard to case; folding ASCII by hand keeps the
// locale out of it.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// `body` inflated, at most `max_bytes`: `window_bits` as zlib reads them
// (gzip, zlib or raw deflate).
std::optional<Fetched> inflate_body(std::string_view body, std::size_t max_bytes, int window_bits) {
  z_stream zs{};
  if (inflateInit2(&zs, window_bits) != Z_OK) return Fetched(std::unexpected("the body could not be decoded"));
  // Releases zlib's state on each return below.
  struct End {
    z_stream& zs;
    ~End() { inflateEnd(&zs); }
  } end{zs};
  std::string out;
  constexpr std::size_t piece = 64 * 1024;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  zs.avail_in = static_cast<uInt>(body.size());
  for (;;) {
    const std::size_t before = out.size();
    // One byte past the limit tells a body of exactly the limit from a longer one.
    const std::size_t room = std::min(piece, max_bytes + 1 - before);
    // With a limit of 100,000 the first round has room for 65,536 bytes and the second for 34,465.
    // The check below keeps `before` within the limit, so the room is never zero.
    out.resize(before + room);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + before);
    zs.avail_out = static_cast<uInt>(room);
    const int status = inflate(&zs, Z_NO_FLUSH);
    // Cuts the string back to what inflate wrote; otherwise unused zero bytes would count as
    // content.
    out.resize(before + (room - zs.avail_out));
    if (out.size() > max_bytes) return Fetched(std::unexpected("body limit exceeded"));
    if (status == Z_STREAM_END) {
      // The stream has to end exactly where the body does; bytes after its end mark, even a second
      // gzip member, make the body fail.
      if (zs.avail_in != 0) return Fetched(std::unexpected("the body could not be decoded"));
      return Fetched(std::move(out));
    }
    // Bad data before any output suggests another format, so the empty optional tells the caller
    // that it may try one. Once output exists, a data error is final.
    if (status == Z_DATA_ERROR && before == 0 && zs.total_out == 0) return std::nullopt;
    if (status != Z_OK) return Fetched(std::unexpected("the body could not be decoded"));
    // All input is used and output room is left, yet no end mark came: the body was cut short.
    if (zs.avail_in == 0 && zs.avail_out != 0) return Fetched(std::unexpected("the body could not be decoded"));
  }
}

// Undoes the content codings in the reverse of the order they were applied.
Fetched decode_body(std::string body, std::string_view codings, std::size_t max_bytes) {
  std::vector<std::string> applied;
  while (!codings.empty()) {
    const std::size_t comma = codings.find(',');
    // On the last name `comma` is npos, and substr then takes the whole rest.
    const std::string coding = lower_ascii(trim_blanks(codings.substr(0, comma)));
    codings = comma == std::string_view::npos ? std::string_view{} : codings.substr(comma + 1);
    // Empty items are skipped, so "gzip, , identity" leaves just "gzip".
    if (!coding.empty() && coding != "identity") applied.push_back(coding);
  }
  // For "deflate, gzip" the gzip layer was put on last and comes off first. The size limit applies
  // to the output of each layer, not just to the final body.
  for (auto coding = applied.rbegin(); coding != applied.rend(); ++coding) {
    std::optional<Fetched> decoded;
    if (*coding == "gzip" || *coding == "x-gzip") {
      // 15 is zlib's largest window, 32 KiB; adding 16 selects the gzip wrapper, and a negative
      // value below selects raw deflate.
      decoded = inflate_body(body, max_bytes, 15 + 16);
    } else if (*coding == "deflate") {
      // Meant as zlib's format, but some servers send raw deflate.
      decoded = inflate_body(body, max_bytes, 15);
      if (!decoded) decoded = inflate_body(body, max_bytes, -15);
    } else {
      return std::unexpected("the body has an unknown content encoding");
    }
    // Still empty here means that no format tried for this coding fitted the first bytes.
    if (!decoded) return std::unexpected("the body could not be decoded");
    if (!*decoded) return std::move(*decoded);
    body = std::move(**decoded);
  }
  return body;
}

using Parser = http::response_parser<http::string_body>;

// An encoded body may be a little longer than what it decodes to, and the
// limit binds the decoded one; the header tells which it is.
void limit(Parser& parser, std::size_t max_bytes) {
  parser.header_limit(kHeaderLimit);
  // For a limit of 262,144 this gives 262,144 + 4,096 + 1,024 = 267,264 bytes on the wire.
  parser.body_limit(max_bytes + max_bytes / 64 + 1024);
}

asio::awaitable<Exchange> exchange(Request& request, Target target) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  beast::ssl_stream<beast::tcp_stream> stream(executor, request.tls);
  Deadline& deadline = *request.deadline;
  deadline.resolver = &resolver;
  deadline.stream = &stream;
  // Clears the pointers on each way out. Declared after the stream and the resolver, it is
  // destroyed before them, so the deadline's handler never finds a pointer to a dead object.
  struct Unset {
    Deadline& deadline;
    ~Unset() {
      deadline.resolver = nullptr;
      deadline.stream = nullptr;
    }
  } unset{deadline};

  boost::system::error_code error;
  // The deadline may have passed between two exchanges, when the handler had nothing to close.
  if (deadline.timed_out) co_return Fetched(std::unexpected("timed out"));
  auto results =
      co_await resolver.async_resolve(target.host, target.port, asio::redirect_error(asio::use_awaitable, error));
  // The flag is tested beside the error because the timer can fire after the operation succeeded
  // but before this coroutine resumes.
  if (error || deadline.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));

  SSL* native = stream.native_handle();
  boost::system::error_code address_error;
  // Tells an IP address from a name by trying to parse it. Chain verification alone would accept a
  // valid certificate issued for another host, so one of the two branches must bind the expected
  // identity before the handshake.
  asio::ip::make_address(target.host, address_error);
  if (address_error) {
    // Server name indication is for names only.
    SSL_set_tlsext_host_name(native, target.host.c_str());
    SSL_set1_host(native, target.host.c_str());
  } else {
    // An address is matched against the certificate's IP entries, not its DNS names.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), target.host.c_str());
  }
  SSL_set_verify(native, SSL_VERIFY_PEER, nullptr);

  co_await beast::get_lowest_layer(stream).async_connect(results, asio::redirect_error(asio::use_awaitable, error));
  if (error || deadline.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));
  co_await stream.async_handshake(ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, error));
  if (error || deadline.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));

  http::request<http::empty_body> get(http::verb::get, target.path, 11);
  // An IPv6 host needs brackets so that its colons are not taken for a port: "::1" on port 8443 is
  // sent as "[::1]:8443".
  const std::string host = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  get.set(http::field::host, target.port == "443" ? host : host + ":" + target.port);
  get.set(http::field::user_agent, "VESK");
  co_await http::async_write(stream, get, asio::redirect_error(asio::use_awaitable, error));
  if (error || deadline.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));

  // One buffer serves all answers on the connection, since a read may already have brought in the
  // start of the next one.
  beast::flat_buffer buffer(kHeaderLimit + kFramingAllowance);
  std::optional<Parser> parser;
  for (int interim = 0;; ++interim) {
    // A parser handles a single message, so each interim answer needs a new one, with its limits
    // set again.
    parser.emplace();
    limit(*parser, request.max_bytes);
    // The header is read first, since the status and the content coding decide whether the body is
    // read at all and under which limit.
    error = co_await base::read_http_message(stream, buffer, *parser, true);
    if (error || deadline.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));
    const unsigned status = parser->get().result_int();
    if (status < 100 || status >= 200) break;
    if (status == 101) co_return Fetched(std::unexpected("an unasked protocol switch"));
    // Counting starts at 0, so eight interim answers are passed over and the ninth fails.
    if (interim == kMaxInterimAnswers) co_return Fetched(std::unexpected("too many interim answers"));
  }
  const unsigned status = parser->get().result_int();
  if (status == 404) co_return Fetched(std::unexpected("not found"));
  if (status >= 400 && status < 600) co_return Fetched(std::unexpected("status " + std::to_string(status)));
  if (is_redirect(status)) {
    const auto location = parser->get().find(http::field::location);
    if (location == parser->get().end()) co_return Fetched(std::unexpected("a redirect without a location"));
    // The body of a redirect is not read; the connection goes with this frame.
    co_return Redirect{std::string(location->value())};
  }
  const std::string codings(parser->get()[http::field::content_encoding]);
  if (trim_blanks(codings).empty()) {
    // Not encoded: the limit binds the body as sent.
    if (const auto length = parser->content_length(); length && *length > request.max_bytes) {
      // A declared length over the limit fails before any of the body is read.
      co_return Fetched(std::unexpected("body limit exceeded"));
    }
    // A chunked body declares no length, so the parser has to enforce the limit while reading.
    parser->body_limit(request.max_bytes);
  }
  error = co_await base::read_http_message(stream, buffer, *parser, false);
  if (error || deadline.timed_out) co_return Fetched(std::unexpected(failure_text(request, error)));
  co_return decode_body(std::move(parser->get().body()), codings, request.max_bytes);
}

asio::awaitable<Fetched> fetch(Request& request, std::string url_text) {
  boost::urls::url url;
  for (int redirects = 0;; ++redirects) {
    auto parsed = boost::urls::parse_uri(url_text);
    if (!parsed) co_return std::unexpected("the address is not valid");
    // `parsed` is a view into `url_text`, which is replaced at the end of the round; this copy
    // serves as the base for a relative redirect.
    url = *parsed;
    auto target = https_target(url);
    // Checked for each address, so a redirect cannot move the request to plain HTTP.
    if (!target) {
      co_return std::unexpected(redirects == 0 ? "the address is not HTTPS"
                                               : "a redirect to an address that is not HTTPS was refused");
    }
    Exchange outcome = co_await exchange(request, std::move(*target));
    if (auto* done = std::get_if<Fetched>(&outcome)) co_return std::move(*done);
    // Tested after the exchange: the fourth one may still deliver a body, but a fourth redirect
    // fails.
    if (redirects == kMaxRedirects) co_return std::unexpected("too many redirects");
    auto reference = boost::urls::parse_uri_reference(std::get<Redirect>(outcome).location);
    if (!reference) co_return std::unexpected("a redirect to an address that is not valid");
    boost::urls::url next;
    // A Location of "b.vsix" received at the path "/x/a" leads to "/x/b.vsix" on the same host.
    if (auto resolved = boost::urls::resolve(url, *reference, next); !resolved) {
      co_return std::unexpected("a redirect to an address that is not valid");
    }
    url_text = std::string(next.buffer());
  }
}

// Keeps scheme and authority and drops the path. The closing slash ends the host, so the result is
// not a prefix of an address whose host name merely begins the same way.
std::string origin_of(std::string_view base) {
  auto parsed = boost::urls::parse_uri(base);
  if (!parsed) return std::string(base) + "/";
  return std::string(parsed->scheme()) + "://" + std::string(parsed->encoded_authority()) + "/";
}

}  // namespace

// Made on first use and shared by the whole process, so a single cancel is seen wherever the
// handle is asked.
const base::CancelHandle& gallery_stop() {
  static const base::CancelHandle stop;
  return stop;
}

bool gallery_stopping() { return gallery_stop().is_cancelled(); }

void stop_gallery_requests() { gallery_stop().cancel(); }

std::string gallery_api_base() {
  const char* e2e = std::getenv("VESK_E2E");
  const char* url = std::getenv("VESK_THEME_GALLERY_URL");
  // The override needs both variables: VESK_E2E must be exactly "1" and the URL must not be empty.
  // Otherwise the built-in address is used.
  if (e2e != nullptr && std::string_view(e2e) == "1" && url != nullptr && *url != '\0') return url;
  return std::string(kOpenVsxApiBase);
}

// Trailing slashes are removed because callers join their paths with a "/" of their own. The TLS
// context sits behind a shared pointer, so setting it up once serves copies of the client too.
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

// `client` is held by reference across suspensions, so the caller must keep it alive until the
// result is in; install_theme_extension has it in its own frame.
base::Async<std::expected<std::string, std::string>> gallery_get(const GalleryClient& client, std::string url,
                                                                 std::size_t max_bytes) {
  auto executor = co_await asio::this_coro::executor;
  // fetch and exchange borrow this record by reference, which holds because this frame waits for
  // them.
  Request request{client.tls(), max_bytes, std::make_shared<Deadline>()};
  // On the awaiting task's strand, like the request itself. Its handler
  // keeps the shared record, not the frame: it may run after the frame went.
  asio::steady_timer deadline(executor, client.timeout());
  deadline.async_wait([state = request.deadline](const boost::system::error_code& error) {
    // An error means the timer was cancelled because the request ended first, so the record is
    // left alone.
    if (error) return;
    state->timed_out = true;
    // Whichever step is pending then completes with an error, and the coroutine resumes and
    // reports "timed out". Between exchanges both pointers are null and the flag alone does the
    // work.
    if (state->resolver) state->resolver->cancel();
    if (state->stream) {
      boost::system::error_code ignored;
      beast::get_lowest_layer(*state->stream).socket().close(ignored);
    }
  });
  // Ends the wait as soon as the request is over, instead of leaving the timer to run its full
  // time.
  struct Cancel {
    asio::steady_timer& timer;
    ~Cancel() { timer.cancel(); }
  } cancel{deadline};
  co_return co_await fetch(request, std::move(url));
}

}  // namespace vesk::engine
