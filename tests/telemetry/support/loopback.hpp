#pragma once
// A scripted HTTP/1.1 backend on 127.0.0.1 for the client's tests. It is written on plain sockets so
// that it sees the request exactly as sent: header order, the compressed body bytes, the request line.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/wait.hpp"

namespace korvane::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string raw_body;
  // The first header of that name (case-insensitive).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> header_names() const;
};

struct Reply {
  int status = 200;
  std::string body;
  bool gzip = false;     // body sent gzip-compressed with Content-Encoding: gzip
  bool garbage = false;  // Content-Encoding: gzip over bytes that do not inflate
  std::chrono::milliseconds delay{0};
  enum class Drop { None, BeforeHead, MidBody } drop = Drop::None;
};

class RawHttpServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;
  explicit RawHttpServer(Handler handler);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;
  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void accept_loop();
  void serve(int fd);
  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<std::thread> workers_;
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

// Test-side codecs, independent of the product's.
std::string gunzip(std::string_view gz);  // throws on a malformed member
std::string gzip_for_test(std::string_view plain);
std::string sha256_hex_for_test(std::string_view bytes);
std::string hmac_sha256_hex_for_test(std::string_view key, std::string_view message);

// One request as the fake backend understood it.
struct SeenRequest {
  ReceivedRequest raw;
  std::string path;
  std::string json;  // decompressed body
  bool gzip_header_exact = false;
  // Signature recomputed with the secret issued for the bearer key; nullopt when unsigned.
  std::optional<bool> signature_valid;
  std::string canonical;
};

// The organisation's backend as the tests script it: each path answers from its queue, or with a
// default (enrolment issues fresh credentials; heartbeat and report answer "{}").
class FakeBackend {
 public:
  FakeBackend();
  [[nodiscard]] std::string url() const { return server_.url(); }
  void script(const std::string& path, Reply reply);
  [[nodiscard]] std::vector<SeenRequest> seen(const std::string& path) const;
  [[nodiscard]] size_t count(const std::string& path) const;
  // The paths of every request, in the order they arrived.
  [[nodiscard]] std::vector<std::string> order() const;
  // Credentials the default enrolment reply issues next: "dk-N", "hs-N-…", tenant "tenant-7".
  void set_tenant(std::string tenant) {
    std::lock_guard l(mu_);
    tenant_ = std::move(tenant);
  }
  // Every secret issued so far (to check that none leaks).
  [[nodiscard]] std::vector<std::string> issued_secrets() const;
  // Lets a test hold enrolment replies until released.
  void set_before_enrol_reply(std::function<void()> hook) {
    std::lock_guard l(mu_);
    before_enrol_reply_ = std::move(hook);
  }
  // Called with the path of every request before it is answered (a test holds replies here).
  void set_before_reply(std::function<void(const std::string& path)> hook) {
    std::lock_guard l(mu_);
    before_reply_ = std::move(hook);
  }

 private:
  // Set and read under the lock: the requests come from other processes (the HTTPS helper), so
  // nothing else orders a test's setting against the server's threads.
  std::function<void()> before_enrol_reply_;
  std::function<void(const std::string& path)> before_reply_;
  Reply handle(const ReceivedRequest& r);
  mutable std::mutex mu_;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::vector<SeenRequest> seen_;
  std::map<std::string, std::string> secrets_;  // device key -> hmac secret
  std::string tenant_ = "tenant-7";
  int issued_ = 0;
  RawHttpServer server_;
};

}  // namespace korvane::testing
