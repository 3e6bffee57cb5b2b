// Costs paid once per backend request: compressing and signing a report body, building the
// per-request HTTPS client and one exchange through the HTTPS helper program, beside the start of a
// bare program as its baseline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "config/json.hpp"
#include "telemetry/report.hpp"
#include "telemetry/transport.hpp"
#include "util/process.hpp"

namespace {

using namespace korvane;

std::string report_body(size_t entries) {
  config::ScanResult scan;
  for (size_t i = 0; i < entries; ++i) {
    config::SoftwareEntry e;
    e.id = "com.vendor.app" + std::to_string(i);
    e.name = "Application " + std::to_string(i);
    e.vendor = "Vendor";
    e.version = "1.2." + std::to_string(i);
    e.installDate = "2026-01-02";
    e.status = static_cast<config::SoftwareStatus>(i % 4);
    scan.software.push_back(e);
  }
  config::ReportRequest r;
  r.agent_version = "0.1.5";
  r.system.hostname = "host";
  r.system.os = "macos";
  r.system.os_version = "14.5";
  r.verdicts = telemetry::build_verdicts(scan);
  r.tally = telemetry::build_tally(r.verdicts);
  return config::to_json_compact(r);
}

void BM_GzipReport(benchmark::State& state) {
  const std::string body = report_body(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(telemetry::gzip_bytes(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.counters["gzip_bytes"] = static_cast<double>(telemetry::gzip_bytes(body)->size());
}
BENCHMARK(BM_GzipReport)->Arg(50)->Arg(500);

void BM_SignReport(benchmark::State& state) {
  const std::string gz = *telemetry::gzip_bytes(report_body(500));
  for (auto _ : state) {
    const std::string hash = telemetry::sha256_hex(gz);
    benchmark::DoNotOptimize(telemetry::hmac_sha256_hex(
        "secret", telemetry::canonical_string(telemetry::kReportPath, "1700000000", "00ff", hash)));
  }
}
BENCHMARK(BM_SignReport);

telemetry::ClientOptions bench_options() {
  telemetry::ClientOptions o;
  o.https_helper = KORVANE_BENCH_HTTPS_HELPER;
  return o;
}

// A loopback port nothing listens on: the exchange ends at the refused connection.
int closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

void BM_BuildHttpClient(benchmark::State& state) {
  const auto options = bench_options();
  for (auto _ : state) benchmark::DoNotOptimize(telemetry::build_http_client(options));
}
BENCHMARK(BM_BuildHttpClient);

// The baseline of the exchange below: starting and reaping a program that does nothing.
void BM_RunBareProgram(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(util::run_process("/bin/true", {}));
}
BENCHMARK(BM_RunBareProgram)->Unit(benchmark::kMillisecond);

// What each request costs beyond the network: the helper started, libcurl and TLS initialised,
// the request and the answer through the pipes, the helper reaped.
void BM_PostThroughHelper(benchmark::State& state) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + telemetry::kHeartbeatPath;
  const std::string body = *telemetry::gzip_bytes(report_body(500));
  const std::vector<std::string> headers = {"Content-Type: application/json", "Content-Encoding: gzip"};
  for (auto _ : state) {
    auto client = telemetry::build_http_client(bench_options());
    auto r = client->post(url, headers, body);
    if (r || r.error().outermost().find("Couldn't connect") == std::string::npos) {
      state.SkipWithError("the exchange did not end at the refused connection");
      break;
    }
  }
}
BENCHMARK(BM_PostThroughHelper)->Unit(benchmark::kMillisecond);

}  // namespace
