// Backend addresses come from the environment, from "org_config.json" and from the backend's
// pushed configuration. Every source is trimmed of white space and stripped of trailing "/";
// resolving a resolved address changes nothing; the environment wins; a pushed address is
// adopted exactly when the result begins with "https://" and is a plain URL, which then names a
// host of ASCII letters, digits, "-" and "." (or an IPv6 literal without a zone; a name whose last
// label is all digits or begins with "0x" only as four decimal numbers of 0 to 255 without
// leading zeros) and holds no user info, control character or white space.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/sinks/null_sink.h>

#include "config/shared.hpp"
#include "shell/app.hpp"
#include "telemetry/heartbeat.hpp"
#include "telemetry/transport.hpp"
#include "testing/headless_backend.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"

namespace {

using namespace korvane;

[[noreturn]] void fault(const char* what, const std::string& input, const std::string& got) {
  std::fprintf(stderr, "%s\n--- input\n%s\n--- got\n%s\n", what, input.c_str(), got.c_str());
  std::abort();
}

// The rule written out once more: trim, then drop every trailing "/".
std::string normalised(std::string_view raw) {
  std::string s = util::trim_white_space(raw);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A name a resolver could read as an IPv4 address in another form than the one written.
bool numeric_but_not_dotted_quad(std::string host) {
  const bool trailing_dot = !host.empty() && host.back() == '.';
  if (trailing_dot) host.pop_back();
  std::vector<std::string> labels(1);
  for (char c : host) {
    if (c == '.')
      labels.emplace_back();
    else
      labels.back() += c;
  }
  auto digits = [](const std::string& l) {
    return !l.empty() && std::all_of(l.begin(), l.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::string& last = labels.back();
  const bool numeric = digits(last) || (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'));
  if (!numeric) return false;
  if (labels.size() != 4 || trailing_dot) return true;
  for (const auto& l : labels)
    if (!digits(l) || l.size() > 3 || (l.size() > 1 && l[0] == '0') || std::stoi(l) > 255) return true;
  return false;
}

bool blank(std::string_view raw) {
  return util::trim_white_space(raw).empty();
}

void check_stored(const std::string& value) {
  ::unsetenv("KORVANE_BACKEND");
  const std::string resolved = telemetry::resolve_backend_url_from(value);
  const std::string fallback = telemetry::resolve_backend_url_from(std::nullopt);
  if (!fallback.empty() && fallback.back() == '/') fault("default ends in /", "", fallback);
  const std::string expected = blank(value) ? fallback : normalised(value);
  if (resolved != expected) fault("stored address resolved wrongly", value, resolved);
  if (!resolved.empty() && resolved.back() == '/') fault("resolved address ends in /", value, resolved);
  // Idempotent, except where stripping leaves nothing or uncovers white space ("a /" gives "a "):
  // trimming comes first by rule, so such a result is not a fixed point.
  if (!resolved.empty() && util::trim_white_space(resolved) == resolved &&
      telemetry::resolve_backend_url_from(resolved) != resolved)
    fault("resolving twice differs", value, resolved);
}

void check_env(const std::string& value, const std::string& stored) {
  if (value.find('\0') != std::string::npos) return;
  ::setenv("KORVANE_BACKEND", value.c_str(), 1);
  const auto env = telemetry::backend_url_from_env();
  const bool usable = util::is_valid_utf8(value) && !blank(value);
  if (env.has_value() != usable) fault("environment value taken wrongly", value, env.value_or("<none>"));
  const std::string resolved = telemetry::resolve_backend_url_from(stored);
  if (env) {
    if (*env != normalised(value)) fault("environment value normalised wrongly", value, *env);
    if (resolved != *env) fault("environment does not win", value, resolved);
    ::unsetenv("KORVANE_BACKEND");
  } else {
    ::unsetenv("KORVANE_BACKEND");
    if (resolved != telemetry::resolve_backend_url_from(stored))
      fault("an unusable environment value changed the result", value, resolved);
  }
}

struct Harness {
  std::filesystem::path dir;
  std::optional<shell::App> app;
  Harness() {
    util::log::init("off", util::log::Style::Never, std::make_shared<spdlog::sinks::null_sink_mt>());
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    shell::AppConfig config;
    config.data_dir = dir;
    app.emplace(shell::headless_app(std::move(config)));
  }
  ~Harness() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void check_pushed(const std::string& pushed, const std::string& stored) {
  static Harness h;
  config::OrgConfig org;
  org.name = "Org";
  if (!stored.empty()) org.backendUrl = stored;
  config::Shared shared(org, {});
  config::RemoteConfig remote;
  remote.backend_url = pushed;
  // No secrets: the address rule alone decides.
  telemetry::apply_remote_config(shared, *h.app, remote, {});
  const auto now = shared.org->snapshot().backendUrl;
  const std::string n = normalised(pushed);
  const bool adoptable = n.rfind("https://", 0) == 0 && telemetry::is_adoptable_backend_url(n);
  const auto expected = adoptable ? std::optional<std::string>(n) : org.backendUrl;
  if (now != expected) fault("pushed address adopted wrongly", pushed, now.value_or("<none>"));
  if (!adoptable) return;
  if (util::holds_control_or_white_space(n)) fault("adopted a control character or white space", pushed, n);
  const std::string authority = n.substr(8, n.find_first_of("/?#", 8) - 8);
  if (authority.empty() || authority.find('@') != std::string::npos) fault("adopted no host or user info", pushed, n);
  const bool literal = authority.front() == '[';
  const std::string host =
      literal ? authority.substr(0, authority.find(']') + 1) : authority.substr(0, authority.find(':'));
  const bool plain =
      literal ? host.back() == ']' && host.find_first_not_of("[]:.0123456789abcdefABCDEF") == std::string::npos
              : host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                    std::string::npos;
  if (!plain) fault("adopted a host that is not plain", pushed, n);
  if (!literal && numeric_but_not_dotted_quad(host)) fault("adopted a number that is not a dotted quad", pushed, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the source; a 0xff byte separates the value from a stored address.
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = rest.find('\xff');
  const std::string value(rest.substr(0, cut));
  const std::string other(cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1));
  switch (data[0] % 3) {
    case 0: check_stored(value); break;
    case 1: check_env(value, other); break;
    default: check_pushed(value, other); break;
  }
  return 0;
}
