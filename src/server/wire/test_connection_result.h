#pragma once
// The reply of testConnection.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/wire/database_entry_dto.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

struct TestConnectionResult {
  std::string version;
  std::uint64_t table_count = 0;
  std::uint64_t connect_ms = 0;
  bool url_had_no_password = false;
  // Left out when the test listed none; [] when it listed and found none.
  std::optional<std::vector<DatabaseEntryDto>> databases;
};

VESK_REPLY_TYPE(TestConnectionResult);

}  // namespace vesk::server
