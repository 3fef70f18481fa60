#include "server/wire/table_access.h"

#include "base/json/writer.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {

const ReplyOps& ReplyOf<TableAccessDto>::ops() {
  // Untagged: the three plain forms are words, the read-only form an object
  // whose one key carries its reason.
  static const ReplyOps ops{[](ReplySink& sink, const void* v, const void*) {
    const auto& access = *static_cast<const TableAccessDto*>(v);
    switch (access.form) {
      case TableAccessDto::Form::Writable: sink.string("writable"); return;
      case TableAccessDto::Form::Locked: sink.string("locked"); return;
      case TableAccessDto::Form::Unavailable: sink.string("unavailable"); return;
      case TableAccessDto::Form::ReadOnly:
        sink.begin_object(1);
        sink.key("readOnly");
        sink.string(access.reason);
        sink.end_object();
        return;
    }
  }};
  return ops;
}

void write_table_access(base::json::Writer& out, const TableAccessDto& access) {
  TextSink sink(out);
  write_reply(sink, &access, ReplyOf<TableAccessDto>::ops());
}

}  // namespace vesk::server
