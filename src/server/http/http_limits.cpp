/*
 * Fills the server's limits from the process it runs in: the connection cap follows the soft
 * descriptor limit, and under VESK_E2E two variables can replace the waiting times. A value that
 * cannot be read leaves the default in HttpLimits.
 */
#include "server/http/http_limits.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace vesk::server {

namespace {

std::optional<std::chrono::milliseconds> test_time(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  std::int64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  // The whole text must be a positive number: "500" is taken, while "500ms", "0" and an
  // overflowing value count as not set.
  if (ec != std::errc() || end != text.data() + text.size() || ms <= 0) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

std::size_t connection_cap(std::size_t descriptor_limit) {
  // A limit of 1024 reserves 256 and leaves 768; 256 reserves 64 and leaves 192; 100 is too small
  // for the reserve of 64 and gives 50. The result is at least 1, even for a limit of 0.
  const std::size_t reserve = std::clamp<std::size_t>(descriptor_limit / 4, 64, 256);
  return descriptor_limit > 2 * reserve ? descriptor_limit - reserve : std::max<std::size_t>(descriptor_limit / 2, 1);
}

HttpLimits http_limits_for_process() {
  HttpLimits limits;
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) == 0) {
    // No limit at all still meets the kernel's own ceiling on open files.
    const rlim_t limit = descriptors.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : descriptors.rlim_cur;
    limits.max_connections = connection_cap(static_cast<std::size_t>(limit));
  }
  const char* e2e = std::getenv("VESK_E2E");
  if (e2e != nullptr && std::string_view(e2e) == "1") {
    if (auto t = test_time("VESK_HTTP_REQUEST_TIME_MS")) limits.request_time = *t;
    if (auto t = test_time("VESK_SOCKET_SILENCE_MS")) limits.socket_silence = *t;
  }
  return limits;
}

}  // namespace vesk::server
