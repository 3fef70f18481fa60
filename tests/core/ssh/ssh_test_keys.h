#pragma once
// Keys, certificates and known_hosts files made with OpenSSH's own tools at
// test time, so the code is checked against the reference implementation.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/ssh/base64.h"
#include "core/ssh/ssh_public_key.h"
#include "support/process.h"

namespace vesk::test {

inline std::string run_ok(const std::vector<std::string>& argv, const std::string& input = {}) {
  ProcessOptions options;
  options.env["PATH"] = "/usr/bin:/bin";
  if (const char* sock = std::getenv("SSH_AUTH_SOCK")) options.env["SSH_AUTH_SOCK"] = sock;
  options.input = input;
  const auto result = run_process(argv, options);
  if (result.exit_code != 0) throw std::runtime_error(argv[0] + " failed: " + result.err);
  return result.out;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Makes `dir/name` and `dir/name.pub`; `type` as ssh-keygen's -t.
inline std::filesystem::path make_key(const std::filesystem::path& dir, const std::string& name,
                                      const std::string& type, const std::string& passphrase = "",
                                      const std::vector<std::string>& extra = {}) {
  const auto path = dir / name;
  std::vector<std::string> argv{"/usr/bin/ssh-keygen", "-q", "-t", type, "-N", passphrase, "-C", name, "-f",
                                path.string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  run_ok(argv);
  return path;
}

// The "algorithm base64 comment" line of a .pub file as a key.
inline core::SshPublicKey public_key_of(const std::filesystem::path& pub_file) {
  std::istringstream line(read_text(pub_file));
  std::string algorithm, encoded;
  line >> algorithm >> encoded;
  auto blob = core::base64_decode(encoded);
  if (!blob) throw std::runtime_error("bad public key file " + pub_file.string());
  return *core::parse_ssh_public_key(std::move(*blob));
}

// "algorithm base64" of a .pub file, comment dropped.
inline std::string key_text(const std::filesystem::path& pub_file) {
  std::istringstream line(read_text(pub_file));
  std::string algorithm, encoded;
  line >> algorithm >> encoded;
  return algorithm + " " + encoded;
}

// The SHA-256 fingerprint as ssh-keygen prints it.
inline std::string keygen_fingerprint(const std::filesystem::path& pub_file) {
  std::istringstream out(run_ok({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", pub_file.string()}));
  std::string bits, fingerprint;
  out >> bits >> fingerprint;
  return fingerprint;
}

// Signs `key`.pub with the authority `ca` as a host certificate; returns the
// certificate file `key`-cert.pub.
inline std::filesystem::path sign_host_key(const std::filesystem::path& ca, const std::filesystem::path& key) {
  run_ok({"/usr/bin/ssh-keygen", "-q", "-s", ca.string(), "-I", "test-host", "-h", "-n", "db1",
          key.string() + ".pub"});
  return key.string() + "-cert.pub";
}

}  // namespace vesk::test
