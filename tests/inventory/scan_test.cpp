/*
 * Tests `scan_installed_software`, which walks `.app` bundles in a system root and in
 * `$HOME/Applications` and returns a `ScanResult`. The result holds per-bundle entries (name,
 * version, id, vendor, install date, status), the totals, a scan status, and an OS license
 * judgement. `ScanReaders` runs the same cases three ways: in-process over XML Info.plist files,
 * in-process over binary ones, and through a fake `defaults` program built by the `Apps` fixture.
 * Other tests cover `defaults_read` on its own, the install date, the order of the time stamp and
 * the OS probes, and refusal of FIFOs and oversized files. The last test checks that scans running
 * at once give identical results. `ScopedEnv` sets or unsets HOME, which decides whether the
 * second root is scanned.
 */
#include "inventory/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fixture.hpp"
#include "inventory/entry.hpp"
#include "platform/plist.hpp"
#include "support/memory_cap.hpp"

namespace korvane::inventory {
namespace {

using config::ScanStatus;
using config::SoftwareStatus;
using fixture::Apps;
using fixture::Form;
using fixture::Keys;
using korvane::testing::ScopedEnv;

// The em dash the scan reports for a field with no value, such as a missing version or a vendor
// that cannot be derived.
constexpr const char* kDash = "\u2014";

// Entry names in result order. The scan's sort order can therefore be compared against a plain
// list.
std::vector<std::string> names_of(const config::ScanResult& r) {
  std::vector<std::string> out;
  for (const auto& e : r.software) out.push_back(e.name);
  return out;
}

// The same scan code reads bundles through a `defaults` program or, where there is none, in-process.
struct Reader {
  // Used as the suffix of each instantiated test name.
  const char* label;
  // Passed to `Apps::options`. When true, keys are read through the fake `defaults` program rather
  // than in-process.
  bool fake_defaults;
  // The Info.plist encoding that `add` writes: XML or binary.
  Form form;
};

// Each test gets a fresh `Apps` tree. `options` and `add` apply the current parameter, so a test
// body never has to look at it.
class ScanReaders : public ::testing::TestWithParam<Reader> {
 protected:
  [[nodiscard]] ScanOptions options() const { return apps.options(GetParam().fake_defaults); }
  std::filesystem::path add(const std::filesystem::path& dir, const std::string& name, const Keys& keys) const {
    return apps.add(dir, name, keys, GetParam().form);
  }
  Apps apps;
};

// The rows show the fallbacks. The name is CFBundleName, else CFBundleDisplayName, else the file
// stem. The id is "mac:" plus the identifier, else plus the name. The vendor is the second
// dot-separated part of that text, capitalised: "io.x" gives "X", "Foo.Bar" gives "Bar", and
// "com.ßeta.app" gives "SSeta". Text with no dot, or an empty second part as in "com..x", gives a
// dash.
TEST_P(ScanReaders, DerivesEachFieldWithItsFallbacks) {
  struct Row {
    const char* file_name;
    Keys keys;
    const char* name;
    const char* version;
    const char* id;
    const char* vendor;
  };
  const Row rows[] = {
      {"Word.app",
       {{"CFBundleName", "Microsoft Word"},
        {"CFBundleDisplayName", "Word"},
        {"CFBundleShortVersionString", "16.80"},
        {"CFBundleIdentifier", "com.microsoft.Word"}},
       "Microsoft Word",
       "16.80",
       "mac:com.microsoft.Word",
       "Microsoft"},
      {"Foo.app", {{"CFBundleDisplayName", "Foo Pro"}}, "Foo Pro", kDash, "mac:Foo Pro", kDash},
      {"Foo.app", {}, "Foo", kDash, "mac:Foo", kDash},
      {"Foo.Bar.app", {}, "Foo.Bar", kDash, "mac:Foo.Bar", "Bar"},
      // White space alone is no value; values are trimmed of Unicode white space.
      {"Spaces.app",
       {{"CFBundleName", " \t "},
        {"CFBundleDisplayName", "\u00A0Shown\u3000"},
        {"CFBundleShortVersionString", "   "},
        {"CFBundleIdentifier", " org.videolan.vlc "}},
       "Shown",
       kDash,
       "mac:org.videolan.vlc",
       "Videolan"},
      {"Beta.app", {{"CFBundleIdentifier", "com.ßeta.app"}}, "Beta", kDash, "mac:com.ßeta.app", "SSeta"},
      {"X.app", {{"CFBundleIdentifier", "com..x"}}, "X", kDash, "mac:com..x", kDash},
      {"X.app",
       {{"CFBundleIdentifier", "io.x"}, {"CFBundleShortVersionString", "1.0 (42)"}},
       "X",
       "1.0 (42)",
       "mac:io.x",
       "X"},
      {"Việt.app", {{"CFBundleName", "Từ điển"}}, "Từ điển", kDash, "mac:Từ điển", kDash},
  };
  // With HOME unset, only the system root is scanned, so each row sees just its own bundle.
  ScopedEnv home("HOME", nullptr);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file_name);
    // A new tree for each row. Rows that reuse a file name, such as "Foo.app" and "X.app", would
    // otherwise overwrite or add to each other.
    Apps fresh;
    fresh.add(fresh.system_root(), r.file_name, r.keys, GetParam().form);
    auto result = scan_installed_software(fresh.options(GetParam().fake_defaults));
    ASSERT_EQ(result.software.size(), 1u);
    const auto& e = result.software[0];
    EXPECT_EQ(e.name, r.name);
    EXPECT_EQ(e.version, r.version);
    EXPECT_EQ(e.id, r.id);
    EXPECT_EQ(e.vendor, r.vendor);
    // The install date is a calendar date of the form YYYY-MM-DD, 10 characters long.
    EXPECT_EQ(e.installDate.size(), 10u);
  }
}

