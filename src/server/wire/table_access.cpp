#include "server/wire/table_access.h"

#include "base/json/writer.h"

namespace vesk::server {

void write_table_access(base::json::Writer& out, const TableAccessDto& access) {
  switch (access.form) {
    case TableAccessDto::Form::Writable: out.string("writable"); return;
    case TableAccessDto::Form::Locked: out.string("locked"); return;
    case TableAccessDto::Form::Unavailable: out.string("unavailable"); return;
    case TableAccessDto::Form::ReadOnly: out.begin_object().key("readOnly").string(access.reason).end_object(); return;
  }
}

}  // namespace vesk::server
