#pragma once
// The owner's saved tunnels: one row of the state database, shared by the UI
// server, the `tunnel` command and the tunnel service, each on its own
// connection. Every change is a load, a change in memory and a write that
// succeeds only when the row's revision is still the one loaded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/vesk_error.h"
#include "engine/store/store_error.h"

namespace vesk::engine {
class Store;
}

namespace vesk::server {

// What one tunnel connects to.
struct TunnelConfig {
  std::string provider;
  std::string name;
  std::string profile;
  std::string region;
  std::string target;
  std::string host;
  std::uint16_t remote_port = 0;
  std::uint16_t local_port = 0;

  friend bool operator==(const TunnelConfig&, const TunnelConfig&) = default;
};

struct SavedTunnel {
  std::string id;
  TunnelConfig config;
  bool wanted = false;

  friend bool operator==(const SavedTunnel&, const SavedTunnel&) = default;
};

struct TunnelCatalog {
  std::int64_t revision = 0;  // 0 until the first write
  std::vector<SavedTunnel> tunnels;
};

// The stored catalog; a missing row is revision 0 and no tunnels. A damaged
// body names the fault and, for a syntax fault, "at line L column C".
// Blocking.
core::Result<TunnelCatalog> load_tunnel_catalog(engine::Store& store);

// The entries of a stored body (a JSON array of entries), read as the load
// reads them.
core::Result<std::vector<SavedTunnel>> read_tunnel_catalog_body(std::string_view body);

// The body text: compact, entries in order, keys in a fixed order.
core::Result<std::string> encode_tunnel_catalog(const std::vector<SavedTunnel>& tunnels);

// A write either lands (with the new revision) or finds that someone else
// wrote since `expected_revision` was read.
struct CatalogWrite {
  bool conflict = false;
  std::int64_t revision = 0;  // the new revision when written
};

// Compares the stored revision with `expected_revision` and writes `body`
// with the next revision, both inside one immediate transaction, so no other
// connection can write in between. Anything but a committed write leaves the
// row as it was. Blocking.
engine::StoreResult<CatalogWrite> write_tunnel_catalog(engine::Store& store, std::int64_t expected_revision,
                                                       std::string_view body);

// The first entry whose id is `key` byte for byte or whose name is `key` with
// only the ASCII letters case-folded; each entry is tried both ways before
// the next.
const SavedTunnel* find_saved_tunnel(const std::vector<SavedTunnel>& tunnels, std::string_view key);

inline constexpr std::string_view kNoTunnelWithKey = "No tunnel with that name or ID.";
inline constexpr std::string_view kCatalogChangedConcurrently =
    "The tunnel configuration changed concurrently. Retry the action.";

// Sets the wanted flag of the tunnel `key` names, loading again after each
// lost race, at most 8 attempts. An unchanged flag writes nothing. Blocking.
core::Result<void> set_tunnel_wanted(engine::Store& store, std::string_view key, bool wanted);

}  // namespace vesk::server
