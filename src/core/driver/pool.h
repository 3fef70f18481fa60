#pragma once
// One connection pool for every engine: at most a few connections, opened on
// demand, handed to waiters in the order they came, idle ones tested before
// use and closed when idle or old, and an after-connect hook whose failure
// closes the new connection and fails the acquire that opened it.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/async/async.h"
#include "core/driver/db_result.h"

namespace vesk::base {
class SemaphorePermit;
}

namespace vesk::core {

struct PoolSettings {
  std::size_t max_connections = 4;
  std::chrono::steady_clock::duration obtain_limit = std::chrono::seconds(30);
  std::chrono::steady_clock::duration idle_limit = std::chrono::seconds(600);
  std::chrono::steady_clock::duration lifetime = std::chrono::seconds(1800);
  std::chrono::steady_clock::duration close_limit = std::chrono::seconds(5);
  // How long the test of an idle connection may take before the connection
  // counts as dead: after a silent network drop it would never answer.
  std::chrono::steady_clock::duration test_limit = std::chrono::seconds(2);
  // A connection given back less than this long ago is tested by looking at
  // its socket instead of by a round trip, when its kind can be: a grid
  // that pages or a catalog read in several steps takes the same connection
  // again within milliseconds, and a round trip each time would add one
  // more wait on the server to every step. A server that ended the session
  // meanwhile shows on the socket. A network that went silent within this
  // time is met by the statement's own wait instead, as it would be if it
  // went silent just after a round trip.
  std::chrono::steady_clock::duration recent_use = std::chrono::milliseconds(500);
};

// The server's session ids of a pool's open connections, idle or in use:
// each is in the list for exactly as long as its connection is the pool's,
// because the mark that holds it lives and dies with the pool's member.
class PoolSessionIds {
 public:
  class Mark {
   public:
    Mark(std::shared_ptr<PoolSessionIds> ids, std::string id) : ids_(std::move(ids)), id_(std::move(id)) {}
    Mark(Mark&&) noexcept = default;
    Mark& operator=(Mark&&) noexcept = default;
    ~Mark() {
      if (ids_) ids_->remove(id_);
    }

   private:
    std::shared_ptr<PoolSessionIds> ids_;
    std::string id_;
  };

  static Mark add(const std::shared_ptr<PoolSessionIds>& ids, std::string id) {
    {
      std::lock_guard lock(ids->mutex_);
      ids->ids_.insert(id);
    }
    return Mark(ids, std::move(id));
  }
  std::vector<std::string> ids() const {
    std::lock_guard lock(mutex_);
    return {ids_.begin(), ids_.end()};
  }

 private:
  void remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (const auto found = ids_.find(id); found != ids_.end()) ids_.erase(found);
  }
  mutable std::mutex mutex_;
  std::multiset<std::string> ids_;
};

// The session id the server knows a connection by, for kinds that have one.
template <class C>
std::optional<std::string> server_session_id(const C& connection) {
  if constexpr (requires { connection.connection_id(); }) {
    return std::to_string(connection.connection_id());
  } else if constexpr (requires { connection.backend_pid(); }) {
    const auto pid = connection.backend_pid();
    if (pid > 0) return std::to_string(pid);
    return std::nullopt;
  } else {
    return std::nullopt;
  }
}

// A connection as the pool sees it.
class PoolMember {
 public:
  virtual ~PoolMember() = default;
  // Proves an idle connection still answers, before it is handed out.
  virtual base::Async<bool> test() = 0;
  // Nothing came from the server since the connection went idle, not even
  // the end of the stream; false for kinds that cannot tell without `test`.
  virtual bool quiet() const { return false; }
  // Nothing interrupted, nothing left unread: fit to go back to the pool.
  virtual bool reusable() const = 0;
  // Undoes what a holder may have set that the next holder must not inherit.
  virtual void before_return() {}
  virtual void close() = 0;
};

class PoolCore;

namespace pool_detail {

// One taking of a pooled connection. Dropping it gives the connection back
// (or closes it) and frees its place for the next waiter.
struct Lease {
  Lease();
  Lease(std::unique_ptr<PoolMember> member, std::unique_ptr<base::SemaphorePermit> permit,
        std::shared_ptr<PoolCore> core);
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) noexcept;
  ~Lease();

  // Takes the connection out of the pool for good; its place is freed.
  std::unique_ptr<PoolMember> detach();
  // Frees the connection's place while it is held; see `PooledConnection`.
  void leave_place();
  void release();

  std::unique_ptr<PoolMember> member;
  std::unique_ptr<base::SemaphorePermit> permit;
  std::shared_ptr<PoolCore> core;
  bool close_instead = false;
  bool placeless = false;
  std::chrono::steady_clock::time_point created;
};

}  // namespace pool_detail

// The engine-neutral pool. Engines use it through `Pool<C>`.
class PoolCore : public std::enable_shared_from_this<PoolCore> {
 public:
  // Opens one connection and runs the after-connect hook on it.
  using Opener = std::function<base::Async<DbResult<std::unique_ptr<PoolMember>>>()>;

  // Starts the pool's upkeep task (closing idle and old connections) on
  // `executor`; it ends with the pool.
  static std::shared_ptr<PoolCore> create(const boost::asio::any_io_executor& executor, PoolSettings settings,
                                          Opener opener);
  ~PoolCore();

