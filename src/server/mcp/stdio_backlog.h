#pragma once
// What the MCP role holds of its client's traffic at once: the lines read but
// not yet taken up and the answers given but not yet written. The reading
// thread stops reading while the bytes held pass the limit, so a client that
// sends and never reads fills its own pipe, not this process's memory, and
// reading resumes as the answers drain.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace vesk::server {

// The bytes held before reading stops: a few hundred answers of the size of
// the tool list.
inline constexpr std::size_t stdio_backlog_limit = 4 * 1024 * 1024;
// The lines read but not taken up before reading stops: a short request
// can ask for a long answer, so lines count by number as well as by size.
inline constexpr std::size_t stdio_backlog_lines = 64;

class StdioBacklog : public std::enable_shared_from_this<StdioBacklog> {
 public:
  // Counts its bytes as held until it is dropped.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept;
    Share& operator=(Share&& other) noexcept;
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;
    ~Share();

   private:
    friend class StdioBacklog;
    Share(std::shared_ptr<StdioBacklog> owner, std::size_t bytes, std::size_t lines)
        : owner_(std::move(owner)), bytes_(bytes), lines_(lines) {}
    void release();

    std::shared_ptr<StdioBacklog> owner_;
    std::size_t bytes_ = 0;
    std::size_t lines_ = 0;
  };

  StdioBacklog(std::size_t limit = stdio_backlog_limit, std::size_t line_limit = stdio_backlog_lines);
  StdioBacklog(const StdioBacklog&) = delete;
  StdioBacklog& operator=(const StdioBacklog&) = delete;
  ~StdioBacklog();

  // `bytes` of an answer to write.
  Share hold(std::size_t bytes) { return hold(bytes, 0); }
  // One line read, of `bytes`.
  Share hold_line(std::size_t bytes) { return hold(bytes, 1); }
  // Blocks the calling thread while the bytes or the lines held pass their
  // limits; false once closed.
  bool wait_for_room();
  enum class Wait : unsigned char { Room, InputEnded, Closed };
  // As `wait_for_room`, but also ends when the other side of `input` has
  // hung up and the answers held pass the limit: a client that stops
  // reading and then closes its end ends the session, though nothing more
  // is read.
  Wait wait_for_room_or_hangup(int input);
  // Lets a waiting thread go for good.
  void close();

 private:
  Share hold(std::size_t bytes, std::size_t lines);
  void release(std::size_t bytes, std::size_t lines);

  std::mutex mutex_;
  std::condition_variable room_;
  std::size_t held_ = 0;
  std::size_t lines_held_ = 0;
  std::size_t answers_held_ = 0;  // the part of `held_` that is answers to write
  std::size_t limit_;
  std::size_t line_limit_;
  bool closed_ = false;
  // Signalled whenever room may have been made, for `wait_for_room_or_hangup`;
  // -1 when it could not be made, and then that wait is `wait_for_room`.
  int wake_fd_ = -1;
};

}  // namespace vesk::server
