/*
 * Builds the table structure reply and maps it and the schema designer, backup and job replies to
 * their wire keys. structure_result joins the catalog's facts with the column records made for
 * editing; the field tables then write the joined record, going down through columns, indexes,
 * constraints, keys and triggers. Foreign keys need special writers, because one nested wire
 * object is made from two flat members. The tables are statics built on first use.
 */
#include "server/wire/structure_replies.h"

#include <algorithm>
#include <utility>

#include "server/wire/encode/reply_types.h"
#include "server/wire/table_entry.h"

namespace vesk::server {

namespace {

// Stands in for a member accessor in a field spec and hands on the record itself. A table
// reference needs two members at once, which a pointer to a single member cannot give.
const void* whole_record(const void* record) { return record; }

// Writes both ends of a foreign key in the same shape. The 2 must match the number of keys written
// before end_object.
void write_table_ref(ReplySink& sink, const std::string& schema, const std::string& name) {
  sink.begin_object(2);
  sink.key("schema");
  sink.string(schema);
  sink.key("name");
  sink.string(name);
  sink.end_object();
}

// A foreign key keeps both ends as separate schema and table texts; the
// wire nests each end as a table reference.
const ReplyOps& key_table_ops() {
  // The cast holds only because the spec uses whole_record, which passes the complete
  // TableForeignKey. With member_at the pointer would lead to one member and the cast would be
  // wrong.
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              const auto& key = *static_cast<const core::TableForeignKey*>(value);
                              write_table_ref(sink, key.schema, key.table);
                            },
                            nullptr, nullptr};
  return ops;
}

const ReplyOps& referenced_table_ops() {
  // The other end of the same key. For a key from public.orders to public.users, key_table_ops
  // writes schema "public" and name "orders", and this writes "public" and "users".
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              const auto& key = *static_cast<const core::TableForeignKey*>(value);
                              write_table_ref(sink, key.ref_schema, key.ref_table);
                            },
                            nullptr, nullptr};
  return ops;
}

}  // namespace

