#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/core_config.h"
#include "core/error/vesk_error.h"
#include "core/ssh/ssh_public_key.h"

namespace vesk::core {

enum class KnownHostsMarker { None, CertAuthority, Revoked };

// One entry of an OpenSSH known_hosts file.
struct KnownHostsEntry {
  KnownHostsMarker marker = KnownHostsMarker::None;
  std::string host_field;  // a pattern list or a hashed name "|1|salt|hash"
  SshPublicKey key;
};

struct KnownHostsLine {
  enum class Kind { NoEntry, Entry, Malformed };
  Kind kind = Kind::NoEntry;
  KnownHostsEntry entry;  // set for Entry
};

// One line without its line ending: comments and trailing white space are
// cut; what is left is empty, an entry, or malformed.
KnownHostsLine parse_known_hosts_line(std::string_view line);

// The name entries are matched against: the host for port 22, else
// "[host]:port", so an entry for one port never matches another.
std::string known_hosts_lookup_name(std::string_view host, std::uint16_t port);

// Whether an entry's host field names `lookup_name`. A matching negated
// pattern wins wherever it stands in the list.
bool known_hosts_host_matches(std::string_view host_field, std::string_view lookup_name);

// Case-sensitive wildcard match of the whole text.
bool host_pattern_matches(std::string_view pattern, std::string_view text);

// What the known_hosts files record for one host: its plain keys and its
// revoked keys, each in file order, the owner's extra file before the app's.
struct KnownHostKeys {
  std::vector<SshPublicKey> keys;
  std::vector<SshPublicKey> revoked;
};

// Reads the files afresh on every call. A missing file counts as empty; an
// unreadable or malformed one fails the lookup. Blocking.
Result<KnownHostKeys> known_host_keys(const CoreConfig& config, std::string_view host, std::uint16_t port);

}  // namespace vesk::core
