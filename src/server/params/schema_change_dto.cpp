/*
 * Reads one schema change, where the `op` key names the change and the other keys are that
 * change's fields. The first call builds a table for each kind of change that has fields, then the
 * choice that ties each word to its table and to an alternative of the std::variant. When a change
 * is read, the word picks the alternative, emplace makes it current, and the table writes the
 * fields into the object emplace returned.
 */
#include "server/params/schema_change_dto.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

// For example, {"op":"renameColumn","original":"a","name":"b"} makes RenameColumn current and
// reads "a" and "b" through rename_column; the array form is ["renameColumn","a","b"]. A new
// change needs its table, its entry in the choice, and an alternative at the same place in the
// std::variant.
const TypeOps& TypeOf<SchemaChangeDto>::ops() {
  using namespace schema_change;
  using C = SchemaChangeDto;
  // The choice keeps plain pointers to these tables, so they are static as well and are built
  // before it. The name includes the variant, so a message about a bad field points to the change
  // and not just to the choice.
  static const RecordType add_column("variant SchemaChangeDto::AddColumn", UnknownKeys::Reject,
                                     {required_field<&AddColumn::name>("name"),
                                      required_field<&AddColumn::type_name>("typeName"),
                                      required_field<&AddColumn::nullable>("nullable"),
                                      defaulted_field<&AddColumn::default_value>("default")});
  // `original` names the column to change and there is no key for a new name; that is the work of
  // "renameColumn". Since `nullable` is required, a change of type has to state it too.
  static const RecordType change_column("variant SchemaChangeDto::ChangeColumn", UnknownKeys::Reject,
                                        {required_field<&ChangeColumn::original>("original"),
                                         required_field<&ChangeColumn::type_name>("typeName"),
                                         required_field<&ChangeColumn::nullable>("nullable"),
                                         defaulted_field<&ChangeColumn::default_value>("default")});
  static const RecordType rename_column("variant SchemaChangeDto::RenameColumn", UnknownKeys::Reject,
                                        {required_field<&RenameColumn::original>("original"),
                                         required_field<&RenameColumn::name>("name")});
  // The field belongs to Named, so member_at casts the alternative's address straight to Named.
  // Each alternative read this way must therefore have its Named part at the very start of the
  // object; another base placed before it would make the write land in the wrong place.
  static const RecordType drop_column("variant SchemaChangeDto::DropColumn", UnknownKeys::Reject,
                                      {required_field<&Named::name>("name")});
  // `unique` is last and defaulted, so ["createIndex","i",["a"]] is a full array and leaves
  // `unique` at its initial value.
  static const RecordType create_index("variant SchemaChangeDto::CreateIndex", UnknownKeys::Reject,
                                       {required_field<&CreateIndex::name>("name"),
                                        required_field<&CreateIndex::columns>("columns"),
                                        defaulted_field<&CreateIndex::unique>("unique")});
  static const RecordType drop_index("variant SchemaChangeDto::DropIndex", UnknownKeys::Reject,
                                     {required_field<&Named::name>("name")});
  // The primary and unique keys read the same two fields of Key, under the same layout rule as
  // Named. They keep separate tables so that messages can tell them apart.
  static const RecordType primary_key("variant SchemaChangeDto::PrimaryKey", UnknownKeys::Reject,
                                      {required_field<&Key::name>("name"), required_field<&Key::columns>("columns")});
  static const RecordType unique_key("variant SchemaChangeDto::UniqueKey", UnknownKeys::Reject,
                                     {required_field<&Key::name>("name"), required_field<&Key::columns>("columns")});
  // `columns` and `target_columns` are read as independent lists, and nothing here compares their
  // lengths. To give `onUpdate` in the array form, `onDelete` must be present before it.
  static const RecordType foreign_key("variant SchemaChangeDto::ForeignKey", UnknownKeys::Reject,
                                      {required_field<&ForeignKey::name>("name"),
                                       required_field<&ForeignKey::columns>("columns"),
                                       required_field<&ForeignKey::target>("target"),
                                       required_field<&ForeignKey::target_columns>("targetColumns"),
                                       defaulted_field<&ForeignKey::on_delete>("onDelete"),
                                       defaulted_field<&ForeignKey::on_update>("onUpdate")});
  static const RecordType check("variant SchemaChangeDto::Check", UnknownKeys::Reject,
                                {required_field<&Check::name>("name"),
                                 required_field<&Check::expression>("expression")});
  static const RecordType drop_constraint("variant SchemaChangeDto::DropConstraint", UnknownKeys::Reject,
                                          {required_field<&Named::name>("name")});
  // The one field is the list of columns; this table has no key for the new table's name, and
  // since unknown keys are rejected, sending one fails.
  static const RecordType create_table("variant SchemaChangeDto::CreateTable", UnknownKeys::Reject,
                                       {required_field<&CreateTable::columns>("columns")});
  static const RecordType rename_table("variant SchemaChangeDto::RenameTable", UnknownKeys::Reject,
                                       {required_field<&Named::name>("name")});
  // "dropTable" reads no fields, so it passes over any other key.
  static const TaggedType type("SchemaChangeDto", "op",
                               {record_variant<C, AddColumn>("addColumn", add_column),
                                record_variant<C, ChangeColumn>("changeColumn", change_column),
                                record_variant<C, RenameColumn>("renameColumn", rename_column),
                                record_variant<C, DropColumn>("dropColumn", drop_column),
                                record_variant<C, CreateIndex>("createIndex", create_index),
                                record_variant<C, DropIndex>("dropIndex", drop_index),
                                record_variant<C, PrimaryKey>("primaryKey", primary_key),
                                record_variant<C, UniqueKey>("uniqueKey", unique_key),
                                record_variant<C, ForeignKey>("foreignKey", foreign_key),
                                record_variant<C, Check>("check", check),
                                record_variant<C, DropConstraint>("dropConstraint", drop_constraint),
                                record_variant<C, CreateTable>("createTable", create_table),
                                record_variant<C, RenameTable>("renameTable", rename_table),
                                unit_variant<C, DropTable>("dropTable")});
  return type.ops;
}

}  // namespace vesk::server::params