  // A connection within the obtain limit, or the pool's error: closed (at
  // once), timed out, or the failure to open a new connection.
  base::Async<DbResult<pool_detail::Lease>> acquire();
  // Refuses later acquires and wakes every waiter, closes the idle
  // connections and waits (up to the close limit) for the others to come
  // back; those still out are closed when they do.
  base::Async<void> close();

  bool is_closed() const;
  std::size_t size() const;  // open connections, idle or in use
  std::size_t idle() const;

  // Closes idle connections past the idle limit or their lifetime.
  void reap();

 private:
  friend struct pool_detail::Lease;
  struct State;
  struct PlaceGuard;
  PoolCore(PoolSettings settings, Opener opener);
  base::Async<DbResult<pool_detail::Lease>> take();
  void give_back(std::unique_ptr<PoolMember> member, std::chrono::steady_clock::time_point created, bool close);
  void take_back(std::unique_ptr<PoolMember> member, std::chrono::steady_clock::time_point created, bool close);
  void forget_one();
  std::unique_ptr<State> state_;
};

// A pooled connection of type C, back to the pool when dropped.
template <class C>
class PooledConnection {
 public:
  PooledConnection() = default;
  explicit PooledConnection(pool_detail::Lease lease) : lease_(std::move(lease)) {}

  C& operator*() const { return connection(); }
  C* operator->() const { return &connection(); }
  explicit operator bool() const { return lease_.member != nullptr; }

  // Closed instead of returned when released.
  void close_on_release() { lease_.close_instead = true; }
  // Frees the connection's place for as long as it is held, so a long holder
  // (an export) does not keep other work waiting: the pool may open another
  // meanwhile. Dropped, it goes back only if the pool has room for it again
  // and it is fit to; otherwise it is closed.
  void leave_place() { lease_.leave_place(); }
  // Leaves the pool: the caller owns the connection, and the pool may open
  // another in its place.
  C detach() && {
    auto member = lease_.detach();
    return std::move(static_cast<Member&>(*member).connection);
  }

  // How the pool holds a C: the connection and what the pool asks of it.
  struct Member final : PoolMember {
    explicit Member(C c) : connection(std::move(c)) {}
    base::Async<bool> test() override {
      auto pinged = co_await connection.ping();
      co_return pinged.has_value();
    }
    bool quiet() const override {
      if constexpr (requires(const C& c) { c.quiet(); }) {
        return connection.quiet();
      } else {
        return false;
      }
    }
    bool reusable() const override { return connection.reusable(); }
    void before_return() override {
      if constexpr (requires(C& c) { c.stop_watching_interrupt(); }) connection.stop_watching_interrupt();
      if constexpr (requires(C& c) { c.lift_wait_limit(); }) connection.lift_wait_limit();
    }
    void close() override { connection.close(); }
    C connection;
    // Taken out of the session list when the pool lets go of the member:
    // closed, dropped, or detached for a holder of its own.
    std::optional<PoolSessionIds::Mark> session_mark;
  };

 private:
  C& connection() const { return static_cast<Member&>(*lease_.member).connection; }
  pool_detail::Lease lease_;
};

// A pool of connections of type C. `connect` opens one; `after_connect`, when
// given, prepares each new connection once before its first use.
template <class C>
class Pool {
 public:
  using Connect = std::function<base::Async<DbResult<C>>()>;
  using AfterConnect = std::function<base::Async<DbResult<void>>(C&)>;

  static std::shared_ptr<Pool> create(const boost::asio::any_io_executor& executor, PoolSettings settings,
                                      Connect connect, AfterConnect after_connect = {}) {
    auto session_ids = std::make_shared<PoolSessionIds>();
    auto opener = [connect = std::move(connect), after_connect = std::move(after_connect),
                   session_ids]() -> base::Async<DbResult<std::unique_ptr<PoolMember>>> {
      auto opened = co_await connect();
      if (!opened) co_return db_fail(std::move(opened.error()));
      auto member = std::make_unique<typename PooledConnection<C>::Member>(std::move(*opened));
      if (auto id = server_session_id(member->connection)) {
        member->session_mark.emplace(PoolSessionIds::add(session_ids, std::move(*id)));
      }
      if (after_connect) {
        // A connection whose preparation failed is never handed out: it is
        // closed here and the acquire that opened it fails with the error.
        if (auto prepared = co_await after_connect(member->connection); !prepared) {
          member->close();
          co_return db_fail(std::move(prepared.error()));
        }
      }
      co_return std::unique_ptr<PoolMember>(std::move(member));
    };
    return std::shared_ptr<Pool>(
        new Pool(PoolCore::create(executor, settings, std::move(opener)), std::move(session_ids)));
  }

  base::Async<DbResult<PooledConnection<C>>> acquire() {
    auto lease = co_await core_->acquire();
    if (!lease) co_return db_fail(std::move(lease.error()));
    co_return PooledConnection<C>(std::move(*lease));
  }
  base::Async<void> close() { return core_->close(); }
  bool is_closed() const { return core_->is_closed(); }
  std::size_t size() const { return core_->size(); }
  std::size_t idle() const { return core_->idle(); }
  void reap() { core_->reap(); }
  // The server's ids of the sessions the pool holds now, idle or in use.
  std::vector<std::string> session_ids() const { return session_ids_->ids(); }

 private:
  Pool(std::shared_ptr<PoolCore> core, std::shared_ptr<PoolSessionIds> session_ids)
      : core_(std::move(core)), session_ids_(std::move(session_ids)) {}
  std::shared_ptr<PoolCore> core_;
  std::shared_ptr<PoolSessionIds> session_ids_;
};

}  // namespace vesk::core
