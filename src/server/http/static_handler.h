#pragma once
// The router's fallback when a web folder is served: one file (or the page)
// per request, single byte ranges, and the same Content-Security-Policy on
// every answer.

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/async/async.h"
#include "server/http/http_message.h"

namespace vesk::server {

inline constexpr std::string_view content_security_policy_value =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self' ws://127.0.0.1:* ws://localhost:*; object-src 'none'; "
    "base-uri 'none'; frame-src 'none'; frame-ancestors 'none'; form-action 'none'";

// Sets the Content-Security-Policy header, replacing any earlier value.
HttpResponse content_security_policy(HttpResponse response);

// `path` is the request URI's path, still percent-encoded.
base::Async<FileAnswer> serve_static_file(std::shared_ptr<const std::filesystem::path> folder,
                                            const HttpRequest& request, std::string path);

}  // namespace vesk::server
