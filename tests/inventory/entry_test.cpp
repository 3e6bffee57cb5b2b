/*
 * Checks the helpers that turn raw bundle facts into inventory entries: vendor from a bundle
 * identifier, install date from a birth time, file extension and stem, name sorting,
 * classification by product lists and the scan-status thresholds. Each test runs a table of inputs
 * through one helper and prints the input on failure, so a broken row names itself. The sort test
 * goes through a local helper that tags each name with its input position, so stability shows in
 * the result.
 */
#include "inventory/entry.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "inventory/scan.hpp"

namespace korvane::inventory {
namespace {

using config::ScanStatus;
using config::SoftwareEntry;
using config::SoftwareStatus;

// From the rows, the vendor is the second dot-separated part with its first letter upper-cased by
// full case mapping; digits stay as they are, an empty first part still counts (".lead" gives
// "Lead"), and an empty second part or no dot at all gives an em dash.
TEST(Entry, VendorFromBundleIdentifier) {
  const std::pair<const char*, const char*> rows[] = {
      {"com.microsoft.Word", "Microsoft"},
      {"org.videolan.vlc", "Videolan"},
      {"io.x", "X"},
      {"com.ßeta.app", "SSeta"},  // full case mapping: one character becomes two
      {"com.ǆemal.x", "Ǆemal"},
      {"com.éditeur", "Éditeur"},
      {"com.1password.x", "1password"},
      {"com..x", "\u2014"},
      {"com.", "\u2014"},
      {"Foo", "\u2014"},
      {"Foo.Bar", "Bar"},
      {".lead", "Lead"},
      {"", "\u2014"},
  };
  for (const auto& [id, vendor] : rows) EXPECT_EQ(vendor_for(id), vendor) << id;
}

// Missing, negative and pre-epoch times all fall back to 1970-01-01, and a day runs to its last
// second: 86399 is still day 0. Worked: 951782400 / 86400 = 11016 days, which is 2000-01-01 (day
// 10957) plus 59, so February 29. 253402300799 is the last second of year 9999, and anything
// later, up to the largest int64, falls back.
TEST(Entry, InstallDateFromBirthTime) {
  const std::pair<std::optional<int64_t>, const char*> rows[] = {
      {std::nullopt, "1970-01-01"},
      {-1, "1970-01-01"},
      {-86400 * 400, "1970-01-01"},
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {86400, "1970-01-02"},
      {951782400, "2000-02-29"},
      {1709164800, "2024-02-29"},
      {1777593600 + 86399, "2026-05-01"},
      {253402300799, "9999-12-31"},
      {253402300800, "1970-01-01"},  // year 10000 has no four-digit form
      {std::numeric_limits<int64_t>::max(), "1970-01-01"},
  };
  for (const auto& [secs, date] : rows) {
    EXPECT_EQ(install_date_for(secs), date) << (secs ? std::to_string(*secs) : "none");
  }
}

// The extension is the text after the last dot, with its case kept; a name with no dot, or whose
// only dot leads it, has none, while a trailing dot gives an empty extension. The stem drops the
// extension and its dot, so "..app" leaves ".".
TEST(Entry, ExtensionAndStem) {
  struct Row {
    const char* name;
    std::optional<std::string_view> ext;
    const char* stem;
  };
  const Row rows[] = {
      {"Foo.app", "app", "Foo"},
      {"Foo.Bar.app", "app", "Foo.Bar"},
      {".app", std::nullopt, ".app"},
      {"..app", "app", "."},
      {"Foo.", "", "Foo"},
      {"Foo", std::nullopt, "Foo"},
      {"Tools.APP", "APP", "Tools"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(file_extension(r.name), r.ext) << r.name;
    EXPECT_EQ(file_stem(r.name), r.stem) << r.name;
  }
}

// Every entry gets its input position as id and only a name, then is read back as "name#id".
// Example: {"beta", "Alpha", "alpha"} sorts to Alpha#1, alpha#2, beta#0, showing the tie kept its
// input order.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::vector<SoftwareEntry> entries;
  for (size_t i = 0; i < names.size(); ++i) entries.push_back({std::to_string(i), names[i], "", "", "", {}});
  sort_by_name(entries);
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name + "#" + e.id);
  return out;
}

TEST(Entry, SortIsStableByteWiseOnFullyLowerCasedNames) {
  using V = std::vector<std::string>;
  // Equal keys keep discovery order.
  EXPECT_EQ(sorted({"beta", "Alpha", "alpha"}), (V{"Alpha#1", "alpha#2", "beta#0"}));
  // All three names lower-case to "alpha", so the result is exactly the input order.
  EXPECT_EQ(sorted({"alpha", "ALPHA", "Alpha"}), (V{"alpha#0", "ALPHA#1", "Alpha#2"}));
  // A shorter key that is a prefix sorts first.
  EXPECT_EQ(sorted({"App Store", "App"}), (V{"App#1", "App Store#0"}));
  EXPECT_EQ(sorted({"apple", "app"}), (V{"app#1", "apple#0"}));
  // Bytes, not a collation: "z" (7A) before "á" (C3 A1).
  EXPECT_EQ(sorted({"ábc", "Zeta"}), (V{"Zeta#1", "ábc#0"}));
  // Final sigma lower-cases to ς (CF 82), which sorts before σ (CF 83); simple mapping would tie.
  EXPECT_EQ(sorted({"οδοσ", "ΟΔΟΣ"}), (V{"ΟΔΟΣ#1", "οδοσ#0"}));
  // İ lower-cases to i + U+0307, after "iz" byte-wise; simple mapping would tie.
  EXPECT_EQ(sorted({"İz", "iz"}), (V{"iz#1", "İz#0"}));
  // An empty list and a single name come back unchanged.
  EXPECT_EQ(sorted({}), V{});
  EXPECT_EQ(sorted({"only"}), V{"only#0"});
}

// The lists are tried in order (free, then licensed, then attention) and the first
// case-insensitive substring hit wins. When nothing matches, the result is Unknown.
TEST(Entry, ClassificationByProductLists) {
  const std::pair<const char*, SoftwareStatus> rows[] = {
      {"Visual Studio Code", SoftwareStatus::Free},
      {"Digital Notes", SoftwareStatus::Free},  // "git" inside a word
      {"Jobs Board", SoftwareStatus::Free},     // "obs"
      {"Google Chrome", SoftwareStatus::Free},
      {"Notepad++", SoftwareStatus::Free},
      {"7-Zip", SoftwareStatus::Free},
      {"Inkscape to AutoCAD Converter", SoftwareStatus::Free},  // free list is tried first
      {"Slack Photoshop Helper", SoftwareStatus::Licensed},     // licensed before attention
      {"zoom.us", SoftwareStatus::Licensed},
      {"SLACK", SoftwareStatus::Licensed},
      {"1Password 7", SoftwareStatus::Licensed},
      {"Microsoft 365", SoftwareStatus::Licensed},
      {"Adobe Photoshop 2024", SoftwareStatus::Attention},
      {"Internet Download Manager", SoftwareStatus::Attention},
      {"MATLAB_R2024a", SoftwareStatus::Attention},
      {"Adobe Premiere Pro", SoftwareStatus::Attention},
      {"Premiere  Pro", SoftwareStatus::Unknown},  // needles are plain substrings, spaces included
      {"Microsoft Word", SoftwareStatus::Unknown},
      {"İDM", SoftwareStatus::Unknown},  // full lower-casing gives i + U+0307, not "idm"
      {"", SoftwareStatus::Unknown},
  };
  for (const auto& [name, status] : rows) {
    EXPECT_EQ(classify_software(name), status) << name;
  }
}

// 0 is Ok, 1 and 2 are Warning, and 3 or more is Critical, up to the largest uint64.
TEST(Entry, StatusThresholds) {
  const std::pair<uint64_t, ScanStatus> rows[] = {
      {0, ScanStatus::Ok},       {1, ScanStatus::Warning},
      {2, ScanStatus::Warning},  {3, ScanStatus::Critical},
      {7, ScanStatus::Critical}, {std::numeric_limits<uint64_t>::max(), ScanStatus::Critical},
  };
  for (const auto& [count, status] : rows) EXPECT_EQ(scan_status_for(count), status) << count;
}

}  // namespace
}  // namespace korvane::inventory
