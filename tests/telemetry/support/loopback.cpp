/*
 * Serves scripted HTTP/1.1 replies on loopback and records each request exactly as received.
 * RawHttpServer binds a free port and accepts on one thread. Each connection gets its own worker,
 * which parses the head and body, asks the handler for a Reply, then writes it with the requested
 * delay, truncation or bad compression. FakeBackend is that handler: it logs each request,
 * inflates the body, recomputes the signature with the secret it issued for the bearer key, and
 * answers from a per-path queue or a default. The gzip, SHA-256 and HMAC helpers call zlib and
 * OpenSSL directly, so they check the product's codecs independently.
 */
#include "loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace korvane::testing {
namespace {

// Goes through unsigned char because std::tolower on a negative char is undefined. Header lookup
// uses this for case-insensitive comparison.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Loops because send may write only part of the buffer. MSG_NOSIGNAL stops a peer that has gone
// away from raising SIGPIPE and killing the test process. An error or a zero-byte write returns
// false.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads with a bound so that a client that never finishes cannot hang a test.
bool recv_some(int fd, std::string& buf) {
  // Waits at most 5000 ms. A timeout, a poll error, an orderly close and a recv error all return
  // false, and serve then drops the connection without a reply.
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) return false;
  char tmp[8192];
  ssize_t n = ::recv(fd, tmp, sizeof(tmp), 0);
  if (n <= 0) return false;
  buf.append(tmp, static_cast<size_t>(n));
  return true;
}

// Hex-encodes the SHA-256 digest, high nibble first, giving 64 lowercase digits; a byte 0xab
// becomes "ab".
std::string digest_hex(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char d[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(d[md[i] >> 4]);
    out.push_back(d[md[i] & 15]);
  }
  return out;
}

// Returns the raw 32 digest bytes, which HMAC needs both for a shortened key and for the inner
// hash.
std::string digest_raw(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace

// Lower-cases both sides, so "content-length" finds "Content-Length". With duplicates, the value
// of the first one sent wins.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return std::nullopt;
}

// Keeps the order sent and any duplicates, so a test can check header order.
std::vector<std::string> ReceivedRequest::header_names() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(h.first);
  return out;
}

// Port 0 lets the kernel choose a free port, which getsockname then reads back. The acceptor
// starts last, after port_ is set.
RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("loopback server: bind/listen failed");
  socklen_t len = sizeof(a);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Setting stop_ ends the accept loop within one 20 ms poll and cuts pending
// reply delays short. The acceptor is joined before the socket closes, so it never polls a closed
// descriptor. Workers are joined under mu_ only once no new worker can be added.
RawHttpServer::~RawHttpServer() {
  stop_ = true;
  acceptor_.join();
  ::close(listen_fd_);
  std::lock_guard l(mu_);
  for (auto& t : workers_) t.join();
}

// Polls with a 20 ms timeout instead of blocking in accept, so stop_ is noticed promptly. Each
// worker serves its connection and then closes the descriptor; the thread objects stay in workers_
// until destruction.
void RawHttpServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::lock_guard l(mu_);
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

