/*
 * Tests OS-license judgement, command running and device info by pointing PATH at a temporary
 * folder of fake shell tools. Each row builds its own FakeTools, so installed tools, answers and
 * the call log start fresh. A fake answers only the exact argument string it was given, so any
 * other call made by the code under test prints nothing and fails. The judgement table maps the
 * outputs of sw_vers, csrutil and ioreg to an OsLicense, and the later tests cover probe order,
 * output rules and environment fallbacks.
 */
#include "inventory/os_license.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvane::inventory {
namespace {

using config::OsLicense;
using korvane::testing::ScopedEnv;
using korvane::testing::TempDir;
using Opt = std::optional<std::string>;
using Signals = std::vector<std::string>;

// Fake system tools in a folder that is the whole PATH. Each answers only the exact argument list
// it was given an answer for, from the file "<tool>.<args>", with the exit status in
// "<tool>.<args>.exit"; each run is logged.
class FakeTools {
 public:
  // dir_ is declared before path_, so the folder exists before PATH names it. With bin as the
  // whole PATH, a tool not installed here cannot be found at all.
  FakeTools() : path_("PATH", (dir_.path() / "bin").c_str()) {}

  // Files are keyed by the tool and its space-joined arguments; for example, answer("sw_vers",
  // "-productName", ...) writes answers/sw_vers.-productName and
  // answers/sw_vers.-productName.exit. Both are always written, because the script reads the exit
  // file whenever an answer exists.
  void answer(const std::string& tool, const std::string& args, const std::string& out, int exit_code = 0) {
    install(tool);
    dir_.write("answers/" + tool + "." + args, out);
    dir_.write("answers/" + tool + "." + args + ".exit", std::to_string(exit_code));
  }
  // Present on PATH but with no answer: prints nothing and fails.
  void install(const std::string& tool) {
    // The script looks up base + "." + "$*". A tool called with no arguments therefore reads
    // "hostname." and logs "hostname " with a trailing space.
    const std::string base = (dir_.path() / "answers" / tool).string();
    dir_.write("bin/" + tool,
               "#!/bin/sh\nprintf '%s\\n' \"" + tool + " $*\" >> '" + log() +
                   "'\n"
                   "f='" +
                   base +
                   ".'\"$*\"\n"
                   "[ -f \"$f\" ] || exit 1\n"
                   "/bin/cat \"$f\"\n"
                   "exit \"$(/bin/cat \"$f.exit\")\"\n",
               true);
  }
  // Returns the logged calls in the order they ran. If nothing ran, the log file is absent, the
  // stream fails and the result is empty.
  [[nodiscard]] std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  [[nodiscard]] std::string log() const { return (dir_.path() / "calls.log").string(); }
  TempDir dir_;
  ScopedEnv path_;
};

// The ioreg answer is keyed by this exact string, so the code under test must pass these arguments
// in this order.
constexpr const char* kIoregArgs = "-rd1 -c IOPlatformExpertDevice";
const std::string kAppleIoreg =
    "+-o Mac14,2  <class IOPlatformExpertDevice, id 0x100000, registered>\n"
    "    {\n"
    "      \"IOPlatformSerialNumber\" = \"C02XXXXX\"\n"
    "      \"manufacturer\" = <\"Apple Inc.\">\n"
    "    }\n";
// A manufacturer other than Apple, with no other Apple mention, which the table judges as
// non-Apple hardware.
const std::string kAcmeIoreg =
    "+-o Board  <class IOPlatformExpertDevice>\n"
    "    {\n"
    "      \"manufacturer\" = <\"Acme Corporation\">\n"
    "      \"model\" = <\"Generic PC\">\n"
    "    }\n";
const std::string kSipOn = "System Integrity Protection status: enabled.\n";
const std::string kSipOff = "System Integrity Protection status: disabled.\n";

// The three result helpers differ in status, channel and two flags: (true, false) here, (true,
// true) with SIP off and (false, true) on other hardware. The Vietnamese summary text must match
// exactly.
OsLicense apple_ok(Opt edition, std::optional<Signals> signals) {
  return {"not_applicable",  std::move(edition), "apple", true, false, "macOS trên phần cứng Apple chính hãng",
          std::move(signals)};
}
OsLicense apple_sip_off(Opt edition) {
  return {"attention",
          std::move(edition),
          "apple",
          true,
          true,
          "Máy Apple chính hãng — SIP đang tắt",
          Signals{"sip_disabled"}};
}
OsLicense hackintosh(Opt edition, Signals signals) {
  return {"attention",
          std::move(edition),
          "hackintosh",
          false,
          true,
          "Phần cứng không phải Apple chính hãng (Hackintosh)",
          std::move(signals)};
}

// From the rows: the edition joins the trimmed name and version with a space, or uses whichever
// one is non-empty. csrutil counts only with a "status:" line, read without regard to letter case;
// otherwise signals are absent on Apple hardware. Hardware is non-Apple only when a quoted
// manufacturer key is present and "Apple" appears nowhere in the ioreg output, so a missing ioreg
// counts as Apple.
TEST(OsLicense, JudgementTable) {
  struct Row {
    const char* label;
    Opt name, version, csrutil, ioreg;  // none: the tool is not installed
    OsLicense expected;
  };
  const Opt edition = "macOS 14.5";
  const Row rows[] = {
      {"sip on, apple", "macOS\n", "14.5\n", kSipOn, kAppleIoreg, apple_ok(edition, Signals{"sip_enabled"})},
      {"sip off, apple", "macOS\n", "14.5\n", kSipOff, kAppleIoreg, apple_sip_off(edition)},
      {"custom configuration counts as on", "macOS\n", "14.5\n",
       "System Integrity Protection status: unknown (Custom Configuration).\n\nConfiguration:\n"
       "\tApple Internal: disabled\n\tKext Signing: enabled\n",
       kAppleIoreg, apple_ok(edition, Signals{"sip_enabled"})},
      {"letter case of csrutil ignored", "macOS\n", "14.5\n", "SIP STATUS: ENABLED\n", kAppleIoreg,
       apple_ok(edition, Signals{"sip_enabled"})},
      {"csrutil not UTF-8 still read", "macOS\n", "14.5\n", "status: \xFF enabled\n", kAppleIoreg,
       apple_ok(edition, Signals{"sip_enabled"})},
      {"csrutil missing", "macOS\n", "14.5\n", std::nullopt, kAppleIoreg, apple_ok(edition, std::nullopt)},
      {"csrutil without status:", "macOS\n", "14.5\n", "usage: csrutil enabled\n", kAppleIoreg,
       apple_ok(edition, std::nullopt)},
      {"csrutil blank", "macOS\n", "14.5\n", " \n", kAppleIoreg, apple_ok(edition, std::nullopt)},
      {"other maker, sip on", "macOS\n", "14.5\n", kSipOn, kAcmeIoreg,
       hackintosh(edition, {"sip_enabled", "hackintosh"})},
      {"other maker, sip off", "macOS\n", "14.5\n", kSipOff, kAcmeIoreg,
       hackintosh(edition, {"sip_disabled", "hackintosh"})},
      {"other maker, no csrutil", "macOS\n", "14.5\n", std::nullopt, kAcmeIoreg, hackintosh(edition, {"hackintosh"})},
      {"other maker, but apple elsewhere", "macOS\n", "14.5\n", kSipOn,
       kAcmeIoreg + "      \"compatible\" = <\"AppleVirtualPlatform\">\n", apple_ok(edition, Signals{"sip_enabled"})},
      {"no quoted manufacturer key", "macOS\n", "14.5\n", kSipOn, "  manufacturer = Acme\n",
       apple_ok(edition, Signals{"sip_enabled"})},
      {"ioreg missing", "macOS\n", "14.5\n", kSipOn, std::nullopt, apple_ok(edition, Signals{"sip_enabled"})},
      {"version only", std::nullopt, "14.5\n", kSipOn, kAppleIoreg, apple_ok("14.5", Signals{"sip_enabled"})},
      {"name only", " macOS \n", "\n", kSipOn, kAppleIoreg, apple_ok("macOS", Signals{"sip_enabled"})},
      {"no sw_vers", std::nullopt, std::nullopt, kSipOn, kAppleIoreg, apple_ok(std::nullopt, Signals{"sip_enabled"})},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, apple_ok(std::nullopt, std::nullopt)},
  };
  for (const auto& r : rows) {
    FakeTools tools;
    if (r.name) tools.answer("sw_vers", "-productName", *r.name);
    if (r.version) tools.answer("sw_vers", "-productVersion", *r.version);
    if (r.csrutil) tools.answer("csrutil", "status", *r.csrutil);
    if (r.ioreg) tools.answer("ioreg", kIoregArgs, *r.ioreg);
    EXPECT_EQ(judge_os_license(), r.expected) << r.label;
    // is_non_apple_hardware must agree with the judgement's channel on every row.
    EXPECT_EQ(is_non_apple_hardware(), r.expected.channel == "hackintosh") << r.label;
  }
}

