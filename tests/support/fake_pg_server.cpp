/*
 * Plays a PostgreSQL server that lets everyone in and answers SQL from the test's script. An
 * acceptor thread starts one thread per client, which takes the startup packet, sends the login
 * replies and then loops over messages, for both simple queries and the parse, bind, describe,
 * execute and sync sequence. Statements and bound values go into one list shared by all clients
 * under the mutex. Client descriptors stay open until the destructor has joined the threads, so it
 * can shut them down without hitting a reused number.
 */
#include "support/fake_pg_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace vesk::test {

namespace {

// These codes stand where a startup packet has its protocol version and ask for encryption first.
constexpr std::uint32_t ssl_request = 80877103;
constexpr std::uint32_t gss_request = 80877104;

// High byte first, the order PostgreSQL uses: 300 goes out as 00 00 01 2C.
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value >> 8));
  out.push_back(static_cast<char>(value & 0xff));
}

// The caller makes sure that four bytes exist from `at` on.
std::uint32_t get32(const std::string& in, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
  return value;
}

// The length counts itself but not the type byte, so `message('Z', "I")` is Z, 00 00 00 05, I.
std::string message(char type, const std::string& body) {
  std::string out(1, type);
  put32(out, static_cast<std::uint32_t>(body.size() + 4));
  return out + body;
}

// Moves `at` past the terminator, so calls in a row read consecutive fields: on "ab\0cd\0" the
// first gives "ab" and leaves `at` at 3. Without a terminator it takes the rest and leaves `at` at
// the end.
std::string cstring(const std::string& body, std::size_t& at) {
  const std::size_t end = body.find('\0', at);
  std::string text = body.substr(at, end == std::string::npos ? std::string::npos : end - at);
  at = end == std::string::npos ? body.size() : end + 1;
  return text;
}

std::string row_description(const std::vector<std::string>& columns) {
  std::string body;
  put16(body, static_cast<std::uint16_t>(columns.size()));
  for (const auto& name : columns) {
    body += name;
    body.push_back('\0');
    put32(body, 0);
    put16(body, 0);
    put32(body, 25);  // text
    // This size and the modifier after it are both -1, meaning variable length and no modifier.
    // The last field, 0, says that cells come as text.
    put16(body, 0xffff);
    put32(body, 0xffffffff);
    put16(body, 0);
  }
  return message('T', body);
}

std::string data_rows(const FakePgServer::Answer& answer) {
  std::string out;
  for (const auto& row : answer.rows) {
    std::string body;
    put16(body, static_cast<std::uint16_t>(row.size()));
    for (const auto& cell : row) {
      if (!cell) {
        // NULL is a length of -1 with no bytes after it, while an empty string has length 0.
        put32(body, 0xffffffff);
        continue;
      }
      put32(body, static_cast<std::uint32_t>(cell->size()));
      body += *cell;
    }
    out += message('D', body);
  }
  return out;
}

// The tag needs its own zero byte on the wire, which adding the character '\0' supplies.
std::string rows_and_tag(const FakePgServer::Answer& answer) { return data_rows(answer) + message('C', answer.tag + '\0'); }

// What an endless answer sends at most: far past what a client that stops
// one row past its bound lets into its socket buffers.
constexpr std::size_t endless_bytes = std::size_t{128} << 20;

}  // namespace

struct FakePgServer::Impl {
  int listener = -1;
  std::uint16_t port = 0;
  Script script;
  bool reports_version = true;
  std::thread acceptor;
  mutable std::mutex mutex;
  std::vector<std::thread> clients;
  std::vector<int> client_fds;
  std::vector<std::string> statements;
  std::atomic<bool> stopping{false};
  // Counts endless answers broken off before the bound, because a write failed or the server is
  // stopping; `endless_out` counts those that sent all of it.
  std::atomic<int> endless_cut{0};
  std::atomic<int> endless_out{0};
  mutable std::condition_variable endless_ended;

  void accept_clients() {
    while (!stopping) {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      // Held over both additions, so the descriptor and the thread are listed together.
      const std::lock_guard lock(mutex);
      client_fds.push_back(fd);
      clients.emplace_back([this, fd] { serve(fd); });
    }
  }

