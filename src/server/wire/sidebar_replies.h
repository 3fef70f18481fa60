#pragma once
// The replies of the sidebar's connection tools: groups, labels, host keys,
// the hosts of the owner's SSH configuration, URL parsing and the saved
// connections that fail to load. (unsavedReport is in workspace_dto.h.)

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/ssh/ssh_config.h"
#include "engine/connections/ui_prefs.h"
#include "server/wire/connection_settings_reply.h"
#include "server/wire/encode/reply_type.h"
#include "server/wire/label_dto.h"

namespace vesk::server {

struct GroupEntryDto {
  std::string key;
  std::string name;
  std::optional<engine::SidebarColor> color;  // null when none
  std::optional<std::string> color_css;
  bool favorite = false;
  std::vector<std::string> connections;
};

struct GroupsResult {
  std::vector<GroupEntryDto> items;  // in the engine's order
};

struct ColorEntryDto {
  std::string word;
  std::string css;
};

struct LabelsResult {
  std::vector<LabelDto> items;
  std::vector<ColorEntryDto> colors;
};

struct ForgetHostKeyResult {
  std::uint64_t removed = 0;  // entries removed from the app's own file
  bool still_in_user_file = false;
  std::string user_file;
};

using SshHostEntryDto = core::SshHostEntry;

struct SshConfigHostsResult {
  std::vector<SshHostEntryDto> items;
};

struct ParseConnectionUrlResult {
  ConnectionSpecDto spec;
  bool has_password = false;
};

struct DamagedConnectionDto {
  std::string id;
  std::string name;
  std::string reason;
};

struct DamagedConnectionsResult {
  std::vector<DamagedConnectionDto> items;
  std::optional<std::string> words;
};

VESK_REPLY_TYPE(GroupEntryDto);
VESK_REPLY_TYPE(GroupsResult);
VESK_REPLY_TYPE(ColorEntryDto);
VESK_REPLY_TYPE(LabelsResult);
VESK_REPLY_TYPE(ForgetHostKeyResult);
VESK_REPLY_TYPE(SshHostEntryDto);
VESK_REPLY_TYPE(SshConfigHostsResult);
VESK_REPLY_TYPE(ParseConnectionUrlResult);
VESK_REPLY_TYPE(DamagedConnectionDto);
VESK_REPLY_TYPE(DamagedConnectionsResult);

}  // namespace vesk::server
