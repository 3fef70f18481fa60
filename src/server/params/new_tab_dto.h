#pragma once
// The tab "openTab" opens, tagged by "kind" beside the params' own
// `connection`. Read from the entries the params held back, so the tag may
// also be the kind's position.

#include <optional>
#include <variant>

#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

namespace new_tab {
struct Query {
  std::optional<Text> sql;
  friend bool operator==(const Query&, const Query&) = default;
};
struct SavedQuery {
  Text title;
  Text sql;
  std::optional<Text> saved_id;
  friend bool operator==(const SavedQuery&, const SavedQuery&) = default;
};
struct Objects {
  friend bool operator==(const Objects&, const Objects&) = default;
};
struct ServerTools {
  friend bool operator==(const ServerTools&, const ServerTools&) = default;
};
struct Search {
  friend bool operator==(const Search&, const Search&) = default;
};
struct Result {
  Text title;
  friend bool operator==(const Result&, const Result&) = default;
};
}  // namespace new_tab

using NewTabDto = std::variant<new_tab::Query, new_tab::SavedQuery, new_tab::Objects, new_tab::ServerTools,
                               new_tab::Search, new_tab::Result>;

VESK_PARAMS_TYPE(NewTabDto);

}  // namespace vesk::server::params
