#pragma once
// Whether the rows of a table, or the tables of a connection, may be edited.

#include <string>

#include "server/wire/encode/reply_type.h"

namespace vesk::base::json {
class Writer;
}

namespace vesk::server {

struct TableAccessDto {
  enum class Form { Writable, Locked, Unavailable, ReadOnly };

  Form form = Form::Unavailable;
  std::string reason;  // why, for ReadOnly only

  static TableAccessDto writable() { return {Form::Writable, {}}; }
  static TableAccessDto locked() { return {Form::Locked, {}}; }
  static TableAccessDto unavailable() { return {Form::Unavailable, {}}; }
  static TableAccessDto read_only(std::string why) { return {Form::ReadOnly, std::move(why)}; }

  friend bool operator==(const TableAccessDto&, const TableAccessDto&) = default;
};

VESK_REPLY_TYPE(TableAccessDto);

// "writable", "locked", "unavailable", or {"readOnly": reason}.
void write_table_access(base::json::Writer& out, const TableAccessDto& access);

}  // namespace vesk::server
