/*
 * Folds each event into the kept copy of its search and then broadcasts that event, so a later
 * lookup returns what the events so far add up to. One mutex guards both the map and the list of
 * ended ids; lookups copy out under it, and sending waits until it is released. An id has to be
 * inserted first, since events for an unknown id are dropped.
 */
#include "engine/search/search_registry.h"

#include <utility>

namespace vesk::engine {

namespace {

struct ApplyTo {
  KeptSearch& kept;

  void operator()(const search_event::Started&) const {}
  void operator()(const search_event::Table& table) const {
    kept.current = SearchCurrent{table.table, table.index, table.total};
  }
  void operator()(const search_event::Hit& hit) const { kept.hits.push_back(hit); }
  void operator()(const search_event::Failed& failed) const {
    ++kept.failed_total;
    // The count goes on past the cap: after 101 failures the list holds 100 and failed_total is
    // 101.
    if (kept.failed.size() < SearchRegistry::max_kept_failures) kept.failed.push_back(failed);
  }
  void operator()(const search_event::Ended& ended) const {
    kept.current.reset();
    kept.ended = ended;
  }
};

}  // namespace

void SearchRegistry::insert(KeptSearch search) {
  const std::uint64_t id = search.search_id;
  // The text is copied here because search is moved into the map before the event is applied.
  search_event::Started started{search.text, search.include_views};
  {
    std::lock_guard guard(mutex_);
    search.seq = 0;
    searches_.insert_or_assign(id, std::move(search));
  }
  apply(id, std::move(started));
}

void SearchRegistry::apply(std::uint64_t search_id, SearchEventBody body) {
  SearchEvent event;
  {
    std::lock_guard guard(mutex_);
    auto found = searches_.find(search_id);
    if (found == searches_.end()) return;
    KeptSearch& kept = found->second;
    std::visit(ApplyTo{kept}, body);
    event = SearchEvent{search_id, kept.conn, kept.seq++, std::move(body)};
    if (std::holds_alternative<search_event::Ended>(event.body)) {
      ended_.push_front(search_id);
      // The ninth search to end pushes out the one that ended first; its id is read from the back
      // before being popped.
      while (ended_.size() > kept_ended) {
        searches_.erase(ended_.back());
        ended_.pop_back();
      }
    }
  }
  // Only the search's own task applies events after its start, so the
  // numbers go out in order.
  (void)events.send(std::move(event));
}

std::optional<KeptSearch> SearchRegistry::lookup(std::uint64_t search_id) const {
  std::lock_guard guard(mutex_);
  auto found = searches_.find(search_id);
  if (found == searches_.end()) return std::nullopt;
  return found->second;
}

void apply_search_event(SearchRegistry& registry, std::uint64_t search_id, SearchEventBody body) {
  registry.apply(search_id, std::move(body));
}

}  // namespace vesk::engine
