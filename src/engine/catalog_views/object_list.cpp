/*
 * Turns the core's catalog reply into a list with two sides: groups for display, which carry only
 * the size of each definition, and `kept`, which holds every object with a capped definition for
 * lookups. Refreshes go through the versioned cache, and a definition lookup starts from that same
 * list, reading the catalog again only when the wanted definition was cut.
 */
#include "engine/catalog_views/object_list.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "base/text/white_space.h"
#include "engine/catalog_views/catalog_view.h"
#include "engine/catalog_views/versioned_read.h"

namespace vesk::engine {

namespace {

// The pointer leads into `list`. Null is left for a kind without a case, and
// object_list_from_catalog uses the result unchecked, so a new kind needs its case here.
std::vector<ObjectListEntry>* group_of(ObjectList& list, core::ObjectKind kind) {
  switch (kind) {
    case core::ObjectKind::View:
    case core::ObjectKind::MaterializedView: return &list.views;
    case core::ObjectKind::Trigger: return &list.triggers;
    case core::ObjectKind::Function:
    case core::ObjectKind::Procedure: return &list.routines;
    case core::ObjectKind::Sequence: return &list.sequences;
  }
  return nullptr;
}

// The result points into `objects` and holds only while that vector lives unchanged; null means
// the object is not in it.
const core::ObjectEntry* find_object(const std::vector<core::ObjectEntry>& objects, const core::ObjectRef& object) {
  auto it = std::find_if(objects.begin(), objects.end(),
                         [&object](const core::ObjectEntry& entry) { return entry.object == object; });
  return it == objects.end() ? nullptr : &*it;
}

}  // namespace

std::optional<core::ObjectKind> parse_object_kind(std::string_view word) {
  std::string normal;
  bool blank = false;
  for (char c : base::trim_white_space(word)) {
    // The cast matters because isspace and toupper are undefined for negative values, which bytes
    // above 127 have where char is signed.
    if (c == '_' || c == '-' || std::isspace(static_cast<unsigned char>(c))) {
      blank = true;
      continue;
    }
    // A separator is only remembered until the next letter, so runs shrink to one space and those
    // at either end vanish: "_materialized__view-" becomes "MATERIALIZED VIEW".
    if (blank && !normal.empty()) normal.push_back(' ');
    blank = false;
    normal.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  if (normal == "VIEW") return core::ObjectKind::View;
  if (normal == "MATERIALIZED VIEW") return core::ObjectKind::MaterializedView;
  if (normal == "TRIGGER") return core::ObjectKind::Trigger;
  if (normal == "FUNCTION") return core::ObjectKind::Function;
  if (normal == "PROCEDURE") return core::ObjectKind::Procedure;
  if (normal == "SEQUENCE") return core::ObjectKind::Sequence;
  return std::nullopt;
}

std::string_view cut_at_character(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[limit] exists because the text is longer than `limit`. For "aé" (61 C3 A9) and a limit of
  // 2, byte 2 is a continuation, so the end steps back to 1, where C3 starts a character, and "a"
  // remains.
  std::size_t end = limit;
  // A continuation byte (10xxxxxx) at the cut belongs to the character
  // before it, which would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

ObjectList object_list_from_catalog(core::ObjectList catalog, std::uint64_t version) {
  ObjectList list;
  list.catalog_version = version;
  for (const std::string& word : catalog.capabilities) {
    // Words that name no known kind are dropped without an error.
    if (auto kind = parse_object_kind(word)) list.capabilities.push_back(*kind);
  }
  if (!catalog.dependency_note.empty()) list.dependency_note = std::move(catalog.dependency_note);
  list.failed = std::move(catalog.failed);
  list.truncated = catalog.objects.size() > object_list_entry_limit;
  list.kept.reserve(catalog.objects.size());
  // One count for all groups together, in catalog order: of 5001 objects the last is missing from
  // its group but still in `kept`, and exactly 5000 do not count as truncated.
  std::size_t grouped = 0;
  for (core::ObjectEntry& object : catalog.objects) {
    // Taken before the object is moved and cut, so the entry reports the full length.
    const std::uint64_t bytes = object.definition.size();
    if (grouped < object_list_entry_limit) {
      ++grouped;
      // These fields are copied, not moved, since the whole object goes into `kept` right after.
      group_of(list, object.object.kind)
          ->push_back(ObjectListEntry{object.object, object.dependencies, object.dependents, object.properties, bytes});
    }
    KeptObject kept{std::move(object), false};
    if (kept.entry.definition.size() > kept_definition_limit) {
      // Only the size of the cut view is used, as the view points into the very string being
      // resized.
      kept.entry.definition.resize(cut_at_character(kept.entry.definition, kept_definition_limit).size());
      // resize leaves the capacity as it was; without this request to release it, a cached list
      // could hold on to the full size of every long definition.
      kept.entry.definition.shrink_to_fit();
      kept.cut = true;
    }
    list.kept.push_back(std::move(kept));
  }
  return list;
}

base::Async<core::Result<std::shared_ptr<const ObjectList>>> read_object_list(EngineContext engine,
                                                                               std::uint64_t handle,
                                                                               std::uint64_t version) {
  core::requests::ListObjects request{.connection = handle};
  auto catalog = co_await load_catalog_view_of(engine, std::move(request), "objects", handle);
  if (!catalog) co_return std::unexpected(std::move(catalog.error()));
  co_return std::make_shared<const ObjectList>(object_list_from_catalog(std::move(*catalog), version));
}

base::Async<core::Result<std::shared_ptr<const ObjectList>>> refresh_object_list(EngineContext engine,
                                                                                  std::uint64_t handle) {
  CatalogViewCache& caches = *engine->catalog;
  // The version comes from the cache layer and ends up as the list's stamp, which lookups hand on
  // with the definition.
  auto read = [engine, handle](std::uint64_t version) { return read_object_list(engine, handle, version); };
  auto prune = [engine] { prune_object_list_cache(*engine); };
  co_return co_await read_versioned_view<ObjectList>(engine, handle, caches.object_lists_mutex, caches.object_lists,
                                                     handle, std::move(read), std::move(prune));
}

ObjectDefinition object_definition_result(const core::ObjectEntry& entry, std::optional<std::string> dependency_note,
                                          std::uint64_t version) {
  return ObjectDefinition{entry.object,     entry.definition,          entry.dependencies, entry.dependents,
                          entry.properties, std::move(dependency_note), version};
}

core::VeskError object_gone_error() { return core::VeskError(core::ErrorKind::NotFound, "This object no longer exists"); }

base::Async<core::Result<ObjectDefinition>> lookup_object_definition(EngineContext engine, std::uint64_t handle,
                                                                 core::ObjectRef object) {
  auto list = co_await refresh_object_list(engine, handle);
  if (!list) co_return std::unexpected(std::move(list.error()));
  const auto kept = std::find_if((*list)->kept.begin(), (*list)->kept.end(),
                                 [&object](const KeptObject& candidate) { return candidate.entry.object == object; });
  // Searching `kept` instead of the groups also finds objects past the groups' limit.
  if (kept == (*list)->kept.end()) co_return std::unexpected(object_gone_error());
  if (!kept->cut) co_return object_definition_result(kept->entry, (*list)->dependency_note, (*list)->catalog_version);

  // The list keeps only the definition's beginning: read the whole catalog
  // again, uncached, for this one object.
  const std::uint64_t version = catalog_version(*engine, handle);
  core::requests::ListObjects request{.connection = handle};
  auto catalog = co_await load_catalog_view_of(engine, std::move(request), "objects", handle);
  if (!catalog) co_return std::unexpected(std::move(catalog.error()));
  const core::ObjectEntry* fresh = find_object(catalog->objects, object);
  // The object can be in the cached list and still be missing here, if it was dropped before this
  // second read.
  if (!fresh) co_return std::unexpected(object_gone_error());
  std::optional<std::string> note;
  if (!catalog->dependency_note.empty()) note = catalog->dependency_note;
  co_return object_definition_result(*fresh, std::move(note), version);
}

}  // namespace vesk::engine
