#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/async.h"
#include "core/driver/db_result.h"
#include "core/driver/pg_connect_options.h"
#include "core/driver/pg_result.h"

struct pg_conn;

namespace vesk::core {

// One item of a streamed answer.
enum class PgItemKind : std::uint8_t {
  Row,         // `result` holds one row (row 0) and its description
  CommandEnd,  // one command of the text finished: `result` has its tag and, for a read, its description
               // (and all its rows when they came whole)
  End,         // the whole answer has been read; `result` is empty
};

enum class PgRowDelivery : std::uint8_t { OneAtATime, Whole };

// One statement of a pipeline, with its text parameters ($1, $2 ...; none
// for NULL).
struct PgPipelinedStatement {
  std::string sql;
  std::vector<std::optional<std::string>> params;
};

struct PgItem {
  PgItemKind kind = PgItemKind::End;
  PgResult result;
};

// One PostgreSQL connection on libpq's non-blocking interface, driven by the
// runtime's waits on its socket. Used by one task at a time.
//
// A statement is sent, then its answer is read item by item with `next`,
// rows one at a time. An answer left unread is read and dropped before the
// next command goes out, so stopping early is allowed. A call whose task was
// dropped half-way leaves the connection unusable: it is not known what the
// server is still doing for it.
class PgConnection {
 public:
  // Opens a connection. Nothing bounds the time it takes; callers race it
  // against their own deadline, and dropping it closes the half-open socket.
  static base::Async<DbResult<PgConnection>> connect(PgConnectOptions options);

  PgConnection(PgConnection&&) noexcept;
  PgConnection& operator=(PgConnection&&) noexcept;
  ~PgConnection();

  // Sends one text with the simple query protocol; it may hold several
  // commands, whose answers follow one another.
  base::Async<DbResult<void>> send_query(std::string sql);
  // Sends one statement with text parameters ($1, $2 ...; none for NULL).
  // Rows come one at a time by default, so a caller can stop reading after
  // as many as it keeps; `PgRowDelivery::Whole` has them come as one result
  // at the command's end, for a caller that keeps every row anyway: libpq
  // then builds one result instead of one a row.
  base::Async<DbResult<void>> send_query_params(std::string sql, std::vector<std::optional<std::string>> params,
                                                PgRowDelivery delivery = PgRowDelivery::OneAtATime);
  // Sends `first`, a statement without parameters, then `sql` with its text
  // parameters, as one pipeline that ends with a sync: one round trip for
  // both. The server answers `first` before it starts on `sql`. Both answers
  // are read with `next`: `first`'s, then `sql`'s, each with its rows one
  // at a time, then End. A failed `first` skips `sql`, and `next` gives
  // `first`'s error.
  base::Async<DbResult<void>> send_query_params_after(std::string first, std::string sql,
                                                      std::vector<std::optional<std::string>> params);
  // Sends `statements` as one pipeline that ends with a sync: one round trip
  // for all of them, which the server runs in turn as one implicit
  // transaction (a SET among them holds once the last has run). Their
  // answers are read with `next`: each statement's rows one at a time, then
  // its CommandEnd, then End after the last. A failed statement skips those
  // after it, and `next` gives its error.
  base::Async<DbResult<void>> send_pipeline(std::vector<PgPipelinedStatement> statements);
  // The next item of the answer. A failed command ends the answer: the rest
  // is read and dropped and the error returned, after which `next` gives End.
  base::Async<DbResult<PgItem>> next();
  // The next item when it is a row libpq has already read, without waiting
  // or leaving the thread; nothing otherwise, and `next` then gives what
  // follows. A result of ten thousand rows costs ten thousand resumed
  // tasks through `next` alone.
  std::optional<PgItem> buffered_row();
  // Reads and drops what is left of the answer.
  base::Async<DbResult<void>> discard_rest();

