/*
 * Turns a request for a front-end file into the answer to send. serve_static_file turns away
 * methods other than GET and HEAD, copies the Range header, and looks the file up on the blocking
 * pool. file_response then picks the status, the headers and the span of the open file to stream.
 * Each way out of serve_static_file passes its response through content_security_policy, so
 * refusals carry that header too.
 */
#include "server/http/static_handler.h"

#include <algorithm>
#include <optional>

#include "base/runtime/run_blocking.h"

#include "server/http/byte_range.h"
#include "server/http/media_type.h"
#include "server/http/static_files.h"

namespace vesk::server {

namespace {

namespace http = boost::beast::http;

bool visible_ascii_or_tab(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

FileAnswer file_response(StaticFile file, std::optional<std::string_view> range_header) {
  const ByteRange range = resolve_byte_range(range_header, file.size);
  http::status status = http::status::ok;
  std::uint64_t length = file.size;
  if (range.kind == ByteRange::Kind::Partial) {
    status = http::status::partial_content;
    // Both ends of a range are inclusive, hence the added one: bytes 0 to 99 of a 1000-byte file
    // give a length of 100 and the header "bytes 0-99/1000".
    length = range.end - range.start + 1;
  } else if (range.kind == ByteRange::Kind::Unsatisfiable) {
    status = http::status::range_not_satisfiable;
    length = 0;
  }
  HttpResponse response(status, 11);
  response.set(http::field::content_type, media_type_for(file.name));
  response.set(http::field::cache_control,
               file.name.starts_with("assets/") ? "public, max-age=31536000, immutable" : "no-cache");
  response.set("X-Content-Type-Options", "nosniff");
  response.set(http::field::accept_ranges, "bytes");
  response.set(http::field::content_length, std::to_string(length));
  if (range.kind == ByteRange::Kind::Partial) {
    response.set(http::field::content_range, "bytes " + std::to_string(range.start) + "-" + std::to_string(range.end) +
                                                 "/" + std::to_string(file.size));
  } else if (range.kind == ByteRange::Kind::Unsatisfiable) {
    response.set(http::field::content_range, "bytes */" + std::to_string(file.size));
  }
  FileAnswer answer{std::move(response), std::nullopt};
  // A HEAD lookup brings no open file, so its answer keeps the length in the headers but has no
  // body. An empty file gets no body either.
  if (file.file && range.kind != ByteRange::Kind::Unsatisfiable && length > 0) {
    const std::uint64_t start = range.kind == ByteRange::Kind::Partial ? range.start : 0;
    answer.body = FileSpan{std::move(*file.file), start, length};
  }
  return answer;
}

}  // namespace

HttpResponse content_security_policy(HttpResponse response) {
  response.set("Content-Security-Policy", content_security_policy_value);
  return response;
}

base::Async<FileAnswer> serve_static_file(std::shared_ptr<const std::filesystem::path> folder,
                                          const HttpRequest& request, std::string path) {
  const http::verb method = request.method();
  if (method != http::verb::get && method != http::verb::head) {
    co_return FileAnswer{content_security_policy(empty_response(http::status::method_not_allowed)), std::nullopt};
  }
  std::optional<std::string> range_header;
  if (const auto found = request.find(http::field::range); found != request.end()) {
    // A value with other characters counts as no Range header at all; the request itself is not
    // refused.
    if (visible_ascii_or_tab(found->value())) range_header = std::string(found->value());
  }
  const bool head = method == http::verb::head;
  std::optional<StaticFile> file;
  try {
    // The lambda owns the path and a share of the folder, because it runs away from this
    // coroutine.
    auto lookup = [folder, path = std::move(path), head] { return lookup_static_file(path, *folder, head); };
    file = co_await base::run_blocking(std::move(lookup));
  } catch (const std::exception&) {
    // A lookup that failed is a file that cannot be served.
  }
  if (!file) co_return FileAnswer{content_security_policy(empty_response(http::status::not_found)), std::nullopt};
  FileAnswer answer = file_response(std::move(*file), range_header);
  answer.response = content_security_policy(std::move(answer.response));
  co_return answer;
}

}  // namespace vesk::server
