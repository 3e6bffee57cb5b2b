#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <plist/plist.h>

#include "inventory/scan.hpp"
#include "support/temp_dir.hpp"

namespace korvane::inventory::fixture {

using Keys = std::vector<std::pair<std::string, std::string>>;

enum class Form { Xml, Binary };

inline std::string xml_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

inline std::string xml_plist(const Keys& keys) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [k, v] : keys) s += "\t<key>" + xml_escape(k) + "</key>\n\t<string>" + xml_escape(v) + "</string>\n";
  s += "\t<key>LSMinimumSystemVersion</key>\n\t<integer>11</integer>\n</dict>\n</plist>\n";
  return s;
}

// Written with the library's own writer, as a build tool would.
inline std::string binary_plist(const Keys& keys) {
  plist_t dict = plist_new_dict();
  for (const auto& [k, v] : keys) plist_dict_set_item(dict, k.c_str(), plist_new_string(v.c_str()));
  plist_dict_set_item(dict, "LSMinimumSystemVersion", plist_new_uint(11));
  char* bin = nullptr;
  uint32_t len = 0;
  plist_to_bin(dict, &bin, &len);
  std::string out(bin, len);
  plist_to_bin_free(bin);
  plist_free(dict);
  return out;
}

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

// A system root, a home directory with its Applications folder, and a fake `defaults` that answers
// `defaults read <domain> <key>` from the file "<domain>.<key>" (exit status from "<domain>.<key>.exit")
// and logs every call.
class Apps {
 public:
  Apps() {
    std::filesystem::create_directories(system_root());
    std::filesystem::create_directories(home_apps());
    tmp_.write("bin/defaults",
               "#!/bin/sh\n"
               "printf '%s|%s|%s|%s\\n' \"$#\" \"$1\" \"$2\" \"$3\" >> '" +
                   log_path().string() +
                   "'\n"
                   "[ \"$1\" = read ] || exit 2\n"
                   "f=\"$2.$3\"\n"
                   "[ -f \"$f\" ] || exit 1\n"
                   "/bin/cat \"$f\"\n"
                   "if [ -f \"$f.exit\" ]; then exit \"$(/bin/cat \"$f.exit\")\"; fi\n",
               true);
  }

  [[nodiscard]] std::filesystem::path root() const { return tmp_.path(); }
  [[nodiscard]] std::filesystem::path system_root() const { return tmp_.path() / "system"; }
  [[nodiscard]] std::filesystem::path home() const { return tmp_.path() / "home"; }
  [[nodiscard]] std::filesystem::path home_apps() const { return home() / "Applications"; }
  [[nodiscard]] std::filesystem::path fake_defaults() const { return tmp_.path() / "bin" / "defaults"; }
  [[nodiscard]] std::filesystem::path log_path() const { return tmp_.path() / "defaults.log"; }

  // A bundle with Info.plist in the given form, plus the answers of the fake `defaults`.
  std::filesystem::path add(const std::filesystem::path& dir, const std::string& file_name, const Keys& keys,
                            Form form = Form::Xml) const {
    auto bundle = dir / file_name;
    write_file(bundle / "Contents" / "Info.plist", form == Form::Xml ? xml_plist(keys) : binary_plist(keys));
    for (const auto& [k, v] : keys) write_file(bundle / "Contents" / ("Info." + k), v + "\n");
    return bundle;
  }

  // Tools that do not exist, so the OS probes fall back quickly.
  [[nodiscard]] ProbeTools absent_probes() const {
    auto bin = tmp_.path() / "absent";
    return {(bin / "sw_vers").string(), (bin / "csrutil").string(), (bin / "ioreg").string(),
            (bin / "hostname").string()};
  }

  // fake: run the fake `defaults`; otherwise name a program that does not exist, so the
  // in-process reader answers.
  [[nodiscard]] ScanOptions options(bool fake) const {
    ScanOptions o;
    o.system_root = system_root();
    o.defaults_program = fake ? fake_defaults().string() : (tmp_.path() / "absent" / "defaults").string();
    o.probes = absent_probes();
    return o;
  }

  [[nodiscard]] std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::ifstream in(log_path());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void clear_calls() const { std::filesystem::remove(log_path()); }

 private:
  testing::TempDir tmp_;
};

}  // namespace korvane::inventory::fixture
