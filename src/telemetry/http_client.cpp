#include "telemetry/http_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "shell/app.hpp"
#include "telemetry/https_wire.hpp"
#include "telemetry/redaction.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace korvane::telemetry {

namespace {

const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

}  // namespace

ClientOptions client_options(const shell::App& app) {
  if (auto o = app.state<ClientOptions>()) return *o;
  return {};
}

namespace {

// Beyond the request's own timeout, for the helper to start and to report a timeout itself.
constexpr std::chrono::milliseconds kHelperGrace{3000};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// SIGPIPE blocked on this thread while it writes to a child that may have ended; one raised by
// those writes is taken back before the mask is restored.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlocked() {
    if (raised_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool raised_ = false;
};

struct Spawned {
  pid_t pid = -1;
  Fd input;   // the child's standard input, ours to write
  Fd output;  // the child's standard output, ours to read
};

util::Error start_error(const std::string& helper, int err) {
  return util::Error::format("cannot start the HTTPS helper {}: {}", helper, std::strerror(err));
}

util::Result<Spawned> spawn_helper(const std::string& helper) {
  int in[2];
  int out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return util::fail(start_error(helper, errno));
  Fd in_read(in[0]);
  Fd in_write(in[1]);
  if (::pipe2(out, O_CLOEXEC) != 0) return util::fail(start_error(helper, errno));
  Fd out_read(out[0]);
  Fd out_write(out[1]);

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return util::fail(start_error(helper, rc));
  posix_spawnattr_t attr;
  if (int rc = posix_spawnattr_init(&attr); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return util::fail(start_error(helper, rc));
  }
  int rc = posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  // Standard error is never read, so it must not be a pipe the child could fill and block on.
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors opened elsewhere in the process without close-on-exec must not leak either.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // The child starts with no blocked signals and default SIGPIPE, whatever the calling thread has,
  // in a group of its own, so that whatever it starts ends with it.
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<std::string> env = util::child_environment();
  // The kernel refuses to start a program with an entry longer than this (an over-long address in
  // KORVANE_BACKEND, say); the helper reads no such entry, so it is left out rather than failing
  // every request.
  constexpr size_t kMaxEnvironmentEntry = size_t{32} * 4096 - 1;
  env.erase(
      std::remove_if(env.begin(), env.end(), [](const std::string& e) { return e.size() > kMaxEnvironmentEntry; }),
      env.end());
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Our pid, so that the helper can tell whether we ended before it asked to end with us.
  std::string parent = std::to_string(::getpid());
  char* argv[] = {const_cast<char*>(helper.c_str()), parent.data(), nullptr};

  Spawned s;
  if (rc == 0) rc = posix_spawn(&s.pid, helper.c_str(), &actions, &attr, argv, envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return util::fail(start_error(helper, rc));
  // The child's ends must go from here, or its exit would never show as end of file.
  in_read.reset();
  out_write.reset();
  s.input = std::move(in_write);
  s.output = std::move(out_read);
  (void)::fcntl(s.input.get(), F_SETFL, O_NONBLOCK);
  return util::Result<Spawned>(std::move(s));
}

// Writes the request to the helper and reads its answer until it has ended and closed its
// output, or until the deadline, when it is killed. The helper is always reaped.
util::Result<std::string> exchange_with_helper(const std::string& helper, const std::string& request,
                                               std::chrono::milliseconds limit) {
  SigpipeBlocked sigpipe;
  KORVANE_TRY(child, spawn_helper(helper));
  // Tells when the helper has ended without reaping it, so its group can still be killed safely.
  Fd exited(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  const auto deadline = std::chrono::steady_clock::now() + limit;

  std::string answer;
  std::optional<util::Error> failure;
  size_t written = 0;
  if (request.empty()) child.input.reset();
  bool ended = false;
  char buf[65536];
  while (child.output.get() >= 0 || (!ended && exited.get() >= 0)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failure = util::Error::format("the HTTPS helper {} did not answer within {} ms", helper, limit.count());
      break;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (child.input.get() >= 0) fds[n++] = {child.input.get(), POLLOUT, 0};
    if (child.output.get() >= 0) fds[n++] = {child.output.get(), POLLIN, 0};
    if (!ended && exited.get() >= 0) fds[n++] = {exited.get(), POLLIN, 0};
    const int ready = ::poll(fds, n, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) {
      failure = util::Error::format("the HTTPS helper {}: poll: {}", helper, std::strerror(errno));
      break;
    }
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == exited.get()) {
        ended = true;
      } else if (fds[i].fd == child.input.get()) {
        const ssize_t put = ::write(child.input.get(), request.data() + written, request.size() - written);
        if (put > 0) written += static_cast<size_t>(put);
        if (put < 0 && errno == EPIPE) sigpipe.raised();
        // A helper that stops reading early answers or ends all the same; its output tells.
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == request.size()) child.input.reset();
      } else {
        const ssize_t got = ::read(child.output.get(), buf, sizeof buf);
        if (got > 0) {
          if (static_cast<size_t>(got) > kMaxWireAnswer - answer.size()) {
            failure = util::Error::format("the HTTPS helper {} answered more than {} bytes", helper, kMaxWireAnswer);
            break;
          }
          answer.append(buf, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          child.output.reset();
        }
      }
    }
    if (failure) break;
  }
  child.input.reset();
  child.output.reset();
  if (failure) ::kill(-child.pid, SIGKILL);

  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child.pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (failure) return util::fail(std::move(*failure));
  if (waited < 0) return util::fail(util::Error::format("the HTTPS helper {}: wait: {}", helper, std::strerror(errno)));
  if (WIFSIGNALED(status))
    return util::fail(
        util::Error::format("the HTTPS helper {} ended without an answer (signal {})", helper, WTERMSIG(status)));
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0 || answer.empty())
    return util::fail(util::Error::format("the HTTPS helper {} ended without an answer (exit code {})", helper, code));
  return answer;
}

