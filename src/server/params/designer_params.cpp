/*
 * Describes to the params reader the requests for explaining a query, generating SQL, showing a
 * table's structure or the schema graph, and planning and applying schema changes. A plan request
 * names a connection and a table, while applying or looking up a plan takes only its `planId` and
 * no connection. All of the records refuse unknown keys.
 */
#include "server/params/designer_params.h"

#include "server/params/record_key_lists.h"
#include "server/params/record_types.h"

namespace vesk::server::params {

// The array form needs the elements through `analyze`; `approved` may be
// left off the end.
const TypeOps& TypeOf<ExplainParams>::ops() {
  using R = ExplainParams;
  // The key words come from a shared list and are picked by index, so the list and the fields
  // below must keep the same order. If two entries of the list changed places, each word would
  // fill the other's member, and the compiler would not notice.
  constexpr auto& k = kExplainParamsKeys;
  static const RecordType type("ExplainParams", UnknownKeys::Reject,
                               {required_field<&R::conn>(k[0]), required_field<&R::tab>(k[1]),
                                required_field<&R::sql>(k[2]), defaulted_field<&R::selection>(k[3]),
                                defaulted_field<&R::caret>(k[4]), required_field<&R::analyze>(k[5]),
                                defaulted_field<&R::approved>(k[6])});
  return type.ops;
}

const TypeOps& TypeOf<GenerateSqlParams>::ops() {
  using R = GenerateSqlParams;
  // Same pairing by index as in ExplainParams: k[3] must remain the word for `kind`, and a new
  // field needs its key at the matching place in the list.
  constexpr auto& k = kGenerateSqlParamsKeys;
  static const RecordType type("GenerateSqlParams", UnknownKeys::Reject,
                               {required_field<&R::conn>(k[0]), required_field<&R::schema>(k[1]),
                                required_field<&R::name>(k[2]), required_field<&R::kind>(k[3])});
  return type.ops;
}

// Takes the same first three fields as GenerateSqlParams but has no `kind`; as unknown keys are
// refused, a request that sends one fails.
const TypeOps& TypeOf<StructureParams>::ops() {
  using R = StructureParams;
  static const RecordType type("StructureParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::schema>("schema"),
                                required_field<&R::name>("name")});
  return type.ops;
}

const TypeOps& TypeOf<SchemaGraphParams>::ops() {
  static const RecordType type("SchemaGraphParams", UnknownKeys::Reject,
                               {required_field<&SchemaGraphParams::conn>("conn")});
  return type.ops;
}

const TypeOps& TypeOf<DesignerOptionsParams>::ops() {
  static const RecordType type("DesignerOptionsParams", UnknownKeys::Reject,
                               {required_field<&DesignerOptionsParams::conn>("conn")});
  return type.ops;
}

// `change` is read by its own type's reader, so an error inside it fails the whole request before
// any planning starts.
const TypeOps& TypeOf<PlanSchemaParams>::ops() {
  using R = PlanSchemaParams;
  static const RecordType type("PlanSchemaParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::table>("table"),
                                required_field<&R::change>("change")});
  return type.ops;
}

// `columns` must be sent even when there is nothing to list; leaving it out is an error, not an
// empty grid.
const TypeOps& TypeOf<PlanColumnsParams>::ops() {
  using R = PlanColumnsParams;
  static const RecordType type("PlanColumnsParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::table>("table"),
                                required_field<&R::columns>("columns")});
  return type.ops;
}

// `understood` must be sent explicitly, so a client cannot skip it by omission. `typedName` may be
// left out, and an array may then stop after two elements.
const TypeOps& TypeOf<ApplySchemaParams>::ops() {
  using R = ApplySchemaParams;
  static const RecordType type("ApplySchemaParams", UnknownKeys::Reject,
                               {required_field<&R::plan_id>("planId"), required_field<&R::understood>("understood"),
                                defaulted_field<&R::typed_name>("typedName")});
  return type.ops;
}

const TypeOps& TypeOf<SchemaPlanParams>::ops() {
  static const RecordType type("SchemaPlanParams", UnknownKeys::Reject,
                               {required_field<&SchemaPlanParams::plan_id>("planId")});
  return type.ops;
}

}  // namespace vesk::server::params
