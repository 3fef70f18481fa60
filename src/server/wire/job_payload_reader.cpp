// Job payloads read back on the params engine: the stored JSON becomes one
// of the twenty kinds with exactly its known fields, or `Other`.

#include <utility>

#include "engine/store/job_registry.h"
#include "server/params/reader.h"
#include "server/params/record_types.h"
#include "server/wire/job_payload.h"

namespace vesk::server::params {

namespace w = vesk::server;

// The table is built on the first call, once even if threads race to it, and lives until the
// program ends, so the returned reference stays good. The four fields are required, so an origin
// that lacks one fails to read. Keys outside the list are ignored, which lets a payload with extra
// keys still read as its kind.
const TypeOps& TypeOf<w::ColumnOriginDto>::ops() {
  using R = w::ColumnOriginDto;
  static const RecordType type("ColumnOriginDto", UnknownKeys::Ignore,
                               {required_field<&R::schema>("schema"), required_field<&R::table>("table"),
                                required_field<&R::column>("column"), required_field<&R::view>("view")});
  return type.ops;
}

// A header that lacks name or typeName fails to read, while one without origin does not. The
// optional part has to stay last: in the positional form ["id", "int4"] it is the third place that
// is missing, and a required field placed after it could not be reached.
const TypeOps& TypeOf<w::ColumnHeaderDto>::ops() {
  using R = w::ColumnHeaderDto;
  // The writers leave "origin" out when there is none, so the positional
  // form may end before it.
  static const RecordType type("ColumnHeaderDto", UnknownKeys::Ignore,
                               {required_field<&R::name>("name"), required_field<&R::type_name>("typeName"),
                                defaulted_field<&R::origin>("origin")});
  return type.ops;
}

// set_word turns the word found into the enum value. The writer's list for this type holds the
// same five words in the same order; a change to one list has to be made in the other, or stored
// payloads stop reading back as what was written.
const TypeOps& TypeOf<w::StatementKindDto>::ops() {
  static const WordType type({"rows", "changed", "done", "error", "skipped"}, &set_word<w::StatementKindDto>);
  return type.ops;
}

// kind, message, primary and monospace must be there, and the other eight may be missing, so an
// error with no hint and no position in the text still reads. The names are the ones the writer
// uses; a renamed key on one side would make a required field fail and an optional one silently
// come back without its value.
const TypeOps& TypeOf<w::RunErrorDto>::ops() {
  using R = w::RunErrorDto;
  static const RecordType type("RunErrorDto", UnknownKeys::Ignore,
                               {required_field<&R::kind>("kind"), required_field<&R::message>("message"),
                                required_field<&R::primary>("primary"), optional_field<&R::secondary>("secondary"),
                                required_field<&R::monospace>("monospace"), optional_field<&R::hint>("hint"),
                                optional_field<&R::detail>("detail"), optional_field<&R::line>("line"),
                                optional_field<&R::column>("column"), optional_field<&R::length>("length"),
                                optional_field<&R::column_utf16>("columnUtf16"),
                                optional_field<&R::length_utf16>("lengthUtf16")});
  return type.ops;
}

// Twelve fields are required and the last five are optional. A nested record that fails to read
// fails the payload around it, which then comes back as Other. A field added later therefore
// belongs among the optional ones: as a required field it would turn payloads stored before it
// existed into Other.
const TypeOps& TypeOf<w::StatementHeaderDto>::ops() {
  using R = w::StatementHeaderDto;
  static const RecordType type(
      "StatementHeaderDto", UnknownKeys::Ignore,
      {required_field<&R::index>("index"), required_field<&R::statement>("statement"), required_field<&R::set>("set"),
       required_field<&R::start_line>("startLine"), required_field<&R::end_line>("endLine"),
       required_field<&R::kind>("kind"), required_field<&R::columns>("columns"),
       required_field<&R::row_count>("rowCount"), required_field<&R::capped>("capped"),
       required_field<&R::elapsed_ms>("elapsedMs"), required_field<&R::message>("message"),
       required_field<&R::footer>("footer"), optional_field<&R::command>("command"),
       optional_field<&R::affected>("affected"), optional_field<&R::error>("error"),
       optional_field<&R::skipped>("skipped"), optional_field<&R::empty_table>("emptyTable")});
  return type.ops;
}

// Optional fields stand between required ones here. By key, stoppedAt can simply be left out, but
// in the positional form it has to keep its third place, since cancelled and the fields after it
// are found by counting. Inserting a field in the middle shifts that count for payloads already
// stored in this form.
const TypeOps& TypeOf<w::RunSummaryDto>::ops() {
  using R = w::RunSummaryDto;
  static const RecordType type(
      "RunSummaryDto", UnknownKeys::Ignore,
      {required_field<&R::total_ms>("totalMs"), required_field<&R::ran_at>("ranAt"),
       optional_field<&R::stopped_at>("stoppedAt"), required_field<&R::cancelled>("cancelled"),
       required_field<&R::timed_out>("timedOut"), optional_field<&R::timeout_secs>("timeoutSecs"),
       required_field<&R::statements_ran>("statementsRan"), required_field<&R::footer>("footer"),
       required_field<&R::finished>("finished"), optional_field<&R::stopped_at_line>("stoppedAtLine"),
       optional_field<&R::selected>("selected"), required_field<&R::changes_catalog>("changesCatalog")});
  return type.ops;
}

// The four words match the writer's list for this type in spelling and order, and the two have to
// change together.
const TypeOps& TypeOf<w::TransactionStateDto>::ops() {
  static const WordType type({"idle", "open", "failed", "closed"}, &set_word<w::TransactionStateDto>);
  return type.ops;
}

// The state, the number of pending statements and the session flag are required; a transaction
// with nothing to tell the user reads without notice.
const TypeOps& TypeOf<w::TabTransactionDto>::ops() {
  using R = w::TabTransactionDto;
  static const RecordType type("TabTransactionDto", UnknownKeys::Ignore,
                               {required_field<&R::state>("state"),
                                required_field<&R::pending_statements>("pendingStatements"),
                                required_field<&R::session_open>("sessionOpen"), optional_field<&R::notice>("notice")});
  return type.ops;
}

// Nineteen records and the field-less "other" are built first, then joined in a table keyed by the
// "type" field. The records are static like the table, so they last as long as it does, and they
// stand above it because it takes them by name. A new kind needs a record and an entry here, and
// the same two in the writer.
const TypeOps& TypeOf<w::JobPayloadDto>::ops() {
  using namespace w::payload;
  using P = w::JobPayloadDto;
  constexpr auto I = UnknownKeys::Ignore;
  static const RecordType session("variant JobPayloadDto::Session", I, {required_field<&Session::phase>("phase")});
  // The writer leaves ranAt out when it has no value, so it is a defaulted field and stays last,
  // as origin does in a column header.
  static const RecordType started("variant JobPayloadDto::Started", I,
                                  {required_field<&Started::statement>("statement"),
                                   defaulted_field<&Started::ran_at>("ranAt")});
  static const RecordType statement("variant JobPayloadDto::Statement", I,
                                    {required_field<&Statement::index>("index"),
                                     required_field<&Statement::result>("result")});
  static const RecordType extra("variant JobPayloadDto::Extra", I,
                                {required_field<&Extra::statement>("statement"), required_field<&Extra::count>("count")});
  static const RecordType warning("variant JobPayloadDto::Warning", I, {required_field<&Warning::message>("message")});
  static const RecordType wrapper("variant JobPayloadDto::Wrapper", I,
                                  {required_field<&Wrapper::command>("command"), required_field<&Wrapper::ok>("ok"),
                                   required_field<&Wrapper::outcome_unknown>("outcomeUnknown"),
                                   required_field<&Wrapper::message>("message"),
                                   optional_field<&Wrapper::warning>("warning")});
  // transaction may be missing, so a run that reports no transaction state still gives a Summary
  // and not Other.
  static const RecordType summary("variant JobPayloadDto::Summary", I,
                                  {required_field<&Summary::outcome>("outcome"),
                                   required_field<&Summary::summary>("summary"),
                                   optional_field<&Summary::transaction>("transaction")});
  static const RecordType rows("variant JobPayloadDto::Rows", I,
                               {required_field<&Rows::run>("run"), required_field<&Rows::index>("index"),
                                required_field<&Rows::loaded>("loaded"), required_field<&Rows::added>("added"),
                                required_field<&Rows::capped>("capped")});
  static const RecordType count("variant JobPayloadDto::Count", I,
                                {required_field<&Count::run>("run"), required_field<&Count::index>("index"),
                                 required_field<&Count::total>("total")});
  // Takes a row count alone. Import and backup progress carry other fields, so they need type
  // names of their own; under "progress" they would fail here for want of rows.
  static const RecordType progress("variant JobPayloadDto::Progress", I, {required_field<&Progress::rows>("rows")});
  static const RecordType exported("variant JobPayloadDto::Exported", I,
                                   {required_field<&Exported::rows>("rows"), required_field<&Exported::bytes>("bytes"),
                                    required_field<&Exported::path>("path")});
  static const RecordType notice("variant JobPayloadDto::Notice", I, {required_field<&Notice::message>("message")});
  // Reached for a stored import job's "progress" after renamed_type has changed the word. For
  // example {"type":"progress","done":3,"total":10} has no rows and would otherwise end as Other.
  static const RecordType import_progress("variant JobPayloadDto::ImportProgress", I,
                                          {required_field<&ImportProgress::done>("done"),
                                           required_field<&ImportProgress::total>("total")});
  static const RecordType imported("variant JobPayloadDto::Imported", I,
                                   {required_field<&Imported::rows>("rows"), required_field<&Imported::message>("message"),
                                    required_field<&Imported::table>("table"),
                                    required_field<&Imported::created>("created")});
  static const RecordType retargeted("variant JobPayloadDto::Retargeted", I,
                                     {required_field<&Retargeted::table>("table"),
                                      required_field<&Retargeted::created>("created"),
                                      required_field<&Retargeted::cancelled>("cancelled"),
                                      required_field<&Retargeted::message>("message")});
  static const RecordType backup_started("variant JobPayloadDto::BackupStarted", I,
                                         {required_field<&BackupStarted::operation>("operation"),
                                          required_field<&BackupStarted::tool>("tool"),
                                          required_field<&BackupStarted::path>("path"),
                                          required_field<&BackupStarted::message>("message")});
  static const RecordType backup_progress("variant JobPayloadDto::BackupProgress", I,
                                          {required_field<&BackupProgress::bytes>("bytes")});
  // status is required, while code and signal may both be missing, so an exit that is described by
  // just one of them reads.
  static const RecordType backup_exited("variant JobPayloadDto::BackupExited", I,
                                        {required_field<&BackupExited::tool>("tool"),
                                         required_field<&BackupExited::status>("status"),
                                         optional_field<&BackupExited::code>("code"),
                                         optional_field<&BackupExited::signal>("signal")});
  static const RecordType backup_done("variant JobPayloadDto::BackupDone", I,
                                      {required_field<&BackupDone::operation>("operation"),
                                       required_field<&BackupDone::message>("message"),
                                       required_field<&BackupDone::path>("path"),
                                       optional_field<&BackupDone::bytes>("bytes")});
  // The value of "type" picks the record that reads the remaining fields. Entries name their C++
  // type beside the word, so word, type and record have to agree within one line.
  static const TaggedType type("JobPayloadDto", "type",
                               {
                                   record_variant<P, Session>("session", session),
                                   record_variant<P, Started>("started", started),
                                   record_variant<P, Statement>("statement", statement),
                                   record_variant<P, Extra>("extra", extra),
                                   record_variant<P, Warning>("warning", warning),
                                   record_variant<P, Wrapper>("wrapper", wrapper),
                                   record_variant<P, Summary>("summary", summary),
                                   record_variant<P, Rows>("rows", rows),
                                   record_variant<P, Count>("count", count),
                                   record_variant<P, Progress>("progress", progress),
                                   record_variant<P, Exported>("exported", exported),
                                   record_variant<P, Notice>("notice", notice),
                                   record_variant<P, ImportProgress>("importProgress", import_progress),
                                   record_variant<P, Imported>("imported", imported),
                                   record_variant<P, Retargeted>("retargeted", retargeted),
                                   record_variant<P, BackupStarted>("backupStarted", backup_started),
                                   record_variant<P, BackupProgress>("backupProgress", backup_progress),
                                   record_variant<P, BackupExited>("backupExited", backup_exited),
                                   record_variant<P, BackupDone>("backupDone", backup_done),
                                   unit_variant<P, Other>("other"),
                               });
  return type.ops;
}

}  // namespace vesk::server::params