// Every fake exits non-zero, yet its output is still used, and the log shows exactly four probes
// run once each in this order.
TEST(OsLicense, ProbesRunInOrderAndIgnoreExitStatus) {
  FakeTools tools;
  tools.answer("sw_vers", "-productName", "macOS\n", 1);
  tools.answer("sw_vers", "-productVersion", "14.5\n", 2);
  tools.answer("csrutil", "status", kSipOff, 3);
  tools.answer("ioreg", kIoregArgs, kAcmeIoreg, 4);
  EXPECT_EQ(judge_os_license(), hackintosh("macOS 14.5", {"sip_disabled", "hackintosh"}));
  EXPECT_EQ(tools.calls(), (std::vector<std::string>{"sw_vers -productName", "sw_vers -productVersion",
                                                     "csrutil status", std::string("ioreg ") + kIoregArgs}));
}

// run_command returns the output untrimmed, with invalid UTF-8 bytes replaced by U+FFFD and the
// exit status ignored. It returns nothing when the output is empty or only white space, a no-break
// space included.
TEST(RunCommand, OutputRules) {
  struct Row {
    const char* label;
    std::string out;
    int exit_code;
    Opt expected;
  };
  const Row rows[] = {
      {"untrimmed", "  x \n", 0, "  x \n"},
      {"exit status ignored", "out\n", 9, "out\n"},
      {"white space only", " \t\n\u00A0", 0, std::nullopt},
      {"empty", "", 0, std::nullopt},
      {"invalid UTF-8 replaced",
       "a\xFF"
       "b",
       0,
       "a\uFFFD"
       "b"},
  };
  for (const auto& r : rows) {
    FakeTools tools;
    tools.answer("tool", "arg one", r.out, r.exit_code);
    EXPECT_EQ(run_command("tool", {"arg", "one"}), r.expected) << r.label;
  }
  // With nothing installed, the tool cannot be found and the result is nothing.
  FakeTools none;
  EXPECT_EQ(run_command("tool", {}), std::nullopt);
}

