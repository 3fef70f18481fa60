/*
 * Declares how the params of the query history and saved-query methods are read. Each record
 * rejects unknown keys, so a misspelt optional key fails instead of quietly reading as none. A
 * defaulted field may be absent from the object, but in the array form it can be left off only
 * when no required field follows it.
 */
#include "server/params/saved_query_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<HistoryParams>::ops() {
  using R = HistoryParams;
  // `limit` has no default here: {"limit":50} reads with dedupe none, while {} fails.
  static const RecordType type("HistoryParams", UnknownKeys::Reject,
                               {required_field<&R::limit>("limit"), defaulted_field<&R::dedupe>("dedupe")});
  return type.ops;
}

// `id` and `note` may be absent from the object, but the array form holds
// all five, null where there is no value, since `sql` comes last.
const TypeOps& TypeOf<SaveQueryParams>::ops() {
  using R = SaveQueryParams;
  static const RecordType type("SaveQueryParams", UnknownKeys::Reject,
                               {defaulted_field<&R::id>("id"), required_field<&R::connection_id>("connectionId"),
                                required_field<&R::title>("title"), defaulted_field<&R::note>("note"),
                                required_field<&R::sql>("sql")});
  return type.ops;
}

const TypeOps& TypeOf<SaveTabQueryParams>::ops() {
  using R = SaveTabQueryParams;
  // `note` comes last, so [4,"Daily"] is a full array: tab 4, title "Daily" and no note.
  static const RecordType type("SaveTabQueryParams", UnknownKeys::Reject,
                               {required_field<&R::tab>("tab"), required_field<&R::title>("title"),
                                defaulted_field<&R::note>("note")});
  return type.ops;
}

const TypeOps& TypeOf<DeleteSavedQueryParams>::ops() {
  static const RecordType type("DeleteSavedQueryParams", UnknownKeys::Reject,
                               {required_field<&DeleteSavedQueryParams::id>("id")});
  return type.ops;
}

const TypeOps& TypeOf<SavedQueryTargetParams>::ops() {
  using R = SavedQueryTargetParams;
  // Both fields are defaulted, so {} reads as two nones. In the array form a single element is the
  // saved query's own connection; to give just the active one, the first element must be null.
  static const RecordType type("SavedQueryTargetParams", UnknownKeys::Reject,
                               {defaulted_field<&R::connection_id>("connectionId"),
                                defaulted_field<&R::active_connection_id>("activeConnectionId")});
  return type.ops;
}

}  // namespace vesk::server::params