// Only names ending exactly in ".app" count, so "Tools.APP" and "Tools.apps" are skipped, and a
// bare ".app" is skipped as well. Bundles nested under "Utilities" are not looked at. A bundle
// needs a Contents/Info.plist, so "NoInfo.app" and the plain file "Plain.app" are left out.
TEST_P(ScanReaders, ListsOnlyTopLevelBundlesWithAnInfoPlist) {
  const Keys alpha = {{"CFBundleName", "Alpha"}, {"CFBundleIdentifier", "com.example.alpha"}};
  add(apps.system_root(), "Alpha.app", alpha);
  add(apps.system_root(), "Beta.app", {{"CFBundleName", "Beta"}});
  add(apps.system_root(), "Tools.APP", {{"CFBundleName", "Upper"}});
  add(apps.system_root(), "Tools.apps", {{"CFBundleName", "Apps"}});
  add(apps.system_root(), ".app", {{"CFBundleName", "Hidden"}});
  add(apps.system_root() / "Utilities", "Inner.app", {{"CFBundleName", "Inner"}});
  std::filesystem::create_directories(apps.system_root() / "NoInfo.app" / "Contents" / "Resources");
  fixture::write_file(apps.system_root() / "Plain.app", "not a bundle");
  // Symbolic links are followed, both for the bundle and for its Info.plist.
  auto elsewhere = add(apps.root() / "elsewhere", "Linked.app", {{"CFBundleName", "Linked"}});
  std::filesystem::create_directory_symlink(elsewhere, apps.system_root() / "Linked.app");
  // The dangling link has no Info.plist to read and is expected to be skipped without error.
  std::filesystem::create_directory_symlink(apps.root() / "nowhere", apps.system_root() / "Dangling.app");
  add(apps.home_apps(), "Alpha.app", alpha);

  ScopedEnv home("HOME", apps.home().c_str());
  auto result = scan_installed_software(options());
  // Sorted by name, with the two Alpha entries from the two roots both kept.
  EXPECT_EQ(names_of(result), (std::vector<std::string>{"Alpha", "Alpha", "Beta", "Linked"}));
  ASSERT_EQ(result.software.size(), 4u);
  EXPECT_EQ(result.software[0], result.software[1]);  // one application in both folders: listed twice
  EXPECT_EQ(result.software[0].id, "mac:com.example.alpha");
  // `totalSoftware` counts the duplicate, so it equals the number of entries (4), not the number
  // of distinct applications.
  EXPECT_EQ(result.totalSoftware, 4u);
}

