#pragma once
// One database of a connection, as the databases reply and the
// test-connection reply list it.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/connections/environment.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

struct DatabaseEntryDto {
  std::string name;
  bool current = false;
  std::optional<std::uint64_t> size_bytes;  // null when it could not be read
  std::optional<std::string> size_words;
  std::optional<std::string> file;
  std::optional<engine::Environment> env;
  std::optional<engine::Environment> env_suggested;
  bool read_only = false;
  bool hidden = false;
  bool is_default = false;
  bool can_connect = false;
  std::optional<std::string> label_id;  // left out when absent

  friend bool operator==(const DatabaseEntryDto&, const DatabaseEntryDto&) = default;
};

VESK_REPLY_TYPE(DatabaseEntryDto);

}  // namespace vesk::server
