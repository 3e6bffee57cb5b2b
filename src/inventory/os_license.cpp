/*
 * Gathers facts about the macOS host from command-line tools named in ProbeTools and environment
 * variables. run_command runs a tool and turns blank or failed output into none. judge_os_license
 * combines the product name and version, the SIP status reported by csrutil and an ioreg
 * manufacturer check into one license record with signals. collect_device_info picks the hostname,
 * the user name and the OS version, using fixed fallbacks when a source is missing.
 */
#include "inventory/os_license.hpp"

#include <cstdlib>

#include "util/process.hpp"
#include "util/unicode.hpp"

namespace korvane::inventory {
namespace {

constexpr const char* kDash = "\u2014";

std::string run_or_empty(const std::string& program, const std::vector<std::string>& args) {
  // A failed run and blank output both become an empty string, so the callers' substring checks
  // simply find nothing.
  return run_command(program, args).value_or(std::string());
}

// An environment variable that is set and valid text, empty values included.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // Being set is what matters. An empty value counts, while a value that is not valid UTF-8 is
  // treated as unset.
  if (!v || !util::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

bool contains(const std::string& text, const char* needle) {
  return text.find(needle) != std::string::npos;
}

}  // namespace

std::optional<std::string> run_command(const std::string& program, const std::vector<std::string>& args) {
  auto r = util::run_process(program, args);
  if (!r) return std::nullopt;
  std::string text = util::utf8_lossy(r->output);
  // Output that is only white space counts as no answer. Non-blank output is returned untrimmed.
  if (util::trim_white_space(text).empty()) return std::nullopt;
  return text;
}

bool is_non_apple_hardware(const ProbeTools& tools) {
  const std::string text = run_or_empty(tools.ioreg, {"-rd1", "-c", "IOPlatformExpertDevice"});
  // Without a "manufacturer" key in the output, the hardware is assumed to be Apple's.
  if (!contains(text, "\"manufacturer\"")) return false;
  // The comparison is case-insensitive because the whole output is lower-cased.
  return !contains(util::to_lower_full(text), "apple");
}

config::OsLicense judge_os_license(const ProbeTools& tools) {
  const std::string name = util::trim_white_space(run_or_empty(tools.sw_vers, {"-productName"}));
  const std::string version = util::trim_white_space(run_or_empty(tools.sw_vers, {"-productVersion"}));
  // Trimming removes the separator when the name or the version is missing. If both are missing,
  // the edition stays empty and is not set.
  std::string edition = util::trim_white_space(name + " " + version);

  const std::string csr = util::to_lower_full(run_or_empty(tools.csrutil, {"status"}));
  // The status is trusted only when the output contains "status:". Otherwise no SIP signal is
  // added, and a disabled SIP cannot be inferred.
  const bool usable = contains(csr, "status:");
  const bool enabled = contains(csr, "enabled");
  std::vector<std::string> signals;
  if (usable) signals.emplace_back(enabled ? "sip_enabled" : "sip_disabled");

  const bool non_apple = is_non_apple_hardware(tools);

  config::OsLicense lic;
  if (!edition.empty()) lic.edition = std::move(edition);
  // Non-Apple hardware takes precedence, so a disabled SIP on such a machine still gives the
  // "hackintosh" channel, with both signals listed.
  if (non_apple) {
    signals.emplace_back("hackintosh");
    lic.status = "attention";
    lic.channel = "hackintosh";
    lic.genuine = false;
    lic.suspicious = true;
    lic.detail = "Phần cứng không phải Apple chính hãng (Hackintosh)";
    lic.signals = std::move(signals);
  } else if (usable && !enabled) {
    lic.status = "attention";
    lic.channel = "apple";
    lic.genuine = true;
    lic.suspicious = true;
    lic.detail = "Máy Apple chính hãng — SIP đang tắt";
    lic.signals = std::move(signals);
  } else {
    lic.status = "not_applicable";
    lic.channel = "apple";
    lic.genuine = true;
    lic.suspicious = false;
    lic.detail = "macOS trên phần cứng Apple chính hãng";
    // In the normal case, signals are set only when csrutil gave a usable status.
    if (usable) lic.signals = std::move(signals);
  }
  return lic;
}

DeviceInfo collect_device_info(const ProbeTools& tools) {
  DeviceInfo info;

  // The order is COMPUTERNAME, then HOSTNAME, then the hostname tool. A variable that is set but
  // empty is taken as it stands.
  if (auto v = env_text("COMPUTERNAME")) {
    info.hostname = std::move(*v);
  } else if (auto h = env_text("HOSTNAME")) {
    info.hostname = std::move(*h);
  } else {
    info.hostname = "unknown-host";
    if (auto r = util::run_process(tools.hostname, {}); r && util::is_valid_utf8(r->output)) {
      std::string trimmed = util::trim_white_space(r->output);
      // Tool output that is blank after trimming keeps "unknown-host".
      if (!trimmed.empty()) info.hostname = std::move(trimmed);
    }
  }

  if (auto u = env_text("USER")) {
    info.username = std::move(*u);
  } else if (auto n = env_text("USERNAME")) {
    info.username = std::move(*n);
  } else {
    info.username = "unknown";
  }

  info.os = "macos";

  info.os_version = kDash;
  // The dash is kept when the tool fails or its output is not valid UTF-8.
  if (auto r = util::run_process(tools.sw_vers, {"-productVersion"}); r && util::is_valid_utf8(r->output)) {
    info.os_version = util::trim_white_space(r->output);
  }
  return info;
}

}  // namespace korvane::inventory