// Each HOME value decides whether `$HOME/Applications` is scanned as the second root. The Sys
// bundle in the system root is always listed.
TEST_P(ScanReaders, HomeDecidesTheSecondRoot) {
  add(apps.system_root(), "Sys.app", {{"CFBundleName", "Sys"}});
  add(apps.home_apps(), "Mine.app", {{"CFBundleName", "Mine"}});
  const std::string home_dir = apps.home().string();
  // Appending byte 0xFF makes HOME invalid UTF-8. The row expects that home to be ignored, even
  // though it holds Bad.app.
  const std::string bad_home = home_dir + "\xFF";
  add(std::filesystem::path(bad_home) / "Applications", "Bad.app", {{"CFBundleName", "Bad"}});
  // A trailing slash must resolve to the same Applications folder as the plain path.
  const std::string slash_home = home_dir + "/";
  // A HOME that does not exist gives no second root and no error.
  const std::string no_home = (apps.root() / "no-such-home").string();
  struct Row {
    const char* home;
    std::vector<std::string> names;
  };
  const Row rows[] = {
      {nullptr, {"Sys"}},
      {bad_home.c_str(), {"Sys"}},  // not valid text
      {home_dir.c_str(), {"Mine", "Sys"}},
      {slash_home.c_str(), {"Mine", "Sys"}},
      {no_home.c_str(), {"Sys"}},
  };
  for (const auto& r : rows) {
    // The environment is restored when `home` leaves scope at the end of each iteration.
    ScopedEnv home("HOME", r.home);
    EXPECT_EQ(names_of(scan_installed_software(options())), r.names) << (r.home ? r.home : "(unset)");
  }
}

TEST_P(ScanReaders, EqualNamesKeepRootOrder) {
  add(apps.system_root(), "a.app", {{"CFBundleName", "alpha"}, {"CFBundleIdentifier", "sys.a"}});
  add(apps.home_apps(), "b.app", {{"CFBundleName", "Alpha"}, {"CFBundleIdentifier", "home.a"}});
  add(apps.home_apps(), "c.app", {{"CFBundleName", "ábc"}});
  add(apps.system_root(), "d.app", {{"CFBundleName", "Zeta"}});
  ScopedEnv home("HOME", apps.home().c_str());
  auto result = scan_installed_software(options());
  EXPECT_EQ(names_of(result), (std::vector<std::string>{"alpha", "Alpha", "Zeta", "ábc"}));
  EXPECT_EQ(result.software[0].id, "mac:sys.a");
}

// The table is already in the scan's sort order, so the result can be matched against it index by
// index. Three entries marked Attention are expected to make the scan status Critical.
TEST_P(ScanReaders, ClassifiesCountsAndRatesTheScan) {
  const std::pair<const char*, SoftwareStatus> apps_and_status[] = {
      {"Adobe Photoshop 2024", SoftwareStatus::Attention},
      {"AutoCAD", SoftwareStatus::Attention},
      {"Firefox", SoftwareStatus::Free},
      {"MATLAB", SoftwareStatus::Attention},
      {"Slack", SoftwareStatus::Licensed},
      {"Word", SoftwareStatus::Unknown},
  };
  for (const auto& [name, status] : apps_and_status) {
    add(apps.system_root(), std::string(name) + ".app", {{"CFBundleName", name}});
  }
  ScopedEnv home("HOME", nullptr);
  auto result = scan_installed_software(options());
  ASSERT_EQ(result.software.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(result.software[i].name, apps_and_status[i].first);
    EXPECT_EQ(result.software[i].status, apps_and_status[i].second) << apps_and_status[i].first;
  }
  EXPECT_EQ(result.totalSoftware, 6u);
  // Only the Attention entries are counted; Free, Licensed and Unknown entries are not.
  EXPECT_EQ(result.attentionCount, 3u);
  EXPECT_EQ(result.status, ScanStatus::Critical);
}

// Runs every `ScanReaders` test in three ways. The lambda turns each label into the name suffix of
// its instance.
INSTANTIATE_TEST_SUITE_P(, ScanReaders,
                         ::testing::Values(Reader{"InProcessXml", false, Form::Xml},
                                           Reader{"InProcessBinary", false, Form::Binary},
                                           Reader{"FakeDefaults", true, Form::Xml}),
                         [](const auto& info) { return std::string(info.param.label); });

