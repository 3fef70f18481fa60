// The writers of job payloads and their nested records.

#include "server/wire/encode/reply_types.h"
#include "server/wire/job_payload.h"

namespace vesk::server {

// Writes the text through its view as one JSON string. The pointer arrives untyped, so the cast
// relies on these ops being used for a params::Text and nothing else.
const ReplyOps& ReplyOf<params::Text>::ops() {
  static const ReplyOps ops{
      [](ReplySink& sink, const void* v, const void*) { sink.string(static_cast<const params::Text*>(v)->view()); }};
  return ops;
}

// Writes the reference as an object with the keys schema and name. The table is a function static:
// it is built once, on first use, and the reference handed out stays good for the rest of the run.
const ReplyOps& ReplyOf<TableRefDto>::ops() {
  static const ReplyRecordType type({reply_field<&TableRefDto::schema>("schema"), reply_field<&TableRefDto::name>("name")});
  return type.ops;
}

// The reader requires these four keys, so none of them can be dropped or renamed here alone
// without making stored origins fail to read.
const ReplyOps& ReplyOf<ColumnOriginDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&ColumnOriginDto::schema>("schema"),
      reply_field<&ColumnOriginDto::table>("table"),
      reply_field<&ColumnOriginDto::column>("column"),
      reply_field<&ColumnOriginDto::view>("view"),
  });
  return type.ops;
}

// origin is left out when there is none, in place of being written without a value. The reader
// matches this with a defaulted field, and the two choices have to change together.
const ReplyOps& ReplyOf<ColumnHeaderDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&ColumnHeaderDto::name>("name"),
      reply_field<&ColumnHeaderDto::type_name>("typeName"),
      omitted_when_absent<&ColumnHeaderDto::origin>("origin"),
  });
  return type.ops;
}

// word_position gives the place of the value's word in this list, so the order carries meaning:
// swapping two words would write the wrong kind without a compile error. The reader's list has the
// same order.
const ReplyOps& ReplyOf<StatementKindDto>::ops() {
  static const ReplyWordType type({"rows", "changed", "done", "error", "skipped"}, &word_position<StatementKindDto>);
  return type.ops;
}

// The optional fields go through reply_field, not omitted_when_absent, so their keys appear even
// when they have no value. An error without a hint still carries "hint", and a consumer can count
// on the full set of twelve keys.
const ReplyOps& ReplyOf<RunErrorDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&RunErrorDto::kind>("kind"),
      reply_field<&RunErrorDto::message>("message"),
      reply_field<&RunErrorDto::primary>("primary"),
      reply_field<&RunErrorDto::secondary>("secondary"),
      reply_field<&RunErrorDto::monospace>("monospace"),
      reply_field<&RunErrorDto::hint>("hint"),
      reply_field<&RunErrorDto::detail>("detail"),
      reply_field<&RunErrorDto::line>("line"),
      reply_field<&RunErrorDto::column>("column"),
      reply_field<&RunErrorDto::length>("length"),
      reply_field<&RunErrorDto::column_utf16>("columnUtf16"),
      reply_field<&RunErrorDto::length_utf16>("lengthUtf16"),
  });
  return type.ops;
}

// Seventeen keys are written for a statement, whatever its kind. command, affected, error, skipped
// and emptyTable are the ones the reader lets be absent; the remaining twelve have to be kept, or
// the payload comes back as Other.
const ReplyOps& ReplyOf<StatementHeaderDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&StatementHeaderDto::index>("index"),
      reply_field<&StatementHeaderDto::statement>("statement"),
      reply_field<&StatementHeaderDto::set>("set"),
      reply_field<&StatementHeaderDto::start_line>("startLine"),
      reply_field<&StatementHeaderDto::end_line>("endLine"),
      reply_field<&StatementHeaderDto::kind>("kind"),
      reply_field<&StatementHeaderDto::columns>("columns"),
      reply_field<&StatementHeaderDto::row_count>("rowCount"),
      reply_field<&StatementHeaderDto::capped>("capped"),
      reply_field<&StatementHeaderDto::elapsed_ms>("elapsedMs"),
      reply_field<&StatementHeaderDto::message>("message"),
      reply_field<&StatementHeaderDto::footer>("footer"),
      reply_field<&StatementHeaderDto::command>("command"),
      reply_field<&StatementHeaderDto::affected>("affected"),
      reply_field<&StatementHeaderDto::error>("error"),
      reply_field<&StatementHeaderDto::skipped>("skipped"),
      reply_field<&StatementHeaderDto::empty_table>("emptyTable"),
  });
  return type.ops;
}