util::Result<std::filesystem::path> installed_helper() {
  std::error_code ec;
  // The executable itself, with every link resolved, so a link to it elsewhere still finds it.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty())
    return util::fail(util::Error::format("cannot find the HTTPS helper: /proc/self/exe: {}", ec.message()));
  return exe.parent_path().parent_path() / KORVANE_HTTPS_HELPER;
}

}  // namespace

struct HttpClient::Impl {
  std::string helper;
  std::string extra_ca_pem;
  std::chrono::milliseconds timeout{30000};
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

util::Result<HttpClient> build_http_client(const ClientOptions& options) {
  auto impl = std::make_unique<HttpClient::Impl>();
  if (options.https_helper.empty()) {
    auto found = installed_helper();
    if (!found) return util::fail(std::move(found.error()).context("build http client"));
    impl->helper = found->string();
  } else {
    impl->helper = options.https_helper.string();
  }
  // Found out here rather than at the first request, the way a client library fails to load.
  struct stat st {};
  if (::stat(impl->helper.c_str(), &st) != 0 || ::access(impl->helper.c_str(), X_OK) != 0)
    return util::fail(start_error(impl->helper, errno).context("build http client"));
  if (!S_ISREG(st.st_mode))
    return util::fail(util::Error::format("cannot start the HTTPS helper {}: not a regular file", impl->helper)
                          .context("build http client"));
  impl->extra_ca_pem = options.extra_ca_pem;
  impl->timeout = options.timeout;
  return HttpClient(std::move(impl));
}

util::Result<HttpResponse> HttpClient::post(const std::string& url, const std::vector<std::string>& headers,
                                            std::string_view body) {
  HelperRequest request{url, headers, Bytes(body), impl_->extra_ca_pem, impl_->timeout};
  auto wire = encode_request(request);
  if (!wire) return util::fail(std::move(wire.error()).context("request too large for the HTTPS helper"));
  KORVANE_TRY(out, exchange_with_helper(impl_->helper, *wire, impl_->timeout + kHelperGrace));
  auto answer = decode_answer(out);
  if (!answer)
    return util::fail(
        util::Error::format("the HTTPS helper {} gave a malformed answer: {}", impl_->helper, answer.error().chain()));
  if (!*answer) return util::fail(std::move(answer->error()));
  return std::move(**answer);
}

std::string status_text(long status) {
  const char* phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase ? phrase : "<unknown status code>");
}

std::string quoted_reply_body(std::string_view body, std::vector<std::string> secrets) {
  // Redacted before the cut, so no part of a secret is left at the end.
  std::string text = redact_secrets(util::utf8_lossy(body), std::move(secrets));
  if (text.size() <= kMaxQuotedBody) return text;
  size_t cut = kMaxQuotedBody;
  // Back up to the start of a character (never onto a continuation byte).
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  text.resize(cut);
  text += "\xe2\x80\xa6";
  return text;
}

}  // namespace korvane::telemetry
