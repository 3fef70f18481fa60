#pragma once
// The engine's kept searches and search events in their wire records: one
// conversion for the "search.*" events and the searchState reply.

#include "engine/search/search_registry.h"
#include "server/wire/search_replies.h"

namespace vesk::server {

SearchHitDto search_hit_dto(const engine::search_event::Hit& hit);
SearchEndDto search_end_dto(const engine::search_event::Ended& ended);
// The kept state as searchState answers it, with the sentence naming the
// tables that could not be searched.
SearchStateResult search_state_result(const engine::KeptSearch& kept);

}  // namespace vesk::server