// stoppedAt, timeoutSecs, stoppedAtLine and selected keep their keys when they have no value. The
// field order is that of the reader's record, which matters to the positional form the reader also
// takes.
const ReplyOps& ReplyOf<RunSummaryDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&RunSummaryDto::total_ms>("totalMs"),
      reply_field<&RunSummaryDto::ran_at>("ranAt"),
      reply_field<&RunSummaryDto::stopped_at>("stoppedAt"),
      reply_field<&RunSummaryDto::cancelled>("cancelled"),
      reply_field<&RunSummaryDto::timed_out>("timedOut"),
      reply_field<&RunSummaryDto::timeout_secs>("timeoutSecs"),
      reply_field<&RunSummaryDto::statements_ran>("statementsRan"),
      reply_field<&RunSummaryDto::footer>("footer"),
      reply_field<&RunSummaryDto::finished>("finished"),
      reply_field<&RunSummaryDto::stopped_at_line>("stoppedAtLine"),
      reply_field<&RunSummaryDto::selected>("selected"),
      reply_field<&RunSummaryDto::changes_catalog>("changesCatalog"),
  });
  return type.ops;
}

// As with the statement kind, the position in the list selects the word, so a new state has to be
// added at the place word_position gives for it, here and in the reader.
const ReplyOps& ReplyOf<TransactionStateDto>::ops() {
  static const ReplyWordType type({"idle", "open", "failed", "closed"}, &word_position<TransactionStateDto>);
  return type.ops;
}

// notice is written even when there is none, so the object has the same four keys in each state.
const ReplyOps& ReplyOf<TabTransactionDto>::ops() {
  static const ReplyRecordType type({
      reply_field<&TabTransactionDto::state>("state"),
      reply_field<&TabTransactionDto::pending_statements>("pendingStatements"),
      reply_field<&TabTransactionDto::session_open>("sessionOpen"),
      reply_field<&TabTransactionDto::notice>("notice"),
  });
  return type.ops;
}

