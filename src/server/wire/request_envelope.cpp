/*
 * Parses one request text as JSON and turns it into an `Envelope`, picking the array or the object
 * reader by the kind of the top-level value. Both readers pass their values to one filler
 * addressed by field position, so the two forms share type checks and error wording. The first
 * failure ends the read and comes back as text. The id reader is a separate, lenient path: it
 * parses the text again and falls back to 0 instead of reporting an error.
 */
#include "server/wire/request_envelope.h"

#include <algorithm>
#include <array>

#include "base/json/parse.h"
#include "base/json/read.h"

namespace vesk::server {

namespace {

namespace json = base::json;

// The order is a contract: a position here is also the array form's element index and the case
// number in `fill_field`.
constexpr std::array<std::string_view, 3> field_names{"id", "method", "params"};

std::expected<void, std::string> fill_field(Envelope& envelope, std::size_t field, const json::Value& value) {
  switch (field) {
    case 0: {
      auto id = json::read_u64(value);
      if (!id) return std::unexpected("field `id`: " + id.error().message());
      envelope.id = *id;
      return {};
    }
    case 1: {
      auto method = json::read_string(value);
      if (!method) return std::unexpected("field `method`: " + method.error().message());
      envelope.method = std::string(*method);
      return {};
    }
    // Only position 2 gets here, as both callers keep the index below 3. The value is taken as it
    // is, whatever its JSON type.
    default:
      envelope.params = value;
      return {};
  }
}

std::expected<Envelope, std::string> read_array(const json::Array& items) {
  if (items.size() < 2 || items.size() > 3) {
    return std::unexpected("invalid length " + std::to_string(items.size()) +
                           ", expected an array of 2 or 3 elements");
  }
  Envelope envelope;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (auto filled = fill_field(envelope, i, items[i]); !filled) return std::unexpected(std::move(filled.error()));
  }
  return envelope;
}

std::expected<Envelope, std::string> read_object(const json::Object& members) {
  Envelope envelope;
  std::array<bool, 3> seen{};
  for (const json::Member& member : members) {
    const auto* known = std::find(field_names.begin(), field_names.end(), member.key());
    if (known == field_names.end()) continue;
    // Unknown names were skipped above, so a repeat of one of those is no error here.
    if (member.repeated()) return std::unexpected("duplicate field `" + std::string(*known) + "`");
    const auto field = static_cast<std::size_t>(known - field_names.begin());
    if (auto filled = fill_field(envelope, field, member.value); !filled) {
      return std::unexpected(std::move(filled.error()));
    }
    seen[field] = true;
  }
  // Checks positions 0 and 1 only, `id` and `method`; an object without `params` keeps the default
  // value. With both missing, the error names `id`.
  for (std::size_t i = 0; i < 2; ++i) {
    if (!seen[i]) return std::unexpected("missing field `" + std::string(field_names[i]) + "`");
  }
  return envelope;
}

}  // namespace

std::expected<Envelope, std::string> read_envelope(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  if (const json::Array* items = parsed->if_array()) return read_array(*items);
  if (const json::Object* members = parsed->if_object()) return read_object(*members);
  return std::unexpected("invalid type: " + json::describe_found(*parsed) + ", expected a request object or array");
}

// An array frame gives 0 even when its id is readable: `[7,"m"]` has id 7 in `read_envelope` and 0
// here. A 0 therefore does not tell a failed read from an id of 0.
std::uint64_t read_request_id(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return 0;
  const json::Value* id = parsed->as_object().find("id");
  if (!id) return 0;
  return json::read_u64(*id).value_or(0);
}

}  // namespace vesk::server
