#pragma once  // Notes on this area: docs/engine/sessions.md

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/bridge/core_request.h"
#include "core/catalog/engine_records.h"
#include "core/error/vesk_error.h"

namespace vesk::engine {

// Where one saved connection (or open database) stands. The front end calls
// the five "idle", "connecting", "connected", "failed" and "lost".
struct ConnectionState {
  struct Closed {
    friend bool operator==(const Closed&, const Closed&) = default;
  };
  struct Connecting {
    friend bool operator==(const Connecting&, const Connecting&) = default;
  };
  // The core connection in use and what the core said when it opened it.
  struct Open {
    std::uint64_t handle = 0;
    core::OpenFacts facts;
    std::vector<core::TableEntry> listing;
    friend bool operator==(const Open&, const Open&) = default;
  };
  // The error that ended the last connect.
  struct Failed {
    core::VeskError error;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // The error with which the open connection was found broken.
  struct Lost {
    core::VeskError error;
    friend bool operator==(const Lost&, const Lost&) = default;
  };

  std::variant<Closed, Connecting, Open, Failed, Lost> value;

  bool is_closed() const { return std::holds_alternative<Closed>(value); }
  bool is_connecting() const { return std::holds_alternative<Connecting>(value); }
  const Open* if_open() const { return std::get_if<Open>(&value); }

  friend bool operator==(const ConnectionState&, const ConnectionState&) = default;
};

// One published change of the registry's state table.
struct ConnectionStateChange {
  std::string connection_id;
  ConnectionState state;
  std::uint64_t event = 0;
};

// A connection's state with the number of the latest change published for
// it, read together so the pair always matches.
struct ConnectionStateView {
  std::uint64_t event = 0;
  ConnectionState state;
};

}  // namespace vesk::engine
