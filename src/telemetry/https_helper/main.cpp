// The HTTPS helper: reads one request from standard input, performs it, writes one answer to
// standard output and ends. The agent starts it for each request, so the resident process never
// maps the HTTPS stack.
#include <curl/curl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "telemetry/https_helper/exchange.hpp"

namespace {

using namespace korvane::telemetry;

// Far beyond the largest request the agent encodes.
constexpr size_t kMaxRequest = kMaxWireRequestBody + kMaxWireCaPem + (size_t{64} << 20);

bool read_all(std::string& out) {
  char buf[65536];
  for (;;) {
    const ssize_t got = ::read(0, buf, sizeof buf);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (static_cast<size_t>(got) > kMaxRequest - out.size()) return false;
    out.append(buf, static_cast<size_t>(got));
  }
}

bool write_all(const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(1, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A request whose agent has ended is not sent on its behalf: the helper ends with the agent,
  // also when the agent ended before this line (then the helper has another parent already).
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return 1;
  if (argc < 2 || std::strtol(argv[1], nullptr, 10) != static_cast<long>(::getppid())) return 1;
  std::string input;
  HelperAnswer answer;
  if (!read_all(input)) {
    answer = tl::unexpected<std::string>("the HTTPS helper could not read its request");
  } else if (auto request = decode_request(input); !request) {
    answer = tl::unexpected<std::string>("the HTTPS helper got a malformed request: " + request.error().chain());
  } else {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    answer = perform_exchange(*request);
  }
  auto wire = encode_answer(answer);
  if (!wire) wire = encode_answer(tl::unexpected<std::string>(wire.error().chain()));
  return wire && write_all(*wire) ? 0 : 1;
}
