#include "server/startup/discovery.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/fs/private_files.h"
#include "base/fs/read_whole_file.h"
#include "base/fs/write_all.h"
#include "base/json/parse.h"
#include "base/json/read.h"
#include "base/json/writer.h"

namespace vesk::server {

namespace {

namespace json = base::json;

constexpr std::array<std::string_view, 4> field_names = {"port", "token", "pid", "version"};

core::VeskError reading_error(std::string text) { return core::VeskError::other(std::move(text)); }

std::error_code write_and_sync(int fd, std::string_view text) {
  if (auto written = base::write_all(fd, text)) return written;
  if (::fsync(fd) != 0) return {errno, std::system_category()};
  return {};
}

core::Result<void> fill_field(Discovery& record, std::size_t field, const json::Value& value) {
  auto failed = [](const json::ReadError& e) { return core::fail(reading_error(e.message())); };
  switch (field) {
    case 0: {
      auto port = json::read_u16(value);
      if (!port) return failed(port.error());
      record.port = *port;
      break;
    }
    case 1: {
      auto token = json::read_string(value);
      if (!token) return failed(token.error());
      record.token = *token;
      break;
    }
    case 2: {
      auto pid = json::read_u32(value);
      if (!pid) return failed(pid.error());
      record.pid = *pid;
      break;
    }
    default: {
      auto version = json::read_string(value);
      if (!version) return failed(version.error());
      record.version = *version;
      break;
    }
  }
  return {};
}

}  // namespace

std::string discovery_text(const Discovery& record) {
  std::string text = "{\n  \"port\": " + std::to_string(record.port) + ",\n  \"token\": ";
  json::write_string(text, record.token);
  text += ",\n  \"pid\": " + std::to_string(record.pid) + ",\n  \"version\": ";
  json::write_string(text, record.version);
  text += "\n}";
  return text;
}

void write_discovery(const std::filesystem::path& data_folder, const Discovery& record) {
  const auto target = data_folder / discovery_file_name;
  const auto temporary = data_folder / (std::string(discovery_file_name) + ".tmp");
  std::error_code ignored;
  std::filesystem::remove(temporary, ignored);

  std::error_code failure;
  if (auto file = base::create_exclusive_file(temporary)) {
    failure = write_and_sync(file->get(), discovery_text(record));
    file->reset();
    if (!failure) std::filesystem::rename(temporary, target, failure);
  } else {
    failure = file.error();
  }
  if (failure) {
    std::filesystem::remove(temporary, ignored);
    const std::string line = "vesk-server: could not write " + target.string() + ": " + failure.message() + "\n";
    std::fputs(line.c_str(), stderr);
  }
}

void remove_discovery(const std::filesystem::path& data_folder) {
  const auto path = data_folder / discovery_file_name;
  auto bytes = base::read_own_file(path);
  if (!bytes) return;
  auto record = read_discovery(*bytes);
  if (!record || record->pid != static_cast<std::uint32_t>(::getpid())) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

core::Result<Discovery> read_discovery(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) return core::fail(reading_error(parsed.error().message()));
  Discovery record;
  if (parsed->is_array()) {
    const json::Array& items = parsed->as_array();
    if (items.size() < field_names.size()) {
      return core::fail(reading_error("invalid length " + std::to_string(items.size()) +
                                      ", expected struct Discovery with 4 elements"));
    }
    if (items.size() > field_names.size()) {
      return core::fail(reading_error("invalid length " + std::to_string(items.size()) +
                                      ", expected fewer elements in array"));
    }
    for (std::size_t i = 0; i < field_names.size(); ++i) {
      if (auto filled = fill_field(record, i, items[i]); !filled) return core::fail(std::move(filled.error()));
    }
    return record;
  }
  if (!parsed->is_object()) {
    return core::fail(reading_error("invalid type: " + json::describe_found(*parsed) + ", expected struct Discovery"));
  }
  std::array<bool, 4> seen{};
  for (const json::Member& member : parsed->as_object()) {
    const auto* known = std::find(field_names.begin(), field_names.end(), member.key());
    if (known == field_names.end()) continue;
    const auto field = static_cast<std::size_t>(known - field_names.begin());
    if (member.repeated()) return core::fail(reading_error("duplicate field `" + std::string(*known) + "`"));
    if (auto filled = fill_field(record, field, member.value); !filled) return core::fail(std::move(filled.error()));
    seen[field] = true;
  }
  for (std::size_t i = 0; i < field_names.size(); ++i) {
    if (!seen[i]) return core::fail(reading_error("missing field `" + std::string(field_names[i]) + "`"));
  }
  return record;
}

}  // namespace vesk::server
