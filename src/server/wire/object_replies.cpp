/*
 * Supplies the encoder with field and word tables for the catalog's object records, which other
 * replies nest. The tables are function-local statics, since callers receive references into them.
 * One field is computed while writing: an entry's definition goes out as its size, not its text.
 */
#include "server/wire/object_replies.h"

#include "server/wire/encode/reply_types.h"
#include "server/wire/error_field.h"

namespace vesk::server {

namespace {

const ReplyOps& definition_bytes_ops() {
  // The value arrives untyped, so these ops fit only a std::string member; the compiler cannot
  // catch another type. The size is in bytes, not characters: "SELECT 1" gives 8, an empty
  // definition 0.
  static const ReplyOps ops{[](ReplySink& sink, const void* value, const void*) {
                              sink.unsigned_integer(static_cast<const std::string*>(value)->size());
                            },
                            nullptr, nullptr};
  return ops;
}

}  // namespace

const ReplyOps& ReplyOf<core::TableRef>::ops() {
  static const ReplyRecordType type(
      {reply_field<&core::TableRef::schema>("schema"), reply_field<&core::TableRef::name>("name")});
  return type.ops;
}

const ReplyOps& ReplyOf<core::ObjectKind>::ops() {
  // The words go by enumerator position, so both orders must change together.
  static const ReplyWordType type({"view", "materializedView", "trigger", "function", "procedure", "sequence"},
                                  &word_position<core::ObjectKind>);
  return type.ops;
}

const ReplyOps& ReplyOf<core::ObjectRef>::ops() {
  using R = core::ObjectRef;
  static const ReplyRecordType type({reply_field<&R::schema>("schema"), reply_field<&R::name>("name"),
                                     reply_field<&R::kind>("kind"), reply_field<&R::identity>("identity"),
                                     reply_field<&R::owner>("owner")});
  return type.ops;
}

const ReplyOps& ReplyOf<core::ObjectProperty>::ops() {
  using R = core::ObjectProperty;
  static const ReplyRecordType type({reply_field<&R::name>("name"), reply_field<&R::value>("value")});
  return type.ops;
}

const ReplyOps& ReplyOf<core::ObjectEntry>::ops() {
  using R = core::ObjectEntry;
  static const ReplyRecordType type({
      reply_field<&R::object>("object"),
      reply_field<&R::dependencies>("dependencies"),
      reply_field<&R::dependents>("dependents"),
      reply_field<&R::properties>("properties"),
      ReplyFieldSpec{"definitionBytes", false, &reply_detail::member_at<&R::definition>, &definition_bytes_ops},
  });
  return type.ops;
}

const ReplyOps& ReplyOf<core::ObjectFailure>::ops() {
  using R = core::ObjectFailure;
  // A failure always has an error, hence the plain encoder rather than the optional one.
  static const ReplyRecordType type(
      {reply_field<&R::object>("object"), reply_field_as<&R::error>("error", &vesk_error_ops)});
  return type.ops;
}

}  // namespace vesk::server
