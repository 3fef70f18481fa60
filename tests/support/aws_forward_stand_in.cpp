// A stand-in for the `aws` tool and the Session Manager plugin in tests of
// SSM port forwards. Installed (copied) as "aws" and "session-manager-plugin"
// in a folder that VESK_AWS_BIN_DIR names.
//
//   aws ssm start-session ... --parameters JSON
//     prints "Starting session with SessionId: ID", then runs the
//     "session-manager-plugin" beside it, as the real tool does, with the
//     session's target, document and parameters in one JSON argument; it
//     waits for the plugin and exits with its status.
//   aws ssm terminate-session ...
//     exits 0, or hangs when VESK_TEST_AWS_TERMINATE is "hang".
//   session-manager-plugin ... JSON ...
//     the first argument that is a JSON object with "Parameters" names the
//     forward: listens on 127.0.0.1 at its "localPortNumber", relays every
//     connection to "host" at "portNumber", and prints "listening" once it
//     listens. Run by the tool above, or by a test as a forward opened
//     outside the app.
//
// Environment:
//   VESK_TEST_AWS_LOG         folder: each run writes "run-PID" (its process
//                             group, AWS_PAGER and one argument a line); the
//                             plugin writes "relay-PPID" with its pid
//   VESK_TEST_AWS_START       "serve" (default), "fail" (standard error text,
//                             exit 255), "no-listen" (announce, never listen),
//                             "no-session-id" (serve without announcing)
//   VESK_TEST_AWS_STDERR      what "fail" and an ending relay write
//   VESK_TEST_AWS_SESSION_ID  the id announced (default "stand-in-PID")
//   VESK_TEST_AWS_END_AFTER   the relay exits with status 1, after writing
//                             VESK_TEST_AWS_STDERR, once that many
//                             connections were accepted
//   VESK_TEST_AWS_PLUGIN      how the plugin hangs on: "ignore-term" (it
//                             ignores SIGTERM), "setsid" (it leaves the
//                             tool's session and group), "grandchild" (it
//                             starts a helper through a middle process that
//                             exits at once; the helper ignores SIGTERM and
//                             serves the port, the plugin just waits);
//                             each of these processes writes "proc-PID"
//                             before the port opens

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json/parse.h"
#include "base/json/writer.h"

// The stand-in is killed mid-run by design; a leak report at its exit would
// only change its exit status.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

struct Forward {
  std::string host;
  std::string port;
  std::uint16_t local_port = 0;
};

std::string env(const char* name, std::string fallback = {}) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const auto n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Written whole under a temporary name, then renamed, so a reader never sees
// half of it.
void write_log(const std::string& name, const std::string& text) {
  const auto folder = env("VESK_TEST_AWS_LOG");
  if (folder.empty()) return;
  const auto path = folder + "/" + name;
  {
    std::ofstream out(path + ".tmp", std::ios::trunc);
    out << text;
  }
  std::rename((path + ".tmp").c_str(), path.c_str());
}

std::string first_text(const vesk::base::json::Object& object, std::string_view key) {
  const auto* value = object.find(key);
  if (value == nullptr || !value->is_array() || value->as_array().empty()) return {};
  const auto& first = value->as_array()[0];
  return first.is_string() ? std::string(first.as_string()) : std::string();
}

std::optional<Forward> forward_of_parameters(const vesk::base::json::Object& parameters) {
  Forward forward;
  forward.host = first_text(parameters, "host");
  forward.port = first_text(parameters, "portNumber");
  const auto local = first_text(parameters, "localPortNumber");
  if (forward.port.empty() || local.empty()) return std::nullopt;
  forward.local_port = static_cast<std::uint16_t>(std::stoi(local));
  if (forward.host.empty()) forward.host = "127.0.0.1";
  return forward;
}

// The value of an option, given apart or joined with "=".
std::string option_value(int argc, char** argv, std::string_view option) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == option && i + 1 < argc) return argv[i + 1];
    if (arg.starts_with(option) && arg.size() > option.size() && arg[option.size()] == '=') {
      return std::string(arg.substr(option.size() + 1));
    }
  }
  return {};
}

// What the real tool hands the plugin: the target, the document and the
// parameters in one object.
std::string plugin_session_json(int argc, char** argv) {
  std::string json = "{\"Target\":";
  vesk::base::json::write_string(json, option_value(argc, argv, "--target"));
  json += ",\"DocumentName\":";
  vesk::base::json::write_string(json, option_value(argc, argv, "--document-name"));
  json += ",\"Parameters\":" + option_value(argc, argv, "--parameters") + "}";
  return json;
}

std::optional<Forward> forward_of_plugin(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    auto value = vesk::base::json::parse(argv[i]);
    if (!value || !value->is_object()) continue;
    const auto* parameters = value->as_object().find("Parameters");
    if (parameters != nullptr && parameters->is_object()) return forward_of_parameters(parameters->as_object());
  }
  return std::nullopt;
}

