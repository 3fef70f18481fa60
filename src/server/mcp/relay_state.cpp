#include "server/mcp/relay_state.h"

namespace vesk::server {

std::shared_ptr<RelayState> make_relay_state(std::filesystem::path data_dir, std::string session_id,
                                             RelayTimes times) {
  auto state = std::make_shared<RelayState>();
  state->fields.data_dir = std::move(data_dir);
  state->fields.session_id = std::move(session_id);
  state->fields.times = times;
  return state;
}

}  // namespace vesk::server