// The first pass has an empty system root and the second has it removed. Both must give an Ok
// result with no entries and a "not_applicable" OS license that has no edition.
TEST(Scan, EmptyOrMissingRootsGiveAnEmptyOkResultWithOsLicense) {
  Apps apps;
  for (bool remove : {false, true}) {
    if (remove) std::filesystem::remove_all(apps.system_root());
    ScopedEnv home("HOME", apps.home().c_str());
    auto result = scan_installed_software(apps.options(false));
    EXPECT_TRUE(result.software.empty());
    EXPECT_EQ(result.totalSoftware, 0u);
    EXPECT_EQ(result.attentionCount, 0u);
    EXPECT_EQ(result.status, ScanStatus::Ok);
    ASSERT_TRUE(result.osLicense);
    EXPECT_EQ(result.osLicense->status, "not_applicable");
    EXPECT_EQ(result.osLicense->edition, std::nullopt);
  }
}

// Each recorded call has the form "3|read|domain|key". The domain is the Info.plist path without
// its ".plist". When CFBundleName has a value, CFBundleDisplayName is never asked for, so the
// first bundle makes three calls and the nameless one makes four.
TEST(Scan, DefaultsIsRunWithTheDocumentedArgumentsOnlyForKeysNeeded) {
  Apps apps;
  auto named =
      apps.add(apps.system_root(), "Named.app", {{"CFBundleName", "Named"}, {"CFBundleDisplayName", "Never read"}});
  ScopedEnv home("HOME", nullptr);
  scan_installed_software(apps.options(true));
  const std::string domain = (named / "Contents" / "Info").string();
  EXPECT_EQ(apps.calls(), (std::vector<std::string>{"3|read|" + domain + "|CFBundleName",
                                                    "3|read|" + domain + "|CFBundleShortVersionString",
                                                    "3|read|" + domain + "|CFBundleIdentifier"}));

  // The first bundle is removed so the second scan sees only Unnamed.app and records only its
  // calls.
  std::filesystem::remove_all(named);
  apps.clear_calls();
  auto unnamed = apps.add(apps.system_root(), "Unnamed.app", {});
  scan_installed_software(apps.options(true));
  const std::string domain2 = (unnamed / "Contents" / "Info").string();
  EXPECT_EQ(apps.calls(),
            (std::vector<std::string>{
                "3|read|" + domain2 + "|CFBundleName", "3|read|" + domain2 + "|CFBundleDisplayName",
                "3|read|" + domain2 + "|CFBundleShortVersionString", "3|read|" + domain2 + "|CFBundleIdentifier"}));
}

// The fake `defaults` answers from the `Info.<key>` files beside the plist, and `Info.<key>.exit`
// gives its status. A failing status, text that is not UTF-8, or text that is only white space
// each count as no value. So the name falls to the display name "Foo Pro", the version becomes a
// dash, and the id is built from the name.
TEST(Scan, DefaultsAnswersThatAreNotValuesFallBack) {
  Apps apps;
  auto contents = apps.add(apps.system_root(), "Foo.app", {}) / "Contents";
  // The name read prints text but fails; the version is not UTF-8; the identifier is only white space.
  fixture::write_file(contents / "Info.CFBundleName", "Broken\n");
  fixture::write_file(contents / "Info.CFBundleName.exit", "1");
  fixture::write_file(contents / "Info.CFBundleDisplayName", "Foo Pro\n");
  fixture::write_file(contents / "Info.CFBundleShortVersionString", "1.\xFF\n");
  fixture::write_file(contents / "Info.CFBundleIdentifier", " \n\t\n");
  ScopedEnv home("HOME", nullptr);
  auto result = scan_installed_software(apps.options(true));
  ASSERT_EQ(result.software.size(), 1u);
  EXPECT_EQ(result.software[0].name, "Foo Pro");
  EXPECT_EQ(result.software[0].version, kDash);
  EXPECT_EQ(result.software[0].id, "mac:Foo Pro");

  // A `defaults` that exists but cannot be started gives no value for any key.
  auto opts = apps.options(true);
  // Read permission only, with no execute, so the program exists but cannot be started. Every key
  // then has no value, and the name falls back to the stem "Foo".
  std::filesystem::permissions(apps.fake_defaults(), std::filesystem::perms::owner_read);
  opts.defaults_program = apps.fake_defaults().string();
  result = scan_installed_software(opts);
  ASSERT_EQ(result.software.size(), 1u);
  EXPECT_EQ(result.software[0].name, "Foo");
  EXPECT_EQ(result.software[0].id, "mac:Foo");
}