namespace vesk::server {

namespace {

namespace json = base::json;

// Looks for a repeated key at any depth, asking an object about its own keys before going into its
// members. In {"type":"rows","x":[{"a":1,"a":2}]} the outer object passes, the array is entered,
// and the inner object gives true. Scalars and empty arrays give false. The recursion goes as deep
// as the value is nested.
bool repeats_a_key(const json::Value& value) {
  if (const json::Object* object = value.if_object()) {
    if (object->has_repeated_key()) return true;
    for (const json::Member& m : *object) {
      if (repeats_a_key(m.value)) return true;
    }
  } else if (const json::Array* array = value.if_array()) {
    for (const json::Value& v : *array) {
      if (repeats_a_key(v)) return true;
    }
  }
  return false;
}

// Maps the short words of import, backup and restore jobs to the kinds of the table above, because
// "started" and "progress" there already belong to records with other fields, and "exited" and
// "done" are not in it. Other words pass through, so a word that is already long, such as
// "backupDone", is left as it is. The result is either a literal or the caller's own view, and the
// latter lasts no longer than the text it points into.
std::string_view renamed_type(const engine::JobKind& kind, std::string_view type) {
  using Tag = engine::JobKind::Tag;
  if (kind.tag == Tag::Import && type == "progress") return "importProgress";
  if (kind.tag == Tag::Backup || kind.tag == Tag::Restore) {
    if (type == "started") return "backupStarted";
    if (type == "progress") return "backupProgress";
    if (type == "exited") return "backupExited";
    if (type == "done") return "backupDone";
  }
  return type;
}

}  // namespace

// Turns a payload into its kind and reports no error: whatever cannot be read becomes Other, so a
// caller cannot tell a stored "other" from a payload that failed.
JobPayloadDto read_job_payload(json::Value payload) {
  // The value collapses a repeated key to its last value; a payload that
  // gave one twice is not one the writers made.
  if (repeats_a_key(payload)) return payload::Other{};
  JobPayloadDto out = payload::Other{};
  // A result that tests true means the read failed. A fresh Other is returned then, not out, which
  // the read may have filled in part.
  if (params::read_root(params::TypeOf<JobPayloadDto>::ops(), payload, false, &out)) return payload::Other{};
  return out;
}

// Puts the job's kind to use before the read, since the stored type word alone does not settle the
// record. A backup's {"type":"done", ...} is changed to "backupDone" and then read as BackupDone,
// while the same word in a job that is neither backup nor restore stays "done" and gives Other.
JobPayloadDto job_payload_type(const engine::JobKind& kind, const json::Value& stored) {
  // The rename writes into the value, and stored is const, so the work is done on a copy that is
  // later moved into the read.
  json::Value copy = stored;
  if (json::Object* object = copy.if_object()) {
    // A missing type, or one that is not a string, is left alone here; the read that follows
    // decides what becomes of it.
    if (json::Value* type = object->find("type"); type && type->is_string()) {
      const std::string_view renamed = renamed_type(kind, type->as_string());
      // The word is replaced just when it differs. renamed is then a literal and does not point
      // into the string being overwritten.
      if (renamed != type->as_string()) *type = json::Value(renamed);
    }
  } else if (json::Array* array = copy.if_array(); array && !array->empty() && (*array)[0].is_string()) {
    const std::string_view renamed = renamed_type(kind, (*array)[0].as_string());
    if (renamed != (*array)[0].as_string()) (*array)[0] = json::Value(renamed);
  }
  return read_job_payload(std::move(copy));
}

}  // namespace vesk::server
