/*
 * Converts the results of finding and importing connections, and of opening the demo database,
 * into reply records, and defines the JSON keys of those records. A list of sources is converted
 * one source at a time, and each source converts its offers through candidate_dto, which is where
 * the password is dropped. 64-bit counts pass through saturated on their way to the 32-bit wire
 * fields. The ops() tables are function-local statics that live until the program ends, and nested
 * records are written through their own tables.
 */
#include "server/wire/import_replies.h"

#include <algorithm>
#include <limits>

#include "server/wire/danger_dto.h"
#include "server/wire/encode/reply_types.h"

namespace vesk::server {
namespace {

namespace ci = engine::connection_import;

// Limits a count to the 32-bit range instead of letting the cast wrap: 4294967301 becomes
// 4294967295, not 5.
std::uint32_t saturated(std::uint64_t count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// The password itself has no field in the record, so only its presence can reach the wire. Keep it
// that way when adding fields.
ImportCandidateDto candidate_dto(const ci::ImportOffer& offer) {
  const engine::SavedConnection& c = offer.connection;
  ImportCandidateDto dto;
  dto.key = offer.key;
  dto.name = c.name;
  dto.engine = std::string(engine::engine_text(c.engine));
  dto.address = ci::import_candidate_address(c);
  dto.env = offer.env;
  // An offer holding an empty password text still counts as having one, since only the presence of
  // the optional is tested.
  dto.has_password = offer.password.has_value();
  // SQLite is exempt from needing a password. A Postgres offer without one gives has_password
  // false and needs_password true, a SQLite offer without one gives false for both, and the two
  // are never true together.
  dto.needs_password = !offer.password && c.engine != core::EngineKind::Sqlite;
  dto.read_only = c.read_only;
  dto.notes = offer.notes;
  return dto;
}

}  // namespace

// Offers keep their order. The tool, format and state go out as text, and the texts are copied
// into strings the record owns.
ImportSourceDto import_source_dto(const ci::ImportSource& source) {
  ImportSourceDto dto;
  dto.source = std::string(ci::import_tool_key(source.tool));
  dto.label = std::string(ci::import_tool_label(source.tool));
  dto.candidates.reserve(source.offers.size());
  for (const ci::ImportOffer& offer : source.offers) dto.candidates.push_back(candidate_dto(offer));
  dto.message = source.message;
  // Without a kind the format stays empty, so the reply can tell an undetermined format from a
  // named one.
  if (source.kind) dto.format = std::string(ci::import_source_kind_id(*source.kind));
  dto.state = std::string(ci::import_source_state_text(source.state));
  dto.hint = source.hint;
  // Each engine keeps its own count, and each count is limited separately.
  for (const auto& [engine, count] : source.unsupported_engines) dto.unsupported_engines.push_back({engine, saturated(count)});
  dto.flagged = saturated(source.flagged);
  dto.flag_reasons = source.flag_reasons;
  dto.malformed = saturated(source.malformed);
  dto.duplicates = saturated(source.duplicates);
  dto.already_saved = source.already_saved;
  return dto;
}

// One entry per source, in the order given. A source without offers is still listed, with its
// state and messages, and no sources at all gives an empty list.
ImportableConnectionsResult importable_connections_result(const std::vector<ci::ImportSource>& sources) {
  ImportableConnectionsResult result;
  result.sources.reserve(sources.size());
  for (const ci::ImportSource& source : sources) result.sources.push_back(import_source_dto(source));
  return result;
}

ImportConnectionsResult import_connections_result(const ci::ImportRunResult& run) {
  ImportConnectionsResult result;
  // Only the id and name of a new connection go out. Both are strings filled by position, so
  // swapping them would still compile.
  for (const ci::ImportedConnection& imported : run.imported) result.imported.push_back({imported.id, imported.name});
  result.skipped = saturated(run.skipped);
  result.keychain_warning = run.keychain_warning;
  result.message = run.message;
  return result;
}

// Filled by position: the connection's id first, then whether the database was created.
OpenDemoResult open_demo_result(const engine::DemoDatabase& demo) { return {demo.connection.id, demo.created}; }

const ReplyOps& ReplyOf<UnsupportedEngineDto>::ops() {
  using R = UnsupportedEngineDto;
  static const ReplyRecordType type({reply_field<&R::engine>("engine"), reply_field<&R::count>("count")});
  return type.ops;
}

const ReplyOps& ReplyOf<ImportCandidateDto>::ops() {
  using R = ImportCandidateDto;
  // A member of the struct is sent only if it is listed here. "env" is optional but keeps its key
  // when empty.
  static const ReplyRecordType type({
      reply_field<&R::key>("key"),
      reply_field<&R::name>("name"),
      reply_field<&R::engine>("engine"),
      reply_field<&R::address>("address"),
      reply_field<&R::env>("env"),
      reply_field<&R::has_password>("hasPassword"),
      reply_field<&R::needs_password>("needsPassword"),
      reply_field<&R::read_only>("readOnly"),
      reply_field<&R::notes>("notes"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<ImportSourceDto>::ops() {
  using R = ImportSourceDto;
  // "message", "format" and "hint" are optional and written as plain fields, so their keys stay in
  // the reply when they hold nothing. "candidates" and "unsupportedEngines" are lists of records
  // with tables of their own.
  static const ReplyRecordType type({
      reply_field<&R::source>("source"),
      reply_field<&R::label>("label"),
      reply_field<&R::candidates>("candidates"),
      reply_field<&R::message>("message"),
      reply_field<&R::format>("format"),
      reply_field<&R::state>("state"),
      reply_field<&R::hint>("hint"),
      reply_field<&R::unsupported_engines>("unsupportedEngines"),
      reply_field<&R::flagged>("flagged"),
      reply_field<&R::flag_reasons>("flagReasons"),
      reply_field<&R::malformed>("malformed"),
      reply_field<&R::duplicates>("duplicates"),
      reply_field<&R::already_saved>("alreadySaved"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<ImportableConnectionsResult>::ops() {
  static const ReplyRecordType type({reply_field<&ImportableConnectionsResult::sources>("sources")});
  return type.ops;
}

const ReplyOps& ReplyOf<ImportedConnectionDto>::ops() {
  using R = ImportedConnectionDto;
  static const ReplyRecordType type({reply_field<&R::id>("id"), reply_field<&R::name>("name")});
  return type.ops;
}

const ReplyOps& ReplyOf<ImportConnectionsResult>::ops() {
  using R = ImportConnectionsResult;
  // "imported" is written with the id and name table above, while "skipped" is just a number: the
  // reply does not say which connections were left out.
  static const ReplyRecordType type({
      reply_field<&R::imported>("imported"),
      reply_field<&R::skipped>("skipped"),
      reply_field<&R::keychain_warning>("keychainWarning"),
      reply_field<&R::message>("message"),
  });
  return type.ops;
}

const ReplyOps& ReplyOf<OpenDemoResult>::ops() {
  using R = OpenDemoResult;
  static const ReplyRecordType type({reply_field<&R::connection_id>("connectionId"), reply_field<&R::created>("created")});
  return type.ops;
}

}  // namespace vesk::server