// Parses the request line into method, target and version. Each header line is split at its first
// colon, and lines with no colon are skipped.
void RawHttpServer::serve(int fd) {
  std::string buf;
  size_t head_end;
  // A client that stalls or closes before the blank line ending the head gets no reply.
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!recv_some(fd, buf)) return;
  ReceivedRequest req;
  std::string head = buf.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  // For "POST /api/v1/agents/report HTTP/1.1", s1 is 4 and s2 is the space before the version, so
  // the target is "/api/v1/agents/report".
  size_t s1 = request_line.find(' '), s2 = request_line.rfind(' ');
  req.method = request_line.substr(0, s1);
  req.target = request_line.substr(s1 + 1, s2 - s1 - 1);
  // Header lines start after the request line's CRLF. A head that is only a request line has no
  // headers.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      // Only leading spaces are stripped; the rest of the value stays byte for byte as sent.
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = e + 2;
  }
  size_t length = 0;
  // Without a Content-Length header the body counts as empty.
  if (auto cl = req.header("Content-Length")) length = std::stoul(*cl);
  // Bytes already read past the head begin the body. Reading continues until Content-Length is
  // reached, and anything beyond it is cut off below.
  std::string body = buf.substr(head_end + 4);
  while (body.size() < length) {
    std::string more;
    if (!recv_some(fd, more)) return;
    body += more;
  }
  req.raw_body = body.substr(0, length);

  // The handler runs on this connection's worker thread, so it may be called from several threads
  // at once.
  Reply reply = handler_(req);
  // The delay is slept in 10 ms steps and ends early once stop_ is set, so a pending 2000 ms delay
  // does not hold up destruction.
  for (auto waited = std::chrono::milliseconds(0); waited < reply.delay && !stop_;
       waited += std::chrono::milliseconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // BeforeHead closes the connection without writing a byte, after the request has been read in
  // full.
  if (reply.drop == Reply::Drop::BeforeHead) return;

  // When both garbage and gzip are set, garbage takes precedence.
  std::string payload = reply.body;
  std::string extra;
  if (reply.garbage) {
    // A valid gzip header, then a deflate block of the reserved type 3.
    payload = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\xff", 14) + "garbage";
    extra = "Content-Encoding: gzip\r\n";
  } else if (reply.gzip) {
    payload = gzip_for_test(reply.body);
    extra = "Content-Encoding: gzip\r\n";
  }
  // The reason phrase is deliberately not the standard one: the client must use its own table.
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n" + extra +
                    "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(reply.drop == Reply::Drop::MidBody ? payload.size() + 100 : payload.size()) +
                    "\r\n\r\n" + payload;
  // The reply goes out in one write. With MidBody, the Content-Length is 100 bytes more than the
  // payload, so the client sees the stream end before the promised body. The half-close marks the
  // end of data, and the worker closes the socket afterwards.
  send_all(fd, out);
  ::shutdown(fd, SHUT_WR);
}

// Binds port 0 on loopback to learn a free port, then closes the socket, so a connection there is
// refused.
int closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Window bits of 16 + MAX_WBITS make zlib require a gzip wrapper. Inflation runs in 16 KiB chunks
// until the stream ends, and any return other than Z_OK or Z_STREAM_END throws.
std::string gunzip(std::string_view gz) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  zs.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  char buf[16384];
  int rc;
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof(buf);
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      throw std::runtime_error("not a gzip member");
    }
    out.append(buf, sizeof(buf) - zs.avail_out);
  } while (rc != Z_STREAM_END);
  // Bytes left after the first member's end are rejected, so a passing gunzip proves the input was
  // exactly one member.
  bool trailing = zs.avail_in != 0;
  inflateEnd(&zs);
  if (trailing) throw std::runtime_error("bytes after the gzip member");
  return out;
}

