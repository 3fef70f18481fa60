/*
 * Builds the plain answers that routes share, marked as HTTP/1.1 (Beast's version 11); neither
 * function sets a Content-Length.
 */
#include "server/http/http_message.h"

namespace vesk::server {

namespace http = boost::beast::http;

HttpResponse empty_response(http::status status) { return HttpResponse(status, 11); }

HttpResponse text_response(http::status status, std::string body) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  return response;
}

}  // namespace vesk::server
