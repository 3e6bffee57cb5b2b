/*
 * Builds the software inventory: it lists the ".app" entries under the configured system root and
 * under HOME's Applications folder, reads a few Info.plist keys of each bundle, sorts the entries,
 * classifies them by name and counts those needing attention. Keys are read either by one run of
 * the defaults program per key or by one in-process parse per bundle. The choice is made once per
 * scan, by whether the program's path exists, and both ways apply the same as_value rules. Status
 * is set only after sorting, by pairing the i-th lower-cased name from sort_by_name with the i-th
 * entry.
 */
#include "inventory/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "inventory/entry.hpp"
#include "platform/plist.hpp"
#include "util/process.hpp"
#include "util/unicode.hpp"

namespace korvane::inventory {
namespace {

using config::SoftwareEntry;
using config::SoftwareStatus;

// Fragments matched as substrings of the lower-cased application name; the order in which the
// three lists are tried decides a name that holds fragments from more than one.
constexpr std::array<std::string_view, 17> kFree = {
    "visual studio code", "vscode",  "git", "firefox", "chrome",    "brave",    "vlc",   "gimp",      "inkscape",
    "libreoffice",        "blender", "obs", "7-zip",   "notepad++", "audacity", "krita", "openoffice"};
constexpr std::array<std::string_view, 10> kLicensed = {
    "microsoft 365", "office 365",       "slack",        "figma",   "notion",
    "zoom",          "google workspace", "google drive", "dropbox", "1password"};
constexpr std::array<std::string_view, 12> kAttention = {
    "autocad",   "photoshop", "illustrator", "premiere pro", "after effects",
    "lightroom", "indesign",  "winrar",      "idm",          "internet download manager",
    "matlab",    "solidworks"};

// True when any needle occurs anywhere in `lower`; an empty array would give false.
template <size_t N>
bool any_in(const std::string& lower, const std::array<std::string_view, N>& needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return lower.find(n) != std::string::npos; });
}

// What counts as a value, from either source: valid UTF-8, trimmed of white space, not empty.
std::optional<std::string> as_value(std::string_view raw) {
  // Invalid UTF-8 is refused whole before trimming, so no replacement characters reach an entry.
  if (!util::is_valid_utf8(raw)) return std::nullopt;
  std::string v = util::trim_white_space(raw);
  if (v.empty()) return std::nullopt;
  return v;
}

// The first list that matches wins: a name holding both a free and an attention fragment is Free.
SoftwareStatus classify_lower_cased(const std::string& lower) {
  if (any_in(lower, kFree)) return SoftwareStatus::Free;
  if (any_in(lower, kLicensed)) return SoftwareStatus::Licensed;
  if (any_in(lower, kAttention)) return SoftwareStatus::Attention;
  return SoftwareStatus::Unknown;
}

// Only ENOENT or ENOTDIR count as missing; a stat that fails otherwise, for example on
// permissions, leaves the program treated as present, so it is still run. The path is checked as
// given, so a bare name is looked up against the working directory.
bool program_missing(const std::string& program) {
  struct stat st {};
  return ::stat(program.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Strips one trailing ".plist", e.g. "/X.app/Contents/Info.plist" becomes "/X.app/Contents/Info";
// any other path is returned unchanged.
std::string defaults_domain(const std::filesystem::path& plist_path) {
  std::string p = plist_path.string();
  constexpr std::string_view kExt = ".plist";
  if (p.size() >= kExt.size() && std::string_view(p).substr(p.size() - kExt.size()) == kExt) {
    p.resize(p.size() - kExt.size());
  }
  return p;
}

std::optional<std::string> read_with_program(const std::filesystem::path& plist_path, const std::string& key,
                                             const std::string& program) {
  // No result or an unsuccessful one gives none; output then goes through as_value.
  auto r = util::run_process(program, {"read", defaults_domain(plist_path), key});
  if (!r || !r->success()) return std::nullopt;
  return as_value(r->output);
}

// A failed load or a key without a string value gives none.
std::optional<std::string> read_from(const std::optional<platform::Plist>& plist, const std::string& key) {
  if (!plist) return std::nullopt;
  auto v = plist->string_view_value(key);
  if (!v) return std::nullopt;
  return as_value(*v);
}

// One bundle's Info.plist: through the program, one run per key, or parsed once in-process.
class InfoSource {
 public:
  // program_ is kept by reference, so the string passed in must outlive this object; the scan
  // passes options.defaults_program.
  InfoSource(std::filesystem::path plist_path, const std::string& program, bool in_process)
      : path_(std::move(plist_path)), program_(program), in_process_(in_process) {}

  std::optional<std::string> read(const std::string& key) {
    if (!in_process_) return read_with_program(path_, key, program_);
    // Parsed on the first read only; a failed load is remembered as well, so later keys give none
    // without parsing again.
    if (!loaded_) {
      plist_ = platform::Plist::load(path_);
      loaded_ = true;
    }
    return read_from(plist_, key);
  }

 private:
  std::filesystem::path path_;
  const std::string& program_;
  bool in_process_;
  bool loaded_ = false;
  std::optional<platform::Plist> plist_;
};

// Creation time in whole seconds. On other systems statx may not report a birth time for the
// filesystem; the mask bit is then clear and none is returned.
std::optional<int64_t> birth_seconds(const std::filesystem::path& path) {
#ifdef __APPLE__
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_birthtimespec.tv_sec);
#else
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &stx) != 0) return std::nullopt;
  if (!(stx.stx_mask & STATX_BTIME)) return std::nullopt;
  return static_cast<int64_t>(stx.stx_btime.tv_sec);