  bool read_exactly(int fd, std::string& out, std::size_t size) {
    out.assign(size, '\0');
    std::size_t got = 0;
    while (got < size) {
      const long n = ::recv(fd, out.data() + got, size - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool write_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const long n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void ended_endless(std::atomic<int>& count) {
    {
      // The counters are atomic, yet the lock is needed: without it the count could change between
      // a waiter's check and its sleep, and the notice would be missed.
      const std::lock_guard lock(mutex);
      ++count;
    }
    endless_ended.notify_all();
  }

  // The rows of `answer` over and over; false once the client went.
  bool write_endless(int fd, const Answer& answer) {
    std::string batch;
    const std::string rows = data_rows(answer);
    // Without any rows the batch below would never fill. The answer then ends the client's thread
    // and counts in neither counter.
    if (rows.empty()) return false;
    while (batch.size() < 64 * 1024) batch += rows;
    // Rows are sent in batches of at least 64 KiB to keep the number of calls low. A row with the
    // single cell "x" takes 12 bytes, so a batch holds 5462 of them, 65544 bytes.
    for (std::size_t sent = 0; sent < endless_bytes; sent += batch.size()) {
      // The write blocks while the client does not read, and fails once the client closes or the
      // destructor shuts the socket down.
      if (stopping || !write_all(fd, batch)) {
        ended_endless(endless_cut);
        return false;
      }
    }
    ended_endless(endless_out);
    return write_all(fd, message('C', answer.tag + '\0'));
  }

  void record(std::string statement) {
    const std::lock_guard lock(mutex);
    statements.push_back(std::move(statement));
  }

  // Adds to the newest statement in the shared list, whichever client recorded it.
  void append_to_last(const std::string& line) {
    const std::lock_guard lock(mutex);
    if (!statements.empty()) statements.back() += "\n" + line;
  }

  // The startup packet, after refusing TLS and GSS encryption; false when
  // the client went or only asked for a cancel.
  bool read_startup(int fd) {
    // A refused client may send its next request on the same connection, for instance GSS, then
    // TLS, then the real startup.
    for (;;) {
      std::string head;
      if (!read_exactly(fd, head, 4)) return false;
      const std::uint32_t length = get32(head, 0);
      // The length includes its own four bytes, so 8 is the least that still holds a code. The
      // upper bound is checked before the body is allocated.
      if (length < 8 || length > 10000) return false;
      std::string body;
      if (!read_exactly(fd, body, length - 4)) return false;
      const std::uint32_t code = get32(body, 0);
      if (code == ssl_request || code == gss_request) {
        // The refusal is one bare byte, without the type and length of other replies.
        write_all(fd, "N");
        continue;
      }
      return code == 196608;
    }
  }

  void serve(int fd) {
    if (!read_startup(fd)) return;
    // An authentication reply of four zero bytes means success, so no password is asked for.
    std::string login = message('R', std::string(4, '\0'));
    const std::pair<const char*, const char*> parameters[] = {
        {"server_version", "15.4"},           {"server_encoding", "UTF8"}, {"client_encoding", "UTF8"},
        {"standard_conforming_strings", "on"}, {"integer_datetimes", "on"}, {"DateStyle", "ISO, MDY"},
        {"TimeZone", "UTC"}};
    for (const auto& [name, value] : parameters) {
      if (!reports_version && std::string_view(name) == "server_version") continue;
      // Adding '\0' as a character keeps both terminators; inside a string literal they would be
      // cut off.
      login += message('S', std::string(name) + '\0' + value + '\0');
    }
    std::string key;
    put32(key, static_cast<std::uint32_t>(backend_pid));
    put32(key, 77);
    login += message('K', key) + message('Z', "I");
    write_all(fd, login);

    // Set by a parse and used by the describes and executes that follow. Statement and portal
    // names are ignored, so the latest parse on the connection decides.
    Answer current;
    bool silent = false;
    for (;;) {
      std::string head;
      if (!read_exactly(fd, head, 5)) return;
      const std::uint32_t length = get32(head, 1);
      if (length < 4) return;
      std::string body;
      if (!read_exactly(fd, body, length - 4)) return;
      const char type = head[0];
      // Tested before `silent`, so a client can still leave in order. A silent connection goes on
      // reading and dropping messages, which also lets it notice the client's end.
      if (type == 'X') return;
      if (silent) continue;
      std::size_t at = 0;
      switch (type) {
        case 'Q': {
          const std::string sql = cstring(body, at);
          record(sql);
          // Blank SQL has its own reply in the protocol and does not reach the script, though it
          // is recorded.
          if (sql.find_first_not_of(" \t\n;") == std::string::npos) {
            write_all(fd, message('I', "") + message('Z', "I"));
            break;
          }
          // Runs on this client's thread without the lock, so with several clients the script may
          // be called at the same time.
          current = script(sql);
          if (current.silent) {
            silent = true;
            break;
          }
          if (current.endless) {
            // The client's thread ends here if the client stopped reading early; otherwise the
            // closing tag has been sent and only the ready message is left.
            if (!write_all(fd, row_description(current.columns)) || !write_endless(fd, current)) return;
            write_all(fd, message('Z', "I"));
            break;
          }
          write_all(fd, (current.columns.empty() ? "" : row_description(current.columns)) + rows_and_tag(current) +
                            message('Z', "I"));
          break;
        }
        case 'P': {
          // Skips the statement name. The parameter types after the SQL are left unread.
          cstring(body, at);
          const std::string sql = cstring(body, at);
          record(sql);
          current = script(sql);
          if (current.silent) {
            silent = true;
            break;
          }
          write_all(fd, message('1', ""));
          break;
        }
        case 'B': {
          // Skips the portal and statement names to reach the parameter format codes.
          cstring(body, at);
          cstring(body, at);
          const std::size_t formats = (static_cast<unsigned char>(body[at]) << 8) | static_cast<unsigned char>(body[at + 1]);
          // Each format code takes two bytes, so one code moves `at` by 4, its count included. The
          // codes are not looked at: values are recorded as the bytes that came.
          at += 2 + 2 * formats;
          const std::size_t count = (static_cast<unsigned char>(body[at]) << 8) | static_cast<unsigned char>(body[at + 1]);
          at += 2;
          for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t size = get32(body, at);
            at += 4;
            // A NULL has no bytes to skip. It is recorded as the word NULL, just like a text value
            // of that spelling.
            if (size == 0xffffffff) {
              append_to_last("NULL");
              continue;
            }
            // "select $1" bound to 7 thus becomes "select $1", a line break and "7" in the list.
            append_to_last(body.substr(at, size));
            at += size;
          }
          write_all(fd, message('2', ""));
          break;
        }
        case 'D':
          // Describing a statement, unlike a portal, calls for a parameter list before the
          // columns; the two zero bytes are a count of 0.
          if (body[0] == 'S') write_all(fd, message('t', std::string(2, '\0')));
          write_all(fd, current.columns.empty() ? message('n', "") : row_description(current.columns));
          break;
        case 'E':
          if (current.endless) {
            if (!write_endless(fd, current)) return;
            break;
          }
          // Sends no column description, since that comes from a describe, and ignores any row
          // limit the client asked for.
          write_all(fd, rows_and_tag(current));
          break;
        case 'S':
          // In the extended sequence the ready message comes only here, so a client may send
          // several steps before one sync.
          write_all(fd, message('Z', "I"));
          break;
        default:
          break;
      }
    }
  }
};

FakePgServer::FakePgServer(Script script, bool reports_version) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  impl_->reports_version = reports_version;
  impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(impl_->listener, 16) != 0 ||
      ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("fake PostgreSQL server: listen");
  }
  impl_->port = ntohs(address.sin_port);
  // Started once the listener and the script are ready, as a client may connect straight away.
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_clients(); });
}

