#pragma once
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"

namespace korvane::inventory {

// The system tools the probes run. Bare names are looked up through PATH.
struct ProbeTools {
  std::string sw_vers = "sw_vers";
  std::string csrutil = "csrutil";
  std::string ioreg = "ioreg";
  std::string hostname = "hostname";
};

// Raw device facts.
struct DeviceInfo {
  std::string hostname;
  std::string username;
  std::string os;
  std::string os_version;
  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

// Runs a program and returns its standard output, invalid UTF-8 replaced by U+FFFD and
// left untrimmed; none when the program cannot be started or prints only white space. The exit
// status is not looked at.
std::optional<std::string> run_command(const std::string& program, const std::vector<std::string>& args);

// True only when the platform expert names a manufacturer and "apple" appears nowhere in it.
bool is_non_apple_hardware(const ProbeTools& tools = {});

// Judges the operating system's licence: the edition, the SIP state and the hardware, from
// sw_vers, csrutil and ioreg in that order.
config::OsLicense judge_os_license(const ProbeTools& tools = {});

// Collects the host name, user name, OS name and version from the environment, "hostname" and
// sw_vers.
DeviceInfo collect_device_info(const ProbeTools& tools = {});

}  // namespace korvane::inventory