// Builds a record for each kind that has fields, then the choice that writes the "type" word with
// the fields of the current kind. The long words such as "importProgress" and "backupDone" are
// written directly, so a payload written here reads back without the renaming done for stored
// jobs.
const ReplyOps& ReplyOf<JobPayloadDto>::ops() {
  using namespace payload;
  static const ReplyRecordType session({reply_field<&Session::phase>("phase")});
  // ranAt is left out when absent, which is why the reader has a default for it. The statement
  // text is always written.
  static const ReplyRecordType started(
      {reply_field<&Started::statement>("statement"), omitted_when_absent<&Started::ran_at>("ranAt")});
  static const ReplyRecordType statement(
      {reply_field<&Statement::index>("index"), reply_field<&Statement::result>("result")});
  static const ReplyRecordType extra({reply_field<&Extra::statement>("statement"), reply_field<&Extra::count>("count")});
  static const ReplyRecordType warning({reply_field<&Warning::message>("message")});
  // warning keeps its key when there is none, unlike ranAt above; the reader takes it as optional.
  static const ReplyRecordType wrapper({reply_field<&Wrapper::command>("command"), reply_field<&Wrapper::ok>("ok"),
                                        reply_field<&Wrapper::outcome_unknown>("outcomeUnknown"),
                                        reply_field<&Wrapper::message>("message"),
                                        reply_field<&Wrapper::warning>("warning")});
  static const ReplyRecordType summary({reply_field<&Summary::outcome>("outcome"),
                                        reply_field<&Summary::summary>("summary"),
                                        reply_field<&Summary::transaction>("transaction")});
  static const ReplyRecordType rows({reply_field<&Rows::run>("run"), reply_field<&Rows::index>("index"),
                                     reply_field<&Rows::loaded>("loaded"), reply_field<&Rows::added>("added"),
                                     reply_field<&Rows::capped>("capped")});
  static const ReplyRecordType count(
      {reply_field<&Count::run>("run"), reply_field<&Count::index>("index"), reply_field<&Count::total>("total")});
  // This and the import and backup progress records differ in their fields: rows here, done and
  // total for an import, bytes for a backup. That is why they cannot share one type word.
  static const ReplyRecordType progress({reply_field<&Progress::rows>("rows")});
  static const ReplyRecordType exported({reply_field<&Exported::rows>("rows"), reply_field<&Exported::bytes>("bytes"),
                                         reply_field<&Exported::path>("path")});
  static const ReplyRecordType notice({reply_field<&Notice::message>("message")});
  static const ReplyRecordType import_progress(
      {reply_field<&ImportProgress::done>("done"), reply_field<&ImportProgress::total>("total")});
  static const ReplyRecordType imported({reply_field<&Imported::rows>("rows"), reply_field<&Imported::message>("message"),
                                         reply_field<&Imported::table>("table"),
                                         reply_field<&Imported::created>("created")});
  static const ReplyRecordType retargeted(
      {reply_field<&Retargeted::table>("table"), reply_field<&Retargeted::created>("created"),
       reply_field<&Retargeted::cancelled>("cancelled"), reply_field<&Retargeted::message>("message")});
  static const ReplyRecordType backup_started(
      {reply_field<&BackupStarted::operation>("operation"), reply_field<&BackupStarted::tool>("tool"),
       reply_field<&BackupStarted::path>("path"), reply_field<&BackupStarted::message>("message")});
  static const ReplyRecordType backup_progress({reply_field<&BackupProgress::bytes>("bytes")});
  // code and signal are both written, with or without a value, so a consumer reads the two to see
  // how the tool ended.
  static const ReplyRecordType backup_exited(
      {reply_field<&BackupExited::tool>("tool"), reply_field<&BackupExited::status>("status"),
       reply_field<&BackupExited::code>("code"), reply_field<&BackupExited::signal>("signal")});
  static const ReplyRecordType backup_done(
      {reply_field<&BackupDone::operation>("operation"), reply_field<&BackupDone::message>("message"),
       reply_field<&BackupDone::path>("path"), reply_field<&BackupDone::bytes>("bytes")});
  // An entry holds a word and a record but not the C++ type, so position alone ties it to a kind.
  // choice_index gives the position and choice_get the value to write. The entries must therefore
  // keep the order of the kinds in JobPayloadDto; a new kind put in the wrong place would have its
  // fields read through another kind's record. The pointers stay good because the records are
  // static. "other" has no record and is written with its type alone.
  static const ReplyChoiceType type("type",
                                    {
                                        {"session", &session},
                                        {"started", &started},
                                        {"statement", &statement},
                                        {"extra", &extra},
                                        {"warning", &warning},
                                        {"wrapper", &wrapper},
                                        {"summary", &summary},
                                        {"rows", &rows},
                                        {"count", &count},
                                        {"progress", &progress},
                                        {"exported", &exported},
                                        {"notice", &notice},
                                        {"importProgress", &import_progress},
                                        {"imported", &imported},
                                        {"retargeted", &retargeted},
                                        {"backupStarted", &backup_started},
                                        {"backupProgress", &backup_progress},
                                        {"backupExited", &backup_exited},
                                        {"backupDone", &backup_done},
                                        {"other", nullptr},
                                    },
                                    &choice_index<JobPayloadDto>, &choice_get<JobPayloadDto>);
  return type.ops;
}

}  // namespace vesk::server