  // Sends one statement into a pipeline (entered first when needed) with the
  // extended protocol, and asks the server to flush its answers: it goes
  // out ahead of the answers to the statements before it. The answers are
  // read in order with `pipeline_result`. After a failed statement the
  // server skips the rest of the pipeline. Any other call ends the pipeline
  // first, reading and dropping what is left of it. `sql` holds one
  // statement; the caller keeps it alive until the call returns.
  base::Async<DbResult<void>> pipeline_send(const std::string& sql);
  // The same with text parameters ($1, $2 ...; none for NULL), which the
  // caller also keeps alive until the call returns.
  base::Async<DbResult<void>> pipeline_send(const std::string& sql,
                                            const std::vector<std::optional<std::string>>& params);
  // The answer to the oldest pipelined statement not read yet: the rows it
  // changed, or its error. Only for a statement that was sent.
  base::Async<DbResult<std::uint64_t>> pipeline_result();
  // Ends the pipelined statements with their sync now, so that its answer
  // comes right behind theirs and the next command leaves the pipeline
  // without a round trip of its own. A transaction they opened with BEGIN
  // stays open. No statement may be pipelined after it.
  base::Async<DbResult<void>> pipeline_sync();
  // Reads and drops what is left of the pipeline up to its sync (sent now
  // when it was not) and leaves it. Once every answer was read and the sync
  // was sent, its answer is already on its way: no round trip.
  base::Async<DbResult<void>> leave_pipeline();

  // Starts one `COPY ... TO STDOUT` statement, for reading bulk rows; the
  // answers to every other call keep refusing a copy. With `leading`, a
  // statement without rows (a SET LOCAL) goes ahead of the copy in one
  // simple-query text, in the same round trip and the same implicit
  // transaction, so `sql` must then be the app's own text: the simple query
  // protocol would run any further statement in it.
  base::Async<DbResult<void>> start_copy_out(std::string sql, std::optional<std::string> leading = std::nullopt);
  // Hands each row of the running copy to `take` (its text-format line,
  // line end included), waiting for the socket only while libpq holds none.
  // Gives true once `take` answered false (more rows may follow), false
  // once the copy and its command have ended.
  base::Async<DbResult<bool>> read_copy_rows(const std::function<bool(std::string_view)>& take);

  // Runs a text and drops its rows: the rows affected by all its commands.
  base::Async<DbResult<std::uint64_t>> execute(std::string sql);
  // Parses and describes one statement without running it: the result's
  // columns and parameter count. A text of several commands is refused by
  // the server.
  base::Async<DbResult<PgResult>> describe(std::string sql);
  // The same, with `after` sent behind it in the same pipeline: one round
  // trip for all. The server runs `after` only once the statement parsed.
  // The description comes from `read_description`, then each of `after`'s
  // answers with `next` as `send_pipeline` gives them.
  base::Async<DbResult<void>> send_describe(std::string sql, std::vector<PgPipelinedStatement> after);
  base::Async<DbResult<PgResult>> read_description();
  // A round trip that proves the connection still answers.
  base::Async<DbResult<void>> ping();

  // From now on, every wait for the server (for its answer, or for room to
  // send) lasts at most `limit`; past it the connection is abandoned and the
  // call fails as timed out. Lifted when the connection goes back to its pool.
  void limit_waits(std::chrono::steady_clock::duration limit);
  void lift_wait_limit();
  // A wait passed the limit: the server may still be running what was sent.
  bool wait_limit_passed() const;

  // Ends the session in the protocol's orderly way and closes the socket.
  void close();
  // Marks the connection unusable without touching the socket; its holder
  // closes it.
  void abandon();

  // Open, not abandoned, no call interrupted and nothing left unread.
  bool reusable() const;
  // Reusable and out of any pipeline: every answer sent for has ended, so
  // libpq's transaction status is what the server said at the last one.
  bool settled() const;
  // Fit for use and nothing came from the server since the last answer, not
  // even the end of the stream: asked of the socket, without a round trip.
  bool quiet() const;
  // The server ended the connection while no answer was awaited (the end
  // of the stream, a reset, or its farewell and then the end): a command
  // sent now would not reach it. Reads what came, without a round trip.
  bool closed_while_idle();
  bool answer_pending() const;
  int backend_pid() const;
  bool tls_in_use() const;
  pg_conn* native() const;

 private:
  struct State;
  explicit PgConnection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vesk::core
