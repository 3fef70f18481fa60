/*
 * Describes the params of the server tool calls as strict records: a key that is not listed fails
 * the read. Each description is built on the first call of its `ops` and shared by reference after
 * that.
 */
#include "server/params/server_tool_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ToolConnParams>::ops() {
  static const RecordType type("ToolConnParams", UnknownKeys::Reject, {required_field<&ToolConnParams::conn>("conn")});
  return type.ops;
}

const TypeOps& TypeOf<KillProcessParams>::ops() {
  using R = KillProcessParams;
  // `queryOnly` is required although the member starts as false, so a caller has to say whether
  // the statement or the session is to end.
  static const RecordType type("KillProcessParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::id>("id"),
                                required_field<&R::query_only>("queryOnly"),
                                defaulted_field<&R::expected_user>("expectedUser")});
  return type.ops;
}

const TypeOps& TypeOf<DbSearchStartParams>::ops() {
  using R = DbSearchStartParams;
  // Without `maxTables` the member stays std::nullopt, which keeps "not sent" apart from a sent 0.
  static const RecordType type("DbSearchStartParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::text>("text"),
                                required_field<&R::include_views>("includeViews"),
                                defaulted_field<&R::max_tables>("maxTables")});
  return type.ops;
}

const TypeOps& TypeOf<DbSearchStateParams>::ops() {
  using R = DbSearchStateParams;
  static const RecordType type("DbSearchStateParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::search_id>("searchId")});
  return type.ops;
}

}  // namespace vesk::server::params
