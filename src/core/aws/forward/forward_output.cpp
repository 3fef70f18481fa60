#include "core/aws/forward/forward_output.h"

// GCC 12 reports the frames of Asio coroutines as freed by a mismatched
// operator delete; they are allocated and freed by the same frame allocator.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <array>

#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/text/utf8.h"
#include "base/text/white_space.h"

namespace vesk::core {

namespace {

namespace asio = boost::asio;

constexpr std::string_view kSessionLinePrefix = "Starting session with SessionId:";
constexpr std::size_t kLineBufferBytes = 8192;
constexpr std::size_t kErrorChunkBytes = 1024;

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Ends the reader at a read error, and unwinds it when its task is aborted.
bool stream_ended(const boost::system::error_code& ec) {
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  return static_cast<bool>(ec);
}

// False when the line is not UTF-8, which ends the reader.
bool take_line(std::string_view line, ForwardOutput& output) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!base::is_valid_utf8(line)) return false;
  if (auto id = session_id_of_line(line)) {
    std::lock_guard lock(output.mutex);
    output.session_id = std::move(*id);
  }
  return true;
}

}  // namespace

void append_forward_error_output(std::string& output, std::string_view chunk) {
  output += base::to_valid_utf8(chunk);
  if (output.size() <= kForwardErrorTailBytes) return;
  std::size_t cut = output.size() - kForwardErrorTailBytes;
  while (cut < output.size() && is_continuation_byte(output[cut])) ++cut;
  output.erase(0, cut);
}

std::optional<std::optional<std::string>> session_id_of_line(std::string_view line) {
  line = base::trim_white_space(line);
  if (!line.starts_with(kSessionLinePrefix)) return std::nullopt;
  const auto id = base::trim_white_space(line.substr(kSessionLinePrefix.size()));
  // An id is one printable word: a tab or a control byte would split or
  // break the line the own sessions file keeps it on, and AWS ids have none.
  const auto printable = [](char c) { return c > ' ' && c < '\x7f'; };
  if (id.empty() || !std::ranges::all_of(id, printable)) return std::optional<std::string>();
  return std::optional<std::string>(std::string(id));
}

base::Async<void> read_forward_stdout(base::UniqueFd stream, std::shared_ptr<ForwardOutput> output) {
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, stream.release());
  std::array<char, kLineBufferBytes> buffer;
  // The line so far. A session line is short; a longer line is kept only up
  // to the buffer's size, so a tool that never ends its line cannot make the
  // reader grow without limit, and such a line is never taken for an id.
  std::string line;
  bool overlong = false;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await in.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    std::string_view chunk(buffer.data(), n);
    while (!chunk.empty()) {
      const auto newline = chunk.find('\n');
      const auto part = chunk.substr(0, newline);
      if (line.size() + part.size() > kLineBufferBytes) {
        overlong = true;
      } else {
        line.append(part);
      }
      if (newline == std::string_view::npos) break;
      chunk.remove_prefix(newline + 1);
      if (!overlong && !take_line(line, *output)) co_return;
      line.clear();
      overlong = false;
    }
    if (stream_ended(ec)) break;
  }
  // The last line may end without a newline.
  if (!line.empty() && !overlong) take_line(line, *output);
}

base::Async<void> read_forward_stderr(base::UniqueFd stream, std::shared_ptr<ForwardOutput> output) {
  asio::posix::stream_descriptor in(co_await asio::this_coro::executor, stream.release());
  std::array<char, kErrorChunkBytes> buffer;
  for (;;) {
    boost::system::error_code ec;
    const std::size_t n = co_await in.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    if (n > 0) {
      std::lock_guard lock(output->mutex);
      append_forward_error_output(output->output, std::string_view(buffer.data(), n));
    }
    if (stream_ended(ec)) co_return;
  }
}

std::string copy_error_output(const std::shared_ptr<ForwardOutput>& output) {
  if (!output) return {};
  std::lock_guard lock(output->mutex);
  return output->output;
}

std::optional<std::string> copy_session_id(const std::shared_ptr<ForwardOutput>& output) {
  if (!output) return std::nullopt;
  std::lock_guard lock(output->mutex);
  return output->session_id;
}

}  // namespace vesk::core
