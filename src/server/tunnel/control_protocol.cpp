/*
 * Turns control requests and service replies into JSON text and back. The encoders write straight
 * through a json::Writer, and the readers parse the whole text first, check that it is an object
 * and then take the fields one by one, stopping at the first fault. read_service_reply hands each
 * item to read_status, which shares the small field readers with it. Nothing is kept between
 * calls, and a failed read returns an error, not a partly filled value.
 */
#include "server/tunnel/control_protocol.h"

#include <array>
#include <utility>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "base/json/reader_messages.h"
#include "base/json/writer.h"

namespace vesk::server {

namespace json = base::json;

namespace {

// Gives the readers' faults one error kind, so the message alone tells them apart.
core::VeskError reader_error(std::string message) { return core::VeskError::other(std::move(message)); }

void write_optional(json::Writer& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

// Success with an empty optional stands for both an absent key and null, the form write_optional
// writes. A value that read_string refuses is an error, not an empty text.
core::Result<std::optional<std::string>> read_optional_text(const json::Object& object, std::string_view key) {
  const auto* value = object.find(key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  auto text = json::read_string(*value);
  if (!text) return core::fail(reader_error(text.error().message()));
  return std::optional<std::string>(std::string(*text));
}

core::Result<bool> read_required_bool(const json::Object& object, std::string_view key) {
  const auto* value = object.find(key);
  if (value == nullptr) return core::fail(reader_error(json::missing_field(key)));
  auto flag = json::read_bool(*value);
  if (!flag) return core::fail(reader_error(flag.error().message()));
  return *flag;
}

// Reads the fields in a fixed order, so an item with several faults reports the first in this
// order, not in the text's order: id, state, error, needsSignIn, note, canUseOutside.
core::Result<TunnelStatus> read_status(const json::Value& value) {
  if (!value.is_object()) {
    return core::fail(reader_error(json::invalid_type(json::describe_found(value), "struct TunnelStatus")));
  }
  const auto& object = value.as_object();
  TunnelStatus status;
  for (const std::string_view key : {"id", "state"}) {
    const auto* field = object.find(key);
    if (field == nullptr) return core::fail(reader_error(json::missing_field(key)));
    auto text = json::read_string(*field);
    if (!text) return core::fail(reader_error(text.error().message()));
    (key == "id" ? status.id : status.state) = std::string(*text);
  }
  auto error = read_optional_text(object, "error");
  if (!error) return core::fail(std::move(error.error()));
  status.error = std::move(*error);
  auto sign_in = read_required_bool(object, "needsSignIn");
  if (!sign_in) return core::fail(std::move(sign_in.error()));
  status.needs_sign_in = *sign_in;
  auto note = read_optional_text(object, "note");
  if (!note) return core::fail(std::move(note.error()));
  status.note = std::move(*note);
  // Being absent is allowed, but a value that is present must still be a boolean.
  if (object.contains("canUseOutside")) {
    auto outside = read_required_bool(object, "canUseOutside");
    if (!outside) return core::fail(std::move(outside.error()));
    status.can_use_outside = *outside;
  }
  return status;
}

}  // namespace

std::string encode_control(const Control& control) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object().key("action").string(control.action).key("id");
  write_optional(writer, control.id);
  writer.end_object();
  return out;
}

core::Result<Control> read_control(std::string_view text) {
  auto parsed = json::parse_located(text);
  if (!parsed) return core::fail(reader_error(parsed.error().message()));
  if (!parsed->is_object()) {
    return core::fail(reader_error(json::invalid_type(json::describe_found(*parsed), "struct Control")));
  }
  static constexpr std::array<std::string_view, 2> keys = {"action", "id"};
  const auto& object = parsed->as_object();
  // Keys are judged before values, so {"action":1,"x":2} is refused for x, not for the type of
  // action.
  for (const auto& member : object) {
    if (member.key() != keys[0] && member.key() != keys[1]) {
      return core::fail(reader_error(json::unknown_field(member.key(), json::name_list(keys))));
    }
    // find yields one value for a key, so a repeat has to be caught here or one of the two would
    // be dropped unseen.
    if (member.repeated()) return core::fail(reader_error(json::duplicate_field(member.key())));
  }
  const auto* action = object.find("action");
  if (action == nullptr) return core::fail(reader_error(json::missing_field("action")));
  auto word = json::read_string(*action);
  if (!word) return core::fail(reader_error(word.error().message()));
  auto id = read_optional_text(object, "id");
  if (!id) return core::fail(std::move(id.error()));
  return Control{std::string(*word), std::move(*id)};
}

// Absent texts are written as null, so every item carries the same six keys. read_status looks
// them up by these names, and a renamed key has to change in both.
std::string encode_service_reply(const ServiceReply& reply) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object().key("running").boolean(reply.running).key("items").begin_array();
  for (const auto& item : reply.items) {
    writer.begin_object().key("id").string(item.id).key("state").string(item.state).key("error");
    write_optional(writer, item.error);
    writer.key("needsSignIn").boolean(item.needs_sign_in).key("note");
    write_optional(writer, item.note);
    writer.key("canUseOutside").boolean(item.can_use_outside).end_object();
  }
  writer.end_array().key("error");
  write_optional(writer, reply.error);
  writer.end_object();
  return out;
}

// Unlike read_control, does not walk the members, which is why a key it does not know passes
// without a fault.
core::Result<ServiceReply> read_service_reply(std::string_view text) {
  auto parsed = json::parse_located(text);
  if (!parsed) return core::fail(reader_error(parsed.error().message()));
  if (!parsed->is_object()) {
    return core::fail(reader_error(json::invalid_type(json::describe_found(*parsed), "struct ServiceReply")));
  }
  const auto& object = parsed->as_object();
  ServiceReply reply;
  auto running = read_required_bool(object, "running");
  if (!running) return core::fail(std::move(running.error()));
  reply.running = *running;
  const auto* items = object.find("items");
  if (items == nullptr) return core::fail(reader_error(json::missing_field("items")));
  if (!items->is_array()) {
    return core::fail(reader_error(json::invalid_type(json::describe_found(*items), "a sequence")));
  }
  // One bad item fails the whole reply; an empty array gives no items and is valid.
  for (const auto& item : items->as_array()) {
    auto status = read_status(item);
    if (!status) return core::fail(std::move(status.error()));
    reply.items.push_back(std::move(*status));
  }
  auto error = read_optional_text(object, "error");
  if (!error) return core::fail(std::move(error.error()));
  reply.error = std::move(*error);
  return reply;
}

}  // namespace vesk::server