// From the rows: the host comes from COMPUTERNAME, then HOSTNAME, then the trimmed output of the
// hostname program, then "unknown-host". The user comes from USER, then USERNAME, then "unknown".
// An empty variable is used as it is, while one holding invalid UTF-8 is skipped. The version is
// the trimmed sw_vers output, so white space alone gives "", and missing or non-UTF-8 output gives
// an em dash.
TEST(DeviceInfo, EnvironmentAndToolFallbacks) {
  struct Row {
    const char* label;
    const char *computername, *hostname_env, *user, *username;
    Opt hostname_out;  // none: "hostname" not installed
    int hostname_exit;
    Opt sw_vers_out;  // none: sw_vers not installed
    DeviceInfo expected;
    bool runs_hostname;
  };
  // A lead byte followed by a byte that cannot continue it, so the value is not valid UTF-8.
  const char* bad = "\xC3(";
  const Row rows[] = {
      {"all variables",
       "PC-1",
       "host-2",
       "an",
       "binh",
       "tool-host\n",
       0,
       "14.5\n",
       {"PC-1", "an", "macos", "14.5"},
       false},
      {"empty values used as they are",
       "",
       "host-2",
       "",
       "binh",
       "tool-host\n",
       0,
       "14.5\n",
       {"", "", "macos", "14.5"},
       false},
      {"second variables",
       nullptr,
       "host-2",
       nullptr,
       "binh",
       "tool-host\n",
       0,
       "14.5\n",
       {"host-2", "binh", "macos", "14.5"},
       false},
      {"invalid text skipped",
       bad,
       "host-2",
       bad,
       "binh",
       "tool-host\n",
       0,
       "14.5\n",
       {"host-2", "binh", "macos", "14.5"},
       false},
      {"hostname program, trimmed, exit ignored",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       " mac-01.local \n",
       1,
       "14.5\n",
       {"mac-01.local", "unknown", "macos", "14.5"},
       true},
      {"both invalid, hostname program",
       bad,
       bad,
       bad,
       bad,
       "mac-01\n",
       0,
       "14.5\n",
       {"mac-01", "unknown", "macos", "14.5"},
       true},
      {"hostname prints a newline",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "\n",
       0,
       "14.5\n",
       {"unknown-host", "unknown", "macos", "14.5"},
       true},
      {"hostname prints non-UTF-8",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "mac\xFF\n",
       0,
       "14.5\n",
       {"unknown-host", "unknown", "macos", "14.5"},
       true},
      {"no hostname program",
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       std::nullopt,
       0,
       "14.5\n",
       {"unknown-host", "unknown", "macos", "14.5"},
       false},
      {"sw_vers white space gives empty",
       "h",
       nullptr,
       "u",
       nullptr,
       std::nullopt,
       0,
       " \n",
       {"h", "u", "macos", ""},
       false},
      {"sw_vers non-UTF-8",
       "h",
       nullptr,
       "u",
       nullptr,
       std::nullopt,
       0,
       "14\xFF\n",
       {"h", "u", "macos", "\u2014"},
       false},
      {"no sw_vers", "h", nullptr, "u", nullptr, std::nullopt, 0, std::nullopt, {"h", "u", "macos", "\u2014"}, false},
  };
  // A null value leaves that variable unset, as the expected fallbacks show.
  for (const auto& r : rows) {
    ScopedEnv e1("COMPUTERNAME", r.computername);
    ScopedEnv e2("HOSTNAME", r.hostname_env);
    ScopedEnv e3("USER", r.user);
    ScopedEnv e4("USERNAME", r.username);
    FakeTools tools;
    if (r.hostname_out) tools.answer("hostname", "", *r.hostname_out, r.hostname_exit);
    if (r.sw_vers_out) tools.answer("sw_vers", "-productVersion", *r.sw_vers_out, 5);  // status not examined
    EXPECT_EQ(collect_device_info(), r.expected) << r.label;
    const auto calls = tools.calls();
    // The hostname program runs at most once, and only when both host variables are absent or
    // invalid.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "hostname "), r.runs_hostname ? 1 : 0) << r.label;
  }
}

}  // namespace
}  // namespace korvane::inventory
