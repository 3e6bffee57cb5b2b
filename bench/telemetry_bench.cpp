// Costs paid once per backend request: compressing and signing a report body and building the
// per-request HTTPS client (which copies the embedded CA bundle).
#include <benchmark/benchmark.h>

#include "config/json.hpp"
#include "telemetry/report.hpp"
#include "telemetry/transport.hpp"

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

void BM_BuildHttpClient(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(telemetry::build_http_client());
}
BENCHMARK(BM_BuildHttpClient);

}  // namespace