// A stem that is not valid UTF-8 gives the name "Unknown". A bundle with the same kind of file
// name but a CFBundleName still uses that name, and "Named" sorts before "Unknown".
TEST(Scan, NameFallsBackToUnknownWhenTheStemIsNotText) {
  Apps apps;
  apps.add(apps.system_root(), "Caf\xE9.app", {});
  apps.add(apps.system_root(), "Ok\xE9.app", {{"CFBundleName", "Named"}});
  ScopedEnv home("HOME", nullptr);
  auto result = scan_installed_software(apps.options(false));
  EXPECT_EQ(names_of(result), (std::vector<std::string>{"Named", "Unknown"}));
  EXPECT_EQ(result.software[1].id, "mac:Unknown");
}

// The date may be checked against either `before` or `after`, because midnight can pass while the
// bundle is created. Where the file system reports no birth time, the scan is expected to give
// "1970-01-01".
TEST(Scan, InstallDateIsTheBundleBirthDate) {
  Apps apps;
  timespec before{};
  ::clock_gettime(CLOCK_REALTIME, &before);
  auto bundle = apps.add(apps.system_root(), "New.app", {{"CFBundleName", "New"}});
  timespec after{};
  ::clock_gettime(CLOCK_REALTIME, &after);
  ScopedEnv home("HOME", nullptr);
  auto result = scan_installed_software(apps.options(false));
  ASSERT_EQ(result.software.size(), 1u);
  struct statx stx {};
  const bool has_btime = ::statx(AT_FDCWD, bundle.c_str(), 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME);
  if (has_btime) {
    const std::string d = result.software[0].installDate;
    EXPECT_TRUE(d == install_date_for(before.tv_sec) || d == install_date_for(after.tv_sec)) << d;
    EXPECT_NE(d, "1970-01-01");
  } else {
    EXPECT_EQ(result.software[0].installDate, "1970-01-01");
  }
}

// The time stamp in nanoseconds, so it compares directly with `clock_gettime` and with `date
// +%s%N`.
int64_t nanos(const config::Timestamp& t) {
  return t.seconds * 1'000'000'000 + t.nanos;
}

