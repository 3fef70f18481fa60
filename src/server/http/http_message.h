#pragma once
// The HTTP messages the router and its handlers pass around. Only the .cpp
// files of the HTTP server include this.

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace vesk::server {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// An answer with `status` and an empty body; Content-Length is written for
// every answer by the connection.
HttpResponse empty_response(boost::beast::http::status status);

// An answer with a plain-text body.
HttpResponse text_response(boost::beast::http::status status, std::string body);

}  // namespace vesk::server
