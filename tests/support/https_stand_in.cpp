/*
 * Builds a short-lived certificate chain with OpenSSL and serves HTTPS with it, one thread
 * accepting and one more for each connection. TestAuthority signs a leaf, HttpsStandIn loads that
 * leaf into its TLS context before it starts to accept, and State::serve then handles a single
 * request per connection. The test's thread and the serving threads meet in State, whose mutex
 * guards the replies, the recorded requests, the connection threads and the closing flag.
 * Destruction sets that flag, wakes whoever waits on it and joins the threads before State goes.
 */
#include "support/https_stand_in.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace vesk::test {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// Needs the subject's public key to be set already, since "hash" is computed from it; "keyid"
// copies the issuer's own key identifier, so the issuer must carry that extension first.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(extension != nullptr, "extension");
  X509_add_ext(cert, extension, -1);
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// With a null issuer the certificate signs itself and becomes an authority; otherwise it is a
// server leaf signed with `issuer_key`. Throws when an extension or the signature cannot be made.
Cert make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new());
  // The field counts from zero: 2 means X.509 version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago until a day ahead, so a small clock difference does not make it "not
  // yet valid".
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  // The subject must be filled in by now, because a self-signed certificate reads its own name
  // back here.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // TLS clients match the host against this list; "localhost" becomes "DNS:localhost".
    add_extension(cert.get(), signer, NID_subject_alt_name, ("DNS:" + common_name).c_str());
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last, as the signature covers all the fields set above. X509_sign returns the
  // signature's size, or 0 on failure.
  check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

template <class Write>
std::string pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  write(bio);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  // `data` points into the BIO's own memory, so the text is copied before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return out;
}

}  // namespace

struct TestAuthority::Keys {
  Pkey key;
  Cert cert;
  // The authority itself takes serial 1, so the first leaf gets 2 and the next 3. Mutable and
  // atomic, because issue() is const and still has to draw a distinct number each time.
  mutable std::atomic<long> serial{2};
};

TestAuthority::TestAuthority(const std::filesystem::path& folder) : keys_(std::make_unique<Keys>()) {
  keys_->key.reset(EVP_EC_gen("P-256"));
  check(keys_->key != nullptr, "key");
  keys_->cert = make_certificate(keys_->key.get(), "VESK test authority", nullptr, nullptr, 1);
  ca_file_ = folder / "test-ca.pem";
  // The temporary stream closes at the end of this statement, so the file is written out before
  // the constructor returns.
  std::ofstream(ca_file_) << pem([&](BIO* bio) { PEM_write_bio_X509(bio, keys_->cert.get()); });
}

// Defined here because destroying the unique_ptr needs the complete Keys type, which the header
// only declares.
TestAuthority::~TestAuthority() = default;

TestAuthority::Leaf TestAuthority::issue(const std::string& name) const {
  Pkey key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  Cert cert = make_certificate(key.get(), name, keys_->cert.get(), keys_->key.get(), keys_->serial++);
  return Leaf{pem([&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); }),
              pem([&](BIO* bio) { PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); })};
}

struct HttpsStandIn::State {
  asio::io_context io;
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::mutex mutex;
  std::condition_variable released;
  mutable std::condition_variable arrived;
  bool closing = false;
  std::map<std::string, StandInReply> replies;
  std::vector<StandInRequest> requests;
  std::vector<std::thread> connections;
  std::thread accepting;

  // Runs on the connection's own thread. A client that fails the handshake, for instance by
  // rejecting the certificate, leaves no entry in `requests`.
  void serve(tcp::socket socket) {
    boost::system::error_code error;
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    stream.handshake(asio::ssl::stream_base::server, error);
    if (error) return;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, error);
    if (error) return;
    StandInRequest seen;
    seen.target = std::string(request.target());
    seen.user_agent = std::string(request[http::field::user_agent]);
    for (const auto& field : request) seen.header_names.emplace_back(field.name_string());
    StandInReply reply;
    {
      std::unique_lock lock(mutex);
      // Recorded before the reply is chosen, so wait_for_requests also sees a request whose answer
      // hangs.
      requests.push_back(seen);
      arrived.notify_all();
      auto found = replies.find(seen.target);
      // The reply is copied out, so the slow writes below run without the mutex and a later set()
      // cannot change it midway.
      reply = found != replies.end() ? found->second : StandInReply{404, "missing", {}, false, {}, {}};
      if (reply.hang) {
        // Waiting gives up the mutex, so other connections go on. The predicate covers a `closing`
        // set before the wait began; the client then gets a closed connection and no answer.
        released.wait(lock, [&] { return closing; });
        return;
      }
    }
    if (!reply.raw.empty()) {
      asio::write(stream, asio::buffer(reply.raw), error);
      while (!error && !reply.raw_repeat.empty()) {
        {
          std::lock_guard lock(mutex);
          // Checked between writes, so an endless body stops at shutdown even when the client
          // keeps reading.
          if (closing) break;
        }
        asio::write(stream, asio::buffer(reply.raw_repeat), error);
      }
      stream.shutdown(error);
      return;
    }
    http::response<http::string_body> response(static_cast<http::status>(reply.status), 11);
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    response.body() = reply.body;
    response.keep_alive(false);
    // Comes after the body and the headers: it sets Content-Length from the actual body, 7 for
    // "missing", over any value the test gave.
    response.prepare_payload();
    http::write(stream, response, error);
    stream.shutdown(error);
  }
};

HttpsStandIn::HttpsStandIn(const TestAuthority& authority, const std::string& name)
    : state_(std::make_unique<State>()) {
  const TestAuthority::Leaf leaf = authority.issue(name);
  state_->tls.use_certificate_chain(asio::buffer(leaf.certificate));
  state_->tls.use_private_key(asio::buffer(leaf.key), asio::ssl::context::pem);
  // Port 0 lets the system pick a free port, which is read back after the bind.
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  port_ = state_->acceptor.local_endpoint().port();
  // Started last, since the thread uses the TLS context and the listening acceptor at once. It
  // captures State, whose address stays fixed behind the unique_ptr.
  state_->accepting = std::thread([state = state_.get()] {
    while (true) {
      boost::system::error_code error;
      tcp::socket socket(state->io);
      state->acceptor.accept(socket, error);
      std::lock_guard lock(state->mutex);
      // Tested under the same lock that adds threads, so none is added once the destructor has set
      // `closing`.
      if (state->closing) return;
      if (error) continue;
      state->connections.emplace_back([state, s = std::move(socket)]() mutable { state->serve(std::move(s)); });
    }
  });
}

HttpsStandIn::~HttpsStandIn() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->released.notify_all();
  // Wakes the blocking accept.
  boost::system::error_code error;
  tcp::socket wake(state_->io);
  wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), error);
  // The accepting thread is the only one that adds to `connections`; once it has ended, the list
  // can be walked without the lock.
  state_->accepting.join();
  wake.close(error);
  for (std::thread& connection : state_->connections) connection.join();
}

std::string HttpsStandIn::origin() const { return "https://localhost:" + std::to_string(port_); }

// The query is part of the key: "/a?x=1" and "/a" are separate entries. Setting a target again
// replaces its reply for later requests.
void HttpsStandIn::set(const std::string& target, StandInReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[target] = std::move(reply);
}

bool HttpsStandIn::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->arrived.wait_for(lock, limit, [&] { return state_->requests.size() >= count; });
}

std::vector<StandInRequest> HttpsStandIn::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

}  // namespace vesk::test
