/*
 * Describes, for the params reading engine, how each small record is read from a request: its
 * name, its keys, which of them must be present, and whether unknown keys are refused. Each `ops`
 * builds its description once, in a function-local static, and returns a reference into it, so the
 * reference stays valid until the program ends and concurrent first calls are settled by the
 * language. A field added to a struct is not read until it is listed here.
 */
#include "server/dispatch/decoder_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<TunnelImportParams>::ops() {
  using R = TunnelImportParams;
  // An unknown key is refused here, so a misspelt "dryRun" gives an error instead of a real
  // import. Left out, `dry_run` is false.
  static const RecordType type("TunnelImportParams", UnknownKeys::Reject,
                               {required_field<&R::text>("text"), defaulted_field<&R::dry_run>("dryRun")});
  return type.ops;
}

const TypeOps& TypeOf<ConnectParams>::ops() {
  using R = ConnectParams;
  // "trust" may be missing; the empty option then says that no fingerprint was accepted.
  static const RecordType type("ConnectParams", UnknownKeys::Ignore,
                               {required_field<&R::id>("id"), optional_field<&R::trust>("trust")});
  return type.ops;
}

const TypeOps& TypeOf<ListTablesParams>::ops() {
  static const RecordType type("ListTablesParams", UnknownKeys::Ignore,
                               {required_field<&ListTablesParams::conn>("conn")});
  return type.ops;
}

const TypeOps& TypeOf<OpenTableParams>::ops() {
  using R = OpenTableParams;
  static const RecordType type("OpenTableParams", UnknownKeys::Ignore,
                               {required_field<&R::conn>("conn"), required_field<&R::schema>("schema"),
                                required_field<&R::name>("name")});
  return type.ops;
}

const TypeOps& TypeOf<ClashPick>::ops() {
  // The words follow the order of the enumerators, Mine then Theirs, and nothing else here ties a
  // word to its value, so both lists must change together.
  static const WordType type({"mine", "theirs"}, &set_word<ClashPick>);
  return type.ops;
}

const TypeOps& TypeOf<ResolveClashParams>::ops() {
  using R = ResolveClashParams;
  // The table's keys lie beside "key", "column" and "pick" in the same object, not under a key of
  // their own.
  static const RecordType type("ResolveClashParams", UnknownKeys::Ignore,
                               {flattened_group<&R::table>(), required_field<&R::key>("key"),
                                required_field<&R::column>("column"), required_field<&R::pick>("pick")});
  return type.ops;
}

const TypeOps& TypeOf<CountParams>::ops() {
  using R = CountParams;
  static const RecordType type("CountParams", UnknownKeys::Ignore,
                               {flattened_group<&R::table>(), optional_field<&R::filters>("filters"),
                                optional_field<&R::any_of>("anyOf")});
  return type.ops;
}

const TypeOps& TypeOf<DistinctParams>::ops() {
  using R = DistinctParams;
  // A missing "limit" stays empty rather than becoming 0, so the reader can tell the two apart.
  static const RecordType type("DistinctParams", UnknownKeys::Ignore,
                               {flattened_group<&R::table>(), required_field<&R::column>("column"),
                                optional_field<&R::limit>("limit")});
  return type.ops;
}

const TypeOps& TypeOf<SetConnectionColorRaw>::ops() {
  using R = SetConnectionColorRaw;
  // Required although it takes null: a request must say which colour.
  static const RecordType type("Raw", UnknownKeys::Ignore,
                               {required_field<&R::id>("id"), required_field<&R::color>("color")});
  return type.ops;
}

const TypeOps& TypeOf<ToggleGroupFavoriteParams>::ops() {
  static const RecordType type("ToggleGroupFavoriteParams", UnknownKeys::Ignore,
                               {required_field<&ToggleGroupFavoriteParams::key>("key")});
  return type.ops;
}

const TypeOps& TypeOf<SetDatabaseHiddenParams>::ops() {
  using R = SetDatabaseHiddenParams;
  static const RecordType type("SetDatabaseHiddenParams", UnknownKeys::Reject,
                               {required_field<&R::id>("id"), required_field<&R::database>("database"),
                                required_field<&R::hidden>("hidden")});
  return type.ops;
}

const TypeOps& TypeOf<InstallThemeExtensionParams>::ops() {
  using R = InstallThemeExtensionParams;
  // The member is `name_space` because `namespace` is a C++ keyword; the request uses the plain
  // word.
  static const RecordType type("InstallThemeExtensionParams", UnknownKeys::Reject,
                               {required_field<&R::name_space>("namespace"), required_field<&R::name>("name"),
                                required_field<&R::version>("version")});
  return type.ops;
}

}  // namespace vesk::server::params