// The fake `sw_vers` records the time of its first run only, because of the `[ -f ] ||` guard.
// `scannedAt` must fall after `before` and strictly before that mark, which shows the stamp is
// taken before any OS probe runs. The fake `ioreg` line and the version output give the edition,
// channel and signals expected below.
TEST(Scan, TimeStampPrecedesTheOsProbesWhoseJudgementIsAttached) {
  Apps apps;
  korvane::testing::TempDir tools;
  const auto mark = tools.path() / "probe-time";
  tools.write("sw_vers",
              "#!/bin/sh\n[ -f '" + mark.string() + "' ] || /bin/date +%s%N > '" + mark.string() +
                  "'\n"
                  "case \"$1\" in -productName) printf 'macOS\\n';; -productVersion) printf '14.5\\n';; esac\n",
              true);
  tools.write("ioreg", "#!/bin/sh\nprintf '  \"manufacturer\" = <\"Acme\">\\n'\n", true);
  auto opts = apps.options(false);
  opts.probes.sw_vers = (tools.path() / "sw_vers").string();
  opts.probes.ioreg = (tools.path() / "ioreg").string();
  apps.add(apps.system_root(), "A.app", {});
  ScopedEnv home("HOME", nullptr);

  timespec before{};
  ::clock_gettime(CLOCK_REALTIME, &before);
  auto result = scan_installed_software(opts);
  std::ifstream in(mark);
  int64_t probe_ns = 0;
  in >> probe_ns;
  ASSERT_GT(probe_ns, 0);
  EXPECT_GE(nanos(result.scannedAt), before.tv_sec * 1'000'000'000 + before.tv_nsec);
  EXPECT_LT(nanos(result.scannedAt), probe_ns);
  ASSERT_TRUE(result.osLicense);
  EXPECT_EQ(result.osLicense->edition, "macOS 14.5");
  EXPECT_EQ(result.osLicense->channel, "hackintosh");
  EXPECT_EQ(result.osLicense->signals, (std::vector<std::string>{"hackintosh"}));
  // The OS judgement does not enter the scan's status.
  EXPECT_EQ(result.status, ScanStatus::Ok);
}

// `defaults_read` keeps only stdout, trimmed at both ends but not inside. Empty or blank output, a
// failing exit status, and text that is not UTF-8 each give nullopt. The echo program shows the
// arguments passed: "read", the plist path without ".plist", and the key.
TEST(DefaultsRead, ProgramAnswers) {
  korvane::testing::TempDir dir;
  struct Row {
    const char* label;
    std::string script_body;
    std::optional<std::string> value;
  };
  const Row rows[] = {
      {"trimmed", "printf '  Foo Pro \\n'", "Foo Pro"},
      {"inner space kept", "printf 'a  b\\n\\n'", "a  b"},
      {"white space only", "printf ' \\t\\n'", std::nullopt},
      {"empty", ":", std::nullopt},
      {"failure status", "printf 'Foo\\n'; exit 1", std::nullopt},
      {"not UTF-8", "printf 'Caf\\351\\n'", std::nullopt},
      {"stderr ignored", "printf 'err\\n' >&2; printf 'out\\n'", "out"},
  };
  for (const auto& r : rows) {
    auto program = dir.write("defaults", "#!/bin/sh\n" + r.script_body + "\n", true);
    EXPECT_EQ(defaults_read("/Applications/Foo.app/Contents/Info.plist", "CFBundleName", program.string()), r.value)
        << r.label;
  }
  auto echo = dir.write("echo", "#!/bin/sh\nprintf '%s|' \"$@\"\n", true);
  EXPECT_EQ(defaults_read("/Applications/Foo.app/Contents/Info.plist", "CFBundleName", echo.string()),
            "read|/Applications/Foo.app/Contents/Info|CFBundleName|");
}

// When the program does not exist, the plist is read in-process in both forms. A no-break space
// and a trailing newline are trimmed, so the name reads as "Foo". Empty, blank and missing keys
// give nullopt, as do a truncated document, a missing file, and a string that is not UTF-8.
TEST(DefaultsRead, InProcessWhenTheProgramIsAbsent) {
  korvane::testing::TempDir dir;
  const std::string absent = (dir.path() / "absent" / "defaults").string();
  const Keys keys = {{"CFBundleName", "\u00A0Foo\n"}, {"Empty", ""}, {"Blank", " \t"}};
  for (Form form : {Form::Xml, Form::Binary}) {
    auto path = dir.write("Foo.app/Contents/Info.plist",
                          form == Form::Xml ? fixture::xml_plist(keys) : fixture::binary_plist(keys));
    EXPECT_EQ(defaults_read(path, "CFBundleName", absent), "Foo");
    for (const char* key : {"Empty", "Blank", "Missing", "LSMinimumSystemVersion"}) {
      EXPECT_EQ(defaults_read(path, key, absent), std::nullopt) << key;
    }
  }
  auto garbage = dir.write("Bad.app/Contents/Info.plist", "<plist><dict><key>CFBundleName</key>");
  EXPECT_EQ(defaults_read(garbage, "CFBundleName", absent), std::nullopt);
  EXPECT_EQ(defaults_read(dir.path() / "None.app/Contents/Info.plist", "CFBundleName", absent), std::nullopt);
  auto bad_text =
      dir.write("Bad.app/Contents/Info.plist",
                "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><string>Caf\xE9</string>"
                "</dict></plist>");
  EXPECT_EQ(defaults_read(bad_text, "CFBundleName", absent), std::nullopt);
}

// The FIFO passes an existence check but not a file-type check. The scan must finish within 5
// seconds and still list the bundle under its stem, "Pipe".
TEST(Scan, AnInfoPlistThatIsNotAFileIsNotWaitedOn) {
  // A FIFO answers the existence test, but opening it for reading waits for a writer that never comes.
  Apps apps;
  const auto contents = apps.system_root() / "Pipe.app" / "Contents";
  std::filesystem::create_directories(contents);
  const auto fifo = contents / "Info.plist";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ScopedEnv home("HOME", nullptr);
  auto scan = std::async(std::launch::async, [&] { return scan_installed_software(apps.options(false)); });
  if (scan.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Release the blocked reader so the test ends.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    scan.wait();
    FAIL() << "the scan waited on a FIFO";
  }
  EXPECT_EQ(names_of(scan.get()), std::vector<std::string>{"Pipe"});
}

// A real Info.plist is a few kilobytes. A larger one counts as unreadable, with the fallbacks of a
// bundle without values, and is never read whole.
TEST(Scan, AnOversizedInfoPlistIsUnreadable) {
  ScopedEnv home("HOME", nullptr);
  // A file exactly at `kMaxFileBytes` is read; one byte more makes the whole Info.plist
  // unreadable.
  const size_t bound = platform::Plist::kMaxFileBytes;
  const std::string plist = fixture::xml_plist({{"CFBundleName", "Padded"}, {"CFBundleShortVersionString", "1.0"}});
  // 7 is the length of "<dict>\n". Padding goes just inside the dict, where newlines are plain
  // whitespace between items.
  const size_t at = plist.find("<dict>\n") + 7;
  struct Row {
    const char* file_name;
    size_t size;
    const char* name;
    const char* version;
  };
  const Row rows[] = {{"AtBound.app", bound, "Padded", "1.0"}, {"OverBound.app", bound + 1, "OverBound", kDash}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file_name);
    Apps apps;
    std::string padded = plist;
    // `r.size - plist.size()` newlines make the file exactly `r.size` bytes. For OverBound, the
    // name falls back to the stem and the version to a dash.
    padded.insert(at, std::string(r.size - plist.size(), '\n'));
    fixture::write_file(apps.system_root() / r.file_name / "Contents" / "Info.plist", padded);
    auto result = scan_installed_software(apps.options(false));
    ASSERT_EQ(result.software.size(), 1u);
    EXPECT_EQ(result.software[0].name, r.name);
    EXPECT_EQ(result.software[0].version, r.version);
  }

  // Three sparse gibibytes, which cost no disk: a reader that reserved or read them would need as
  // much memory.
  Apps apps;
  const auto sparse = apps.system_root() / "Sparse.app" / "Contents" / "Info.plist";
  fixture::write_file(sparse, plist);
  // `off_t{3} << 30` is 3 GiB of holes. The scan runs under a 256 MiB cap (`256 << 20`), so
  // reserving or reading the file's stated size would fail.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{3} << 30), 0);
  auto outcome = korvane::testing::run_with_memory_cap(size_t{256} << 20, [&] {
    auto result = scan_installed_software(apps.options(false));
    return result.software.size() == 1 && result.software[0].name == "Sparse" && result.software[0].version == kDash;
  });
  // An empty outcome means no cap could be set; an engaged one holds "ok" when the lambda returned
  // true under the cap.
  if (!outcome) GTEST_SKIP() << "no memory cap under a sanitizer";
  EXPECT_EQ(*outcome, "ok");
}

// The 20 bundles alternate between XML and binary form, and the names repeat every three so
// sorting has ties to settle. Six threads then scan together, alternating in-process and
// fake-`defaults` reads, and each must match the single-threaded result exactly.
TEST(Scan, ConcurrentScansAreIndependent) {
  Apps apps;
  for (int i = 0; i < 20; ++i) {
    apps.add(
        apps.system_root(), "App" + std::to_string(i) + ".app",
        {{"CFBundleName", "Photoshop " + std::to_string(i % 3)}, {"CFBundleIdentifier", "com.x" + std::to_string(i)}},
        i % 2 ? Form::Binary : Form::Xml);
  }
  ScopedEnv home("HOME", nullptr);
  const auto expected = scan_installed_software(apps.options(false)).software;
  ASSERT_EQ(expected.size(), 20u);
  // Sized before the threads start, so each thread writes only its own slot and the vector never
  // reallocates while they run.
  std::vector<std::vector<config::SoftwareEntry>> results(6);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    // Half read in-process, half through the child-process runner.
    threads.emplace_back([&, t] { results[t] = scan_installed_software(apps.options(t % 2 == 1)).software; });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace korvane::inventory