// Compresses at level 9 with a gzip wrapper in a single Z_FINISH call. The buffer is sized by
// deflateBound plus slack so one call is enough, and the result is trimmed to total_out.
std::string gzip_for_test(std::string_view plain) {
  z_stream zs{};
  deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
  zs.avail_in = static_cast<uInt>(plain.size());
  std::string out(deflateBound(&zs, plain.size()) + 32, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string sha256_hex_for_test(std::string_view bytes) {
  return digest_hex(bytes);
}

// RFC 2104 written out, so that the product's HMAC is checked against a second implementation.
std::string hmac_sha256_hex_for_test(std::string_view key, std::string_view message) {
  // A key longer than the 64-byte block is hashed down to 32 bytes first. Every key is then
  // zero-padded to 64 bytes, so "Jefe" becomes 4 bytes followed by 60 zeros.
  std::string k(key);
  if (k.size() > 64) k = digest_raw(k);
  k.resize(64, '\0');
  std::string ipad(64, '\0'), opad(64, '\0');
  // Each padded key byte is XORed with the inner and outer pad constants.
  for (int i = 0; i < 64; ++i) {
    ipad[i] = static_cast<char>(k[i] ^ 0x36);
    opad[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  // Computes hex(H(outer pad + H(inner pad + message))), with the inner hash kept raw rather than
  // hex.
  return digest_hex(opad + digest_raw(ipad + std::string(message)));
}

// The server's handler calls back into handle. server_ is the last member, so it starts after the
// maps and mutex it uses exist and is destroyed first, joining its threads before they go.
FakeBackend::FakeBackend() : server_([this](const ReceivedRequest& r) { return handle(r); }) {}

// Replies for one path queue in call order, and each request to that path consumes one.
void FakeBackend::script(const std::string& path, Reply reply) {
  std::lock_guard l(mu_);
  scripts_[path].push_back(std::move(reply));
}

// Copies, in arrival order, every request whose target equals path exactly.
std::vector<SeenRequest> FakeBackend::seen(const std::string& path) const {
  std::lock_guard l(mu_);
  std::vector<SeenRequest> out;
  for (const auto& s : seen_)
    if (s.path == path) out.push_back(s);
  return out;
}

std::vector<std::string> FakeBackend::order() const {
  std::lock_guard l(mu_);
  std::vector<std::string> out;
  for (const auto& s : seen_) out.push_back(s.path);
  return out;
}

size_t FakeBackend::count(const std::string& path) const {
  return seen(path).size();
}

// Flattens the key-to-secret map into key, secret, key, secret…, in key order. It covers
// credentials from scripted enrolment replies as well as default ones.
std::vector<std::string> FakeBackend::issued_secrets() const {
  std::lock_guard l(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : secrets_) {
    out.push_back(k);
    out.push_back(v);
  }
  return out;
}

// Records the request, runs the test's hooks, checks the signature, then answers from the path's
// queue or with a default.
Reply FakeBackend::handle(const ReceivedRequest& r) {
  SeenRequest s;
  s.raw = r;
  s.path = r.target;
  // True only when the body's first ten bytes equal this exact header; a body shorter than ten
  // bytes gives false.
  s.gzip_header_exact =
      r.raw_body.size() >= 10 && r.raw_body.compare(0, 10, "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10) == 0;
  // A body that does not inflate is kept as a marker text instead of failing, so the request is
  // still recorded.
  try {
    s.json = gunzip(r.raw_body);
  } catch (const std::exception&) {
    s.json = "<not gzip>";
  }
  const std::string path = r.target;
  bool enrol = path == "/api/v1/agents/enrol";
  std::function<void()> before_enrol_reply;
  std::function<void(const std::string&)> before_reply;
  {
    std::lock_guard l(mu_);
    before_enrol_reply = before_enrol_reply_;
    before_reply = before_reply_;
  }
  if (enrol && before_enrol_reply) before_enrol_reply();
  if (before_reply) before_reply(path);

  // The lock is held from here until the reply is chosen, so recording, signature checking and
  // popping the queue form one step with respect to other workers.
  std::lock_guard l(mu_);
  if (auto auth = r.header("Authorization")) {
    // Any request carrying an Authorization header gets a signature verdict. Without the header,
    // signature_valid stays nullopt, which means unsigned.
    const std::string key = auth->rfind("Bearer ", 0) == 0 ? auth->substr(7) : "";
    auto it = secrets_.find(key);
    // Builds the canonical string in the layout the Signing test fixes: method, path, timestamp,
    // nonce and the hash of the compressed body bytes, joined by newlines. A missing header counts
    // as empty.
    s.canonical = "POST\n" + path + "\n" + r.header("X-Agent-Timestamp").value_or("") + "\n" +
                  r.header("X-Agent-Nonce").value_or("") + "\n" + sha256_hex_for_test(r.raw_body);
    // Valid only when the key was issued here and the recomputed hex equals X-Agent-Signature
    // exactly, so letter case matters.
    s.signature_valid = it != secrets_.end() &&
                        hmac_sha256_hex_for_test(it->second, s.canonical) == r.header("X-Agent-Signature").value_or("");
  }
  seen_.push_back(s);

  // operator[] creates an empty queue for a path that was never scripted.
  auto& q = scripts_[path];
  if (!q.empty()) {
    Reply reply = q.front();
    q.pop_front();
    if (enrol) {
      // Scripted credentials are known to the signature check too.
      auto j = nlohmann::json::parse(reply.body, nullptr, false);
      // With the non-throwing parse, malformed JSON gives a discarded value and registers nothing.
      if (j.is_object() && j.contains("device_key") && j.contains("hmac_secret") && j["device_key"].is_string() &&
          j["hmac_secret"].is_string())
        secrets_[j["device_key"].get<std::string>()] = j["hmac_secret"].get<std::string>();
    }
    return reply;
  }
  // The first default enrolment issues "dk-1" with secret "hs-1-0123456789abcdef", under whatever
  // tenant_ holds at that moment.
  if (enrol) {
    ++issued_;
    std::string dk = "dk-" + std::to_string(issued_);
    std::string hs = "hs-" + std::to_string(issued_) + "-0123456789abcdef";
    secrets_[dk] = hs;
    nlohmann::json j = {{"device_key", dk}, {"hmac_secret", hs}, {"tenant_id", tenant_}};
    return Reply{200, j.dump()};
  }
  // Any other unscripted path gets status 200 with "{}".
  return Reply{200, "{}"};
}

}  // namespace korvane::testing
