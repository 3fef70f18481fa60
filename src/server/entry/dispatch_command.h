#pragma once

#include <string>
#include <vector>

namespace vesk::server {

// The body of the executable: chooses the role by the first argument, runs it
// on the process's one runtime and returns the process exit code. Command
// roles end the process themselves.
int dispatch_command(std::vector<std::string> args);

// Start-up steps every role relies on: standard descriptors that are not open
// are opened on /dev/null, a broken pipe fails the write instead of ending
// the process, and malloc is set for a long-lived server.
void prepare_process();

}  // namespace vesk::server