int connect_to(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (auto* at = found; at != nullptr; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (fd >= 0 && ::connect(fd, at->ai_addr, at->ai_addrlen) == 0) break;
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

// Copies bytes both ways until both sides have ended.
void relay(int client, int server) {
  pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
  int open_sides = 2;
  char buffer[16384];
  while (open_sides > 0 && ::poll(fds, 2, -1) > 0) {
    for (int side = 0; side < 2; ++side) {
      if (fds[side].fd < 0 || fds[side].revents == 0) continue;
      const auto n = ::read(fds[side].fd, buffer, sizeof buffer);
      const int other = side == 0 ? server : client;
      if (n <= 0) {
        ::shutdown(other, SHUT_WR);
        fds[side].fd = -1;
        --open_sides;
        continue;
      }
      write_all(other, std::string_view(buffer, static_cast<std::size_t>(n)));
    }
  }
  ::close(client);
  ::close(server);
}

int listen_on(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    std::perror("stand-in listen");
    std::_Exit(3);
  }
  return fd;
}

[[noreturn]] void serve(const Forward& forward, int listener) {
  const auto end_after = std::atoi(env("VESK_TEST_AWS_END_AFTER", "0").c_str());
  for (int accepted = 1;; ++accepted) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    if (end_after > 0 && accepted >= end_after) {
      write_all(2, env("VESK_TEST_AWS_STDERR"));
      std::_Exit(1);
    }
    const int server = connect_to(forward.host, forward.port);
    if (server < 0) {
      ::close(client);
      continue;
    }
    std::thread(relay, client, server).detach();
  }
}

int start_session(int argc, char** argv) {
  const auto mode = env("VESK_TEST_AWS_START", "serve");
  if (mode == "fail") {
    write_all(2, env("VESK_TEST_AWS_STDERR"));
    return 255;
  }
  auto parameters = vesk::base::json::parse(option_value(argc, argv, "--parameters"));
  if (!parameters || !parameters->is_object() || !forward_of_parameters(parameters->as_object())) {
    write_all(2, "stand-in: no --parameters\n");
    return 2;
  }
  if (mode != "no-session-id") {
    const auto id = env("VESK_TEST_AWS_SESSION_ID", "stand-in-" + std::to_string(::getpid()));
    write_all(1, "\nStarting session with SessionId: " + id + "\n");
  }
  if (mode == "no-listen") {
    for (;;) ::pause();
  }
  const std::string program = argv[0];
  const auto plugin = program.substr(0, program.rfind('/') + 1) + "session-manager-plugin";
  const auto session = plugin_session_json(argc, argv);
  const auto region = option_value(argc, argv, "--region");
  const auto profile = option_value(argc, argv, "--profile");
  const char* plugin_argv[] = {plugin.c_str(),  R"({"SessionId":"stand-in"})", region.c_str(),
                               "StartSession",  profile.c_str(),             session.c_str(),
                               "https://ssm.stand-in", nullptr};
  const pid_t relay_pid = ::fork();
  if (relay_pid == 0) {
    ::execv(plugin.c_str(), const_cast<char**>(plugin_argv));
    std::_Exit(127);
  }
  int status = 0;
  while (::waitpid(relay_pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string log = "pgid=" + std::to_string(::getpgrp()) + "\npager=" + env("AWS_PAGER", "unset") + "\n";
  for (int i = 1; i < argc; ++i) log += std::string(argv[i]) + "\n";
  write_log("run-" + std::to_string(::getpid()), log);

  const std::string_view first = argc > 1 ? argv[1] : "";
  const std::string_view second = argc > 2 ? argv[2] : "";
  if (first == "--version") {
    write_all(1, "aws-cli/2.0.0-stand-in\n");
    return 0;
  }
  if (first == "ssm" && second == "start-session") return start_session(argc, argv);
  if (first == "ssm" && second == "terminate-session") {
    if (env("VESK_TEST_AWS_TERMINATE") == "hang") {
      for (;;) ::pause();
    }
    return 0;
  }
  if (const auto forward = forward_of_plugin(argc, argv)) {
    write_log("relay-" + std::to_string(::getppid()), std::to_string(::getpid()));
    write_log("proc-" + std::to_string(::getpid()), "");
    const auto hang_on = env("VESK_TEST_AWS_PLUGIN");
    if (hang_on == "ignore-term") std::signal(SIGTERM, SIG_IGN);
    if (hang_on == "setsid") ::setsid();
    if (hang_on == "grandchild") {
      const pid_t middle = ::fork();
      if (middle == 0) {
        if (::fork() != 0) std::_Exit(0);
        std::signal(SIGTERM, SIG_IGN);
        write_log("proc-" + std::to_string(::getpid()), "");
        serve(*forward, listen_on(forward->local_port));
      }
      while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
      }
      for (;;) ::pause();
    }
    const int listener = listen_on(forward->local_port);
    write_all(1, "listening\n");
    serve(*forward, listener);
  }
  write_all(2, "stand-in: nothing to do\n");
  return 2;
}
