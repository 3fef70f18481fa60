#pragma once
// The AWS tools, profiles and SSM sessions as the connection methods
// answer them, written from the core's and the engine's own records.

#include <vector>

#include "core/aws/aws_profiles.h"
#include "core/aws/aws_tools_report.h"
#include "engine/aws/open_aws_sessions.h"
#include "server/wire/encode/reply_type.h"

namespace vesk::server {

// awsTools: "aws", "plugin" (null when not found), "ready", "install" (the
// commands exactly as the report gives them, aws first).
using AwsToolsResult = core::AwsToolsReport;
using AwsToolDto = core::AwsToolReport;
using AwsProfileDto = core::AwsProfile;

// awsProfiles.
struct AwsProfilesResult {
  std::vector<AwsProfileDto> items;
};

// One profile and region with its sessions, or the error of its listing
// (null when it listed).
using AwsSessionGroupDto = engine::AwsSessionGroup;
// The session's own keys, then the saved connection it serves (null each
// when none), "ours" and "vesk".
using AwsSessionDto = engine::OpenAwsSession;

// awsSessions.
struct AwsSessionsResult {
  std::vector<AwsSessionGroupDto> groups;
};

VESK_REPLY_TYPE(core::AwsToolReport);
VESK_REPLY_TYPE(core::AwsToolsReport);
VESK_REPLY_TYPE(core::AwsProfile);
VESK_REPLY_TYPE(AwsProfilesResult);
VESK_REPLY_TYPE(engine::OpenAwsSession);
VESK_REPLY_TYPE(engine::AwsSessionGroup);
VESK_REPLY_TYPE(AwsSessionsResult);

}  // namespace vesk::server