// The acceptor is joined first so that the lists stop growing. Shutting the client sockets down
// then wakes threads blocked in a read or a write, with the lock released before they are joined
// because they may need it to record.
FakePgServer::~FakePgServer() {
  impl_->stopping = true;
  ::shutdown(impl_->listener, SHUT_RDWR);
  impl_->acceptor.join();
  {
    const std::lock_guard lock(impl_->mutex);
    for (const int fd : impl_->client_fds) ::shutdown(fd, SHUT_RDWR);
  }
  // No client is added once the acceptor has ended.
  for (auto& client : impl_->clients) client.join();
  for (const int fd : impl_->client_fds) ::close(fd);
  ::close(impl_->listener);
}

std::uint16_t FakePgServer::port() const { return impl_->port; }

int FakePgServer::endless_cut_by_client() const { return impl_->endless_cut; }

int FakePgServer::endless_ran_out() const { return impl_->endless_out; }

// Waits for at most one minute and returns false when that runs out. The counters are not reset,
// so once one endless answer has ended, later calls return true at once.
bool FakePgServer::wait_endless_end() const {
  std::unique_lock lock(impl_->mutex);
  return impl_->endless_ended.wait_for(lock, std::chrono::minutes(1),
                                       [&] { return impl_->endless_cut + impl_->endless_out > 0; });
}

// Returns a copy made under the lock, so the test can look at it while clients go on.
std::vector<std::string> FakePgServer::statements() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->statements;
}

}  // namespace vesk::test
