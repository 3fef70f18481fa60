#pragma once
// The HTTP messages the router and its handlers pass around. Only the .cpp
// files of the HTTP server include this.

#include <cstdint>
#include <optional>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/fs/unique_fd.h"

namespace vesk::server {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Bytes of an open file sent after an answer's header as its body; the
// header's Content-Length already says how many.
struct FileSpan {
  base::UniqueFd file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// An answer whose body is either in the message or, for a file, a span
// sent piece by piece.
struct FileAnswer {
  HttpResponse response;
  std::optional<FileSpan> body;
};

// An answer with `status` and an empty body; Content-Length is written for
// every answer by the connection.
HttpResponse empty_response(boost::beast::http::status status);

// An answer with a plain-text body.
HttpResponse text_response(boost::beast::http::status status, std::string body);

}  // namespace vesk::server
