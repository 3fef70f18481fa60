/*
 * Prepares the process first, then hands the whole argument list to the command dispatcher.
 */
#include <string>
#include <vector>

#include "server/entry/dispatch_command.h"

int main(int argc, char** argv) {
  vesk::server::prepare_process();
  std::vector<std::string> args(argv, argv + argc);
  return vesk::server::dispatch_command(std::move(args));
}