const ReplyOps& ReplyOf<StructureColumnDto>::ops() {
  using R = StructureColumnDto;
  // The editing record is nested under "column", not merged with the facts beside it. The member
  // is default_value because default is a C++ keyword; the wire key has no such limit.
  static const ReplyRecordType type({
      reply_field<&R::column>("column"),
      reply_field<&R::default_value>("default"),
      reply_field<&R::generated>("generated"),
      reply_field<&R::identity>("identity"),
      reply_field<&R::collation>("collation"),
      reply_field<&R::comment>("comment"),
      reply_field<&R::extra>("extra"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<core::IndexKey>::ops() {
  using R = core::IndexKey;
  static const ReplyRecordType type({reply_field<&R::column>("column"), reply_field<&R::expression>("expression"),
                                     reply_field<&R::descending>("descending"),
                                     reply_field<&R::included>("included")});
  return type.ops;
}

const ReplyOps& ReplyOf<core::TableIndex>::ops() {
  using R = core::TableIndex;
  // The member keys goes out as "columns", so a search for the wire name will not lead to the
  // member.
  static const ReplyRecordType type({
      reply_field<&R::name>("name"),
      reply_field<&R::unique>("unique"),
      reply_field<&R::primary>("primary"),
      reply_field<&R::constraint_owned>("constraintOwned"),
      reply_field<&R::method>("method"),
      reply_field<&R::keys>("columns"),
      reply_field<&R::predicate>("predicate"),
      reply_field<&R::definition>("definition"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<core::ConstraintKind>::ops() {
  // Words are found by position, as "primary" at 0 and "foreign" at 2, so this list must follow
  // the order of core::ConstraintKind.
  static const ReplyWordType type({"primary", "unique", "foreign", "check", "exclusion", "other"},
                                  &word_position<core::ConstraintKind>);
  return type.ops;
}

const ReplyOps& ReplyOf<core::TableConstraint>::ops() {
  using R = core::TableConstraint;
  static const ReplyRecordType type({reply_field<&R::name>("name"), reply_field<&R::kind>("kind"),
                                     reply_field<&R::columns>("columns"),
                                     reply_field<&R::definition>("definition")});
  return type.ops;
}

const ReplyOps& ReplyOf<core::TableForeignKey>::ops() {
  using R = core::TableForeignKey;
  // "table" and "referencedTable" both receive the whole key and differ only in their ops.
  // Exchanging the two would turn the direction of the relationship round without a compile error.
  static const ReplyRecordType type({
      reply_field<&R::name>("name"),
      ReplyFieldSpec{"table", false, &whole_record, &key_table_ops},
      reply_field<&R::columns>("columns"),
      ReplyFieldSpec{"referencedTable", false, &whole_record, &referenced_table_ops},
      reply_field<&R::ref_columns>("referencedColumns"),
      reply_field<&R::update>("onUpdate"),
      reply_field<&R::delete_action>("onDelete"),
      reply_field<&R::definition>("definition"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<core::TableTrigger>::ops() {
  using R = core::TableTrigger;
  static const ReplyRecordType type({reply_field<&R::name>("name"), reply_field<&R::definition>("definition")});
  return type.ops;
}

const ReplyOps& ReplyOf<StructureResult>::ops() {
  using R = StructureResult;
  // "kind" is the text that structure_result chose, "view" or "table"; it has nothing to do with
  // the words of ConstraintKind.
  static const ReplyRecordType type({
      reply_field<&R::table>("table"),
      reply_field<&R::kind>("kind"),
      reply_field<&R::columns>("columns"),
      reply_field<&R::indexes>("indexes"),
      reply_field<&R::constraints>("constraints"),
      reply_field<&R::foreign_keys>("foreignKeys"),
      reply_field<&R::incoming_foreign_keys>("incomingForeignKeys"),
      reply_field<&R::triggers>("triggers"),
      reply_field<&R::definition>("definition"),
      reply_field<&R::comment>("comment"),
  });
  return type.ops;
}

// Takes both arguments by value and moves their contents out, so a caller that passes them with
// std::move avoids copying the texts and lists. The designated initializers must keep the order in
// which StructureResult declares its members.
StructureResult structure_result(core::TableStructure structure, std::vector<EditColumnDto> columns) {
  StructureResult result{
      .table = {std::move(structure.schema), std::move(structure.name)},
      .kind = structure.is_view ? "view" : "table",
      .columns = {},
      .indexes = std::move(structure.indexes),
      .constraints = std::move(structure.constraints),
      .foreign_keys = std::move(structure.foreign_keys),
      .incoming_foreign_keys = std::move(structure.incoming_foreign_keys),
      .triggers = std::move(structure.triggers),
      .definition = std::move(structure.definition),
      .comment = std::move(structure.comment),
  };
  // Columns are paired up to the shorter list: five facts and three editing records give three
  // columns, and the rest are dropped. If either list is empty, so is the result.
  // structure.columns can still be read here because the moves above did not touch it.
  const std::size_t count = std::min(structure.columns.size(), columns.size());
  result.columns.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& facts = structure.columns[i];
    // Pairing is by index and no names are compared, so both lists must arrive in the same column
    // order. The braces follow the member order of StructureColumnDto; exchanging two members of
    // the same type would compile and put a value under the wrong key.
    result.columns.push_back({std::move(columns[i]), std::move(facts.default_value),
                              std::move(facts.generation_expression), std::move(facts.identity),
                              std::move(facts.collation), std::move(facts.comment), std::move(facts.extra)});
  }
  return result;
}

const ReplyOps& ReplyOf<SchemaGraphTableDto>::ops() {
  using R = SchemaGraphTableDto;
  static const ReplyRecordType type({reply_field<&R::table>("table"), reply_field<&R::columns>("columns")});
  return type.ops;
}

const ReplyOps& ReplyOf<SchemaGraphResult>::ops() {
  using R = SchemaGraphResult;
  // "truncated" and "totalTables" are members of their own, filled by whoever builds the result;
  // nothing here derives them from the length of "tables".
  static const ReplyRecordType type({reply_field<&R::tables>("tables"), reply_field<&R::relationships>("relationships"),
                                     reply_field<&R::truncated>("truncated"),
                                     reply_field<&R::total_tables>("totalTables")});
  return type.ops;
}

const ReplyOps& ReplyOf<DesignerOpDto>::ops() {
  using R = DesignerOpDto;
  static const ReplyRecordType type({reply_field<&R::op>("op"), reply_field<&R::id>("id"),
                                     reply_field<&R::title>("title"), reply_field<&R::group>("group"),
                                     reply_field<&R::one_column>("oneColumn"),
                                     reply_field<&R::many_columns>("manyColumns")});
  return type.ops;
}

const ReplyOps& ReplyOf<DesignerOptionsResult>::ops() {
  using R = DesignerOptionsResult;
  // The three lists stay under separate keys, so a client can tell operations, types and actions
  // apart without a tag on each entry.
  static const ReplyRecordType type(
      {reply_field<&R::ops>("ops"), reply_field<&R::types>("types"), reply_field<&R::actions>("actions")});
  return type.ops;
}

const ReplyOps& ReplyOf<SchemaPlanResult>::ops() {
  using R = SchemaPlanResult;
  // "sql" and "steps" are written from separate members, and this table does not check one against
  // the other. The code that builds the plan must keep them consistent.
  static const ReplyRecordType type({
      reply_field<&R::plan_id>("planId"),
      reply_field<&R::conn>("conn"),
      reply_field<&R::table>("table"),
      reply_field<&R::sql>("sql"),
      reply_field<&R::destructive>("destructive"),
      reply_field<&R::warnings>("warnings"),
      reply_field<&R::rebuild>("rebuild"),
      reply_field<&R::atomic>("atomic"),
      reply_field<&R::steps>("steps"),
      reply_field<&R::asks_for_name>("asksForName"),
      reply_field<&R::locked>("locked"),
      reply_field<&R::catalog_version>("catalogVersion"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<BackupInfoResult>::ops() {
  using R = BackupInfoResult;
  // "backupOff" and "restoreOff" are separate members, so the state of one says nothing about the
  // other.
  static const ReplyRecordType type({
      reply_field<&R::name>("name"),
      reply_field<&R::backup_off>("backupOff"),
      reply_field<&R::restore_off>("restoreOff"),
      reply_field<&R::suggested_name>("suggestedName"),
      reply_field<&R::folder>("folder"),
      reply_field<&R::target>("target"),
      reply_field<&R::production>("production"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<RestorePromptResult>::ops() {
  using R = RestorePromptResult;
  static const ReplyRecordType type({reply_field<&R::title>("title"), reply_field<&R::description>("description"),
                                     reply_field<&R::ok_text>("okText"), reply_field<&R::production>("production")});
  return type.ops;
}

const ReplyOps& ReplyOf<FailedStepDto>::ops() {
  // Both values are written as stored. Whether number counts from 0 or 1 is settled where the step
  // is filled in, not here.
  static const ReplyRecordType type(
      {reply_field<&FailedStepDto::number>("number"), reply_field<&FailedStepDto::sql>("sql")});
  return type.ops;
}

const ReplyOps& ReplyOf<JobStartedResult>::ops() {
  // A single id is still wrapped in an object, so further keys can be added without changing the
  // shape that clients read.
  static const ReplyRecordType type({reply_field<&JobStartedResult::job_id>("jobId")});
  return type.ops;
}

}  // namespace vesk::server
