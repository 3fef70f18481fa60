/*
 * Builds the reading tables of the object workspace, from a reference to one object up to the
 * requests that plan, apply or discard a change to it. The reference's table serves both the
 * definition request and the two kinds of change, so a field altered there alters each of them.
 * Applying and discarding carry a plan's id in place of the change. Every record refuses unknown
 * keys. The tables are function statics, built on the first call, so the references handed out
 * stay valid while the program runs.
 */
#include "server/params/object_params.h"

#include "server/params/record_types.h"

namespace vesk::server::params {

const TypeOps& TypeOf<ObjectRefDto>::ops() {
  using R = ObjectRefDto;
  // `identity` and `owner` may be left out, giving an empty text and none; a view, say, needs just
  // schema, name and kind.
  static const RecordType type("ObjectRefDto", UnknownKeys::Reject,
                               {required_field<&R::schema>("schema"), required_field<&R::name>("name"),
                                required_field<&R::kind>("kind"), defaulted_field<&R::identity>("identity"),
                                defaulted_field<&R::owner>("owner")});
  return type.ops;
}

const TypeOps& TypeOf<ObjectChangeDto>::ops() {
  using namespace object_change;
  static const RecordType definition("variant ObjectChangeDto::Definition", UnknownKeys::Reject,
                                     {required_field<&Definition::object>("object"),
                                      required_field<&Definition::sql>("sql")});
  // A drop takes no `sql`: {"op":"drop","object":{...},"sql":"x"} is refused as holding an unknown
  // key.
  static const RecordType drop("variant ObjectChangeDto::Drop", UnknownKeys::Reject,
                               {required_field<&Drop::object>("object")});
  // The tag here is "op"; the "kind" inside `object` is a different thing, the sort of object
  // changed.
  static const TaggedType type("ObjectChangeDto", "op",
                               {record_variant<ObjectChangeDto, Definition>("definition", definition),
                                record_variant<ObjectChangeDto, Drop>("drop", drop)});
  return type.ops;
}

const TypeOps& TypeOf<ObjectDefinitionParams>::ops() {
  using R = ObjectDefinitionParams;
  static const RecordType type("ObjectDefinitionParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::object>("object")});
  return type.ops;
}

const TypeOps& TypeOf<PlanObjectParams>::ops() {
  using R = PlanObjectParams;
  static const RecordType type("PlanObjectParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::change>("change")});
  return type.ops;
}

const TypeOps& TypeOf<ApplyObjectParams>::ops() {
  using R = ApplyObjectParams;
  // `understood` must be sent even when false, while a missing `typedName` leaves `typed_name`
  // unset and is left to the method to judge.
  static const RecordType type("ApplyObjectParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::plan_id>("planId"),
                                required_field<&R::understood>("understood"),
                                defaulted_field<&R::typed_name>("typedName")});
  return type.ops;
}

const TypeOps& TypeOf<DiscardObjectPlanParams>::ops() {
  using R = DiscardObjectPlanParams;
  static const RecordType type("DiscardObjectPlanParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::plan_id>("planId")});
  return type.ops;
}

// `schema` may be left out of the array form; `name` after it may not.
const TypeOps& TypeOf<NewObjectDraftParams>::ops() {
  using R = NewObjectDraftParams;
  // The array [1,"view"] gets past `schema` by its default and then fails at `name`, so an array
  // needs at least four elements. `owner` is read as a text, not as the table reference that
  // ObjectRefDto holds.
  static const RecordType type("NewObjectDraftParams", UnknownKeys::Reject,
                               {required_field<&R::conn>("conn"), required_field<&R::kind>("kind"),
                                defaulted_field<&R::schema>("schema"), required_field<&R::name>("name"),
                                defaulted_field<&R::owner>("owner")});
  return type.ops;
}

}  // namespace vesk::server::params
