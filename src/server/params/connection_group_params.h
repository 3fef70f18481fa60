#pragma once
// The params of the methods that arrange saved connections in the sidebar's
// groups: "removeConnection", "moveConnection", "moveToNewGroup",
// "renameGroup" and "setGroupColor". They skip keys they do not know.

#include <optional>

#include "server/params/color_name.h"
#include "server/params/params_type.h"
#include "server/params/text.h"

namespace vesk::server::params {

struct RemoveConnectionParams {
  Text id;
  std::optional<bool> force;
  friend bool operator==(const RemoveConnectionParams&, const RemoveConnectionParams&) = default;
};

struct MoveConnectionParams {
  Text id;
  Text group;
  std::optional<Text> before;  // the connection it is placed before; none: at the end
  friend bool operator==(const MoveConnectionParams&, const MoveConnectionParams&) = default;
};

struct MoveToNewGroupParams {
  Text id;
  Text name;  // the new group's name
  friend bool operator==(const MoveToNewGroupParams&, const MoveToNewGroupParams&) = default;
};

struct RenameGroupParams {
  Text key;
  Text name;
  friend bool operator==(const RenameGroupParams&, const RenameGroupParams&) = default;
};

// "setGroupColor"; `color` must be sent, null clearing the colour.
struct SetGroupColorRaw {
  Text key;
  std::optional<ColorName> color;
  friend bool operator==(const SetGroupColorRaw&, const SetGroupColorRaw&) = default;
};

VESK_PARAMS_TYPE(RemoveConnectionParams);
VESK_PARAMS_TYPE(MoveConnectionParams);
VESK_PARAMS_TYPE(MoveToNewGroupParams);
VESK_PARAMS_TYPE(RenameGroupParams);
VESK_PARAMS_TYPE(SetGroupColorRaw);

}  // namespace vesk::server::params