#endif
}

std::optional<SoftwareEntry> read_bundle(const std::filesystem::path& bundle, std::string_view file_name,
                                         const std::string& program, bool in_process) {
  std::filesystem::path plist_path = bundle / "Contents" / "Info.plist";
  struct stat st {};
  // A bundle whose Contents/Info.plist cannot be stat'ed is left out of the inventory.
  if (::stat(plist_path.c_str(), &st) != 0) return std::nullopt;

  InfoSource info(std::move(plist_path), program, in_process);
  std::optional<std::string> name = info.read("CFBundleName");
  if (!name) name = info.read("CFBundleDisplayName");
  std::optional<std::string> version = info.read("CFBundleShortVersionString");
  std::optional<std::string> identifier = info.read("CFBundleIdentifier");

  SoftwareEntry e;
  if (name) {
    e.name = std::move(*name);
  } else if (std::string_view stem = file_stem(file_name); util::is_valid_utf8(stem)) {
    e.name = std::string(stem);
  } else {
    e.name = "Unknown";
  }
  e.version = version ? std::move(*version) : std::string("\u2014");
  // Without CFBundleIdentifier the name stands in for it, in both the vendor lookup and the id: an
  // app named Foo gets id "mac:Foo".
  const std::string bundle_id = identifier ? std::move(*identifier) : e.name;
  e.vendor = vendor_for(bundle_id);
  e.id = "mac:" + bundle_id;
  e.installDate = install_date_for(birth_seconds(bundle));
  // Placeholder; the real status is set after every root is scanned and the entries are sorted.
  e.status = SoftwareStatus::Unknown;
  return e;
}

void scan_root(const std::filesystem::path& root, const std::string& program, bool in_process,
               std::vector<SoftwareEntry>& out) {
  DIR* dir = ::opendir(root.c_str());
  if (!dir) return;
  for (;;) {
    // Cleared so that an error can be told from the end of the listing; both stop the loop.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) break;  // end of listing, or an error that ends it
    const std::string_view file_name(d->d_name);
    if (file_name == "." || file_name == "..") continue;
    auto ext = file_extension(file_name);
    // Only an extension of exactly "app" is read; directories are not checked for, since
    // read_bundle's stat of Info.plist filters out the rest.
    if (!ext || *ext != "app") continue;
    if (auto e = read_bundle(root / std::string(file_name), file_name, program, in_process)) {
      out.push_back(std::move(*e));
    }
  }
  ::closedir(dir);
}

}  // namespace

std::optional<std::string> defaults_read(const std::filesystem::path& plist_path, const std::string& key,
                                         const std::string& program) {
  // Here the program's presence is checked on every call, whereas the scan checks it once.
  if (program_missing(program)) return read_from(platform::Plist::load(plist_path), key);
  return read_with_program(plist_path, key, program);
}

config::SoftwareStatus classify_software(std::string_view name) {
  return classify_lower_cased(util::to_lower_full(name));
}

config::ScanStatus scan_status_for(uint64_t attention_count) {
  if (attention_count == 0) return config::ScanStatus::Ok;
  if (attention_count <= 2) return config::ScanStatus::Warning;
  return config::ScanStatus::Critical;
}

config::ScanResult scan_installed_software(const ScanOptions& options) {
  std::vector<std::filesystem::path> roots{options.system_root};
  // With HOME unset or not valid UTF-8, only the system root is scanned.
  if (const char* home = std::getenv("HOME"); home && util::is_valid_utf8(home)) {
    roots.push_back(std::filesystem::path(home) / "Applications");
  }

  // Decided once, so every bundle in the scan is read the same way.
  const bool in_process = program_missing(options.defaults_program);
  std::vector<SoftwareEntry> entries;
  for (const auto& root : roots) scan_root(root, options.defaults_program, in_process, entries);

  const std::vector<std::string> lower_names = sort_by_name(entries);
  uint64_t attention = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Relies on lower_names being index-aligned with the sorted entries.
    entries[i].status = classify_lower_cased(lower_names[i]);
    if (entries[i].status == SoftwareStatus::Attention) ++attention;
  }

  config::ScanResult result;
  result.status = scan_status_for(attention);
  result.scannedAt = config::Timestamp::now();
  // The OS probes run after the bundle scan, using the tools given in the same options.
  result.osLicense = judge_os_license(options.probes);
  result.totalSoftware = entries.size();
  result.attentionCount = attention;
  result.software = std::move(entries);
  return result;
}

}  // namespace korvane::inventory
