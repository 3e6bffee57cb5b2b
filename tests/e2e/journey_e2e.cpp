// The employee's whole journey with the real korvane-agent, in order, as a person lives it: the
// pages are used through their accessibility tree (found by role and by the texts the person
// reads), text is typed on the X keyboard, windows are closed as a window manager closes them,
// the tray menu is used over D-Bus as the desktop's tray host uses it. The backend is the
// loopback program; a fixture home holds six applications, three of them needing attention.
//
//   journey_e2e --agent EXE --loopback EXE --icons DIR --out DIR
//
// A screenshot of each step is kept in DIR. A step that cannot run yet prints "skipped: ..." and
// the rest go on. Exit codes: 0 all checks passed, 1 a check failed, 77 no display or session bus.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "atspi.hpp"
#include "harness.hpp"

namespace {

using namespace std::chrono_literals;
using namespace korvane::e2e;
namespace fs = std::filesystem;
using Json = nlohmann::json;

// Window titles and tray menu labels matched exactly; the menu labels stay the same after the
// pages switch to English, since the later steps' menu() calls look for these strings.
constexpr char kConsentTitle[] = "Thông báo Quản lý Phần mềm";
constexpr char kMainTitle[] = "Korvane";
constexpr char kMenuOpen[] = "Mở Korvane";
constexpr char kMenuScan[] = "Quét lại";
constexpr char kMenuAbout[] = "Giới thiệu";
constexpr char kMenuQuit[] = "Thoát (chỉ IT)";
// Texts typed into the report field: the first must show up in the agent log, the second must
// survive the window being closed and shown again.
constexpr char kIssueText[] = "Journey: the warning stays after IT fixed it";
constexpr char kKeptText[] = "Journey: half a report, left for later";

// The fixture, and what the pages must list of it: sorted by lower-cased name, with the badge
// the local classification gives.
struct App {
  const char* name;
  const char* bundle_id;
  const char* badge_en;
};
// The listed order is the expected row order: sorting by lower-cased name puts "zoom.us" after
// names with capitals. badge_en is the English badge expected before the backend classifies
// anything.
constexpr App kApps[] = {
    {"Adobe Photoshop 2024", "com.adobe.Photoshop", "Needs attention"},
    {"AutoCAD", "com.autodesk.AutoCAD", "Needs attention"},
    {"Firefox", "org.mozilla.firefox", "Free"},
    {"MATLAB", "com.mathworks.matlab", "Needs attention"},
    {"Microsoft Word", "com.microsoft.Word", "Unknown"},
    {"zoom.us", "us.zoom.xos", "Licensed"},
};

// A check whose detail is printed only when it fails.
bool expect(bool ok, const std::string& what, const std::string& detail = {}) {
  // Passing lines stay short because the detail is dropped when ok is true.
  return check(ok, what, ok ? std::string() : detail);
}

std::optional<Json> read_json(const fs::path& p) {
  std::error_code ec;
  // A path that does not exist (or is not a file) gives nullopt without throwing.
  if (!fs::is_regular_file(p, ec)) return std::nullopt;
  try {
    return Json::parse(read_text(p));
  } catch (const std::exception&) {
    return std::nullopt;  // caught mid-replacement would be a fault of its own; the waits retry
  }
}

// Children to end when the run itself is ended (a timeout, Ctrl-C), so none outlives it.
volatile pid_t g_children[3] = {-1, -1, -1};

// Uses only kill and _exit, which are allowed inside a handler; it sends SIGTERM without waiting
// and exits with 128 + signal, for example 143 for SIGTERM.
void end_children(int sig) {
  for (pid_t pid : g_children)
    if (pid > 0) kill(pid, SIGTERM);
  _exit(128 + sig);
}

class Journey {
 public:
  explicit Journey(fs::path agent, fs::path loopback, fs::path icons, fs::path out)
      : agent_exe_(std::move(agent)),
        loopback_exe_(std::move(loopback)),
        icons_(std::move(icons)),
        out_(std::move(out)) {}

  int run();

 private:
  // -- set-up and tear-down --
  bool start_services();
  void stop_all();
  void use_data_home(const fs::path& dir);
  void start_agent();
  bool stop_agent_by_quit();
  // Clears both the member and the handler's slot, so neither stop_all nor a signal later signals
  // a pid that was reaped already.
  void forget_agent() {
    agent_ = -1;
    g_children[0] = -1;
  }

  // -- the steps --
  void step1_first_start();
  void step2_accept_in_english();
  void step3_status_software_reclassification();
  void step4_mute_and_scan();
  void step5_help_forms();
  void step6_about_close_quit_restart();
  void step7_decline_then_accept();

  // -- helpers --
  void step(int n, const std::string& title);
  void skip(const std::string& why);
  bool step_blocked() const { return blocked_; }
  void shot(const std::string& name, const char* window_title);
  Tree wait_tree(const std::string& what, const std::function<bool(const Tree&)>& pred,
                 std::chrono::milliseconds limit = 20s);
  bool press(const std::string& role, const std::string& name);
  bool enter_on(const std::string& role, const std::string& name);
  bool put_focus_on(const std::string& role, const std::string& name);
  bool key(const std::string& keysym);
  void focus_on(const std::string& what, const std::string& role, const std::string& prefix);
  void tab_in_focus(const std::string& label, const std::string& after);
  bool type_into(const std::string& role, const std::string& name, const std::string& text);
  std::optional<korvane::testing::SeenItem> tray_item();
  bool menu(const std::string& label);
  std::optional<Rgba> tray_image();
  // Re-reads agent_state.json on each call: nullopt while the file is absent or does not parse.
  std::optional<Json> state() const { return read_json(data_dir_ / "agent_state.json"); }
  // Counts the request-log lines that begin with an endpoint path such as kReport.
  size_t requests(const char* path) const { return count_lines(requests_, path); }
  // Notifications received so far by the fake server; the steps compare counts taken before and
  // after an action.
  size_t notes() { return desktop_.notifications().size(); }

  fs::path agent_exe_, loopback_exe_, icons_, out_;
  // root_ is the temporary directory holding everything the run creates; stop_all removes it.
  fs::path root_, scratch_, data_dir_, requests_, reply_file_, agent_log_;
  korvane::testing::FakeDesktopServices desktop_;
  pid_t loopback_ = -1, a11y_ = -1, agent_ = -1;
  // Tray items registered before the latest agent start; tray_item waits for one more, so a
  // restarted agent is not mistaken for the previous one.
  size_t items_before_start_ = 0;
  std::string backend_;
  int step_ = 0;
  bool blocked_ = false;
  std::vector<std::string> skipped_;
};

// Starts a step's heading and clears the blocked flag left by the previous step.
void Journey::step(int n, const std::string& title) {
  step_ = n;
  blocked_ = false;
  std::printf("\n== step %d: %s\n", n, title.c_str());
  std::fflush(stdout);
}

// Prints and records the reason, which run lists again at the end; the callers return right after
// it, so only the rest of that step is dropped.
void Journey::skip(const std::string& why) {
  std::printf("skipped: step %d: %s\n", step_, why.c_str());
  std::fflush(stdout);
  skipped_.push_back("step " + std::to_string(step_) + ": " + why);
  blocked_ = true;
}

// Saves the agent's window with that title to out_/NAME.png; when the window is missing, the
// screenshot counts as a failed check.
void Journey::shot(const std::string& name, const char* window_title) {
  const fs::path file = out_ / (name + ".png");
  auto window = visible_window_named(agent_, window_title, scratch_);
  if (!window) {
    expect(false, "screenshot " + name, std::string("no visible window \"") + window_title + "\"");
    return;
  }
  expect(screenshot_not_blank(*window, file, scratch_), "screenshot " + name, file.string());
}

// Polls the accessibility tree until pred holds or the limit passes, dumping the last tree as the
// detail on failure. It returns that last tree either way, so callers must check again before they
// use a node from it.
Tree Journey::wait_tree(const std::string& what, const std::function<bool(const Tree&)>& pred,
                        std::chrono::milliseconds limit) {
  bool found = false;
  Tree tree = wait_for_tree(agent_, limit, pred, found);
  expect(found, what, found ? "" : "the tree shows:\n" + tree.dump());
  return tree;
}

// Waits up to 20 s for the node, then triggers it through accessibility, not by a pointer click; a
// missing node puts the tree dump into the failure.
bool Journey::press(const std::string& role, const std::string& name) {
  bool found = false;
  Tree tree = wait_for_tree(
      agent_, 20s, [&](const Tree& t) { return t.find(role, name) != nullptr; }, found);
  const Node* node = tree.find(role, name);
  return expect(node && activate(*node), "press [" + role + "] \"" + name + "\"", node ? "" : tree.dump());
}

// Enter as a person at the keyboard presses it: the control gets the focus, the key goes to the
// window on the X keyboard.
bool Journey::enter_on(const std::string& role, const std::string& name) {
  // The key goes out only when the focus was placed, thanks to the short-circuit; the Return is
  // sent to whichever window holds the X focus.
  return put_focus_on(role, name) &&
         expect(output_of({"xdotool", "key", "--clearmodifiers", "Return"}, scratch_).has_value(),
                "Enter on [" + role + "] \"" + name + "\"");
}

// The keyboard focus put on the control, in the active window.
bool Journey::put_focus_on(const std::string& role, const std::string& name) {
  // Raises the X focus to the main window with --sync before the accessibility focus call, so keys
  // typed next reach the page; every part must succeed for the check to pass.
  bool found = false;
  Tree tree = wait_for_tree(
      agent_, 20s, [&](const Tree& t) { return t.find(role, name) != nullptr; }, found);
  const Node* node = tree.find(role, name);
  auto window = visible_window_named(agent_, kMainTitle, scratch_);
  const bool ok = node && window && output_of({"xdotool", "windowfocus", "--sync", *window}, scratch_) && focus(*node);
  return expect(ok, "the focus on [" + role + "] \"" + name + "\"", node ? "" : tree.dump());
}

// Sends a keysym to the main window as a whole; whatever control holds the focus inside it gets
// the key.
bool Journey::key(const std::string& keysym) {
  auto window = visible_window_named(agent_, kMainTitle, scratch_);
  return expect(window && output_of({"xdotool", "windowfocus", "--sync", *window}, scratch_) &&
                    output_of({"xdotool", "key", "--clearmodifiers", keysym}, scratch_),
                "pressed " + keysym);
}

// Waits until the node with the keyboard focus is of that role and its name starts with `prefix`.
void Journey::focus_on(const std::string& what, const std::string& role, const std::string& prefix) {
  // Accepts any focused node of that role whose name starts with the prefix, so a label that ends
  // in a countdown still matches.
  wait_tree(what, [&](const Tree& t) {
    for (const auto& n : t.nodes)
      if (n.focused && n.role == role && n.name.rfind(prefix, 0) == 0) return true;
    return false;
  });
}

// The theme's focus ring: 2 px of primary 500 at 40 % on the tab strip's white, drawn around the
// box. True when most of one of the two rows just above the box (its rounded corners left out)
// has that colour.
bool ring_above(const Rgba& image, const Box& box) {
  // Each channel may differ by up to 12 from the expected value, which allows for blending and
  // scaling.
  const auto near = [](int v, int want) { return std::abs(v - want) <= 12; };
  // Looks only at the two pixel rows directly above the box; rows outside the image are skipped.
  for (int y = box.y - 2; y < box.y; ++y) {
    if (y < 0 || y >= int(image.height)) continue;
    int hits = 0, span = 0;
    // 8 px are left out at each end for the rounded corners: a box at x 100 with width 120 scans x
    // 108 through 211.
    for (int x = std::max(0, box.x + 8); x < std::min(int(image.width), box.x + box.width - 8); ++x) {
      const uint8_t* p = &image.pixels[(size_t(y) * image.width + size_t(x)) * 4];
      ++span;
      // Compares the red, green and blue channels with the ring colour; alpha is ignored.
      if (near(p[0], 157) && near(p[1], 184) && near(p[2], 209)) ++hits;
    }
    // hits * 10 >= span * 8 means at least 80 % of the row: with span 104 it needs 84 hits (840 >=
    // 832), and 83 hits fail.
    if (span > 0 && hits * 10 >= span * 8) return true;
  }
  return false;
}

// The tab is selected and has the keyboard focus, and the window shows the ring around it alone.
void Journey::tab_in_focus(const std::string& label, const std::string& after) {
  // Both selected and focused are required, so a tab that is selected by a click but holds no
  // focus keeps the wait going.
  const Tree t = wait_tree(after + ": \"" + label + "\" is selected and has the focus", [&](const Tree& t) {
    const Node* tab = t.find("page tab", label);
    return tab && tab->selected && tab->focused;
  });
  const Node* tab = t.find("page tab", label);
  const auto box = tab ? extents(*tab) : std::nullopt;
  std::vector<Box> others;
  // Boxes of every other tab that has extents, so a ring drawn on any of them can be found.
  for (const auto* n : t.all("page tab"))
    if (auto b = n != tab ? extents(*n) : std::nullopt) others.push_back(*b);
  auto window = visible_window_named(agent_, kMainTitle, scratch_);
  // The file name comes from the step number and the label with every character other than
  // letters, digits and '-' replaced: step 6 and "Help" give "focus-6-Help".
  std::string file = "focus-" + std::to_string(step_) + "-" + label;
  for (auto& c : file)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') c = '-';
  bool ringed = false, elsewhere = false;
  // Captures repeatedly for up to 5 s, because the ring can be painted after the tree reports the
  // focus; the flags keep the last attempt's values for the message.
  wait_until(
      [&] {
        const fs::path png = out_ / (file + ".png");
        std::optional<Rgba> image;
        if (window && box && output_of({"import", "-window", *window, png.string()}, scratch_)) image = decode(png);
        if (!image) return false;
        ringed = ring_above(*image, *box);
        elsewhere = std::any_of(others.begin(), others.end(), [&](const Box& b) { return ring_above(*image, b); });
        return ringed && !elsewhere;
      },
      5s);
  // The detail tells the three failures apart: no extents, a ring on another tab as well, or no
  // ring at all.
  expect(box && ringed && !elsewhere, after + ": the focus ring is drawn around \"" + label + "\" alone",
         !box     ? "the tab has no extents"
         : ringed ? "another tab shows a ring too"
                  : "no ring; see " + file + ".png");
}

// Types as a person does: the field gets the focus, its content is selected and replaced.
bool Journey::type_into(const std::string& role, const std::string& name, const std::string& text) {
  bool found = false;
  Tree tree = wait_for_tree(
      agent_, 20s, [&](const Tree& t) { return t.find(role, name) != nullptr; }, found);
  const Node* node = tree.find(role, name);
  auto window = visible_window_named(agent_, kMainTitle, scratch_);
  // Stops before typing anything when the field or the main window is missing.
  if (!expect(node && window, "the field [" + role + "] \"" + name + "\"", tree.dump())) return false;
  const bool ok = output_of({"xdotool", "windowfocus", "--sync", *window}, scratch_) && focus(*node) &&
                  output_of({"xdotool", "key", "--clearmodifiers", "ctrl+a", "BackSpace"}, scratch_) &&
                  output_of({"xdotool", "type", "--delay", "5", text}, scratch_);
  // Keys reach the page one by one after xdotool returns: the field holds the text once all did.
  bool done = false;
  Tree after = wait_for_tree(
      agent_, 10s,
      [&](const Tree& t) {
        const Node* n = t.find(role, name);
        // The whole text must match, so a field still receiving keys keeps the wait going for up
        // to 10 s.
        return n && n->text == text;
      },
      done);
  return expect(ok && done, "typed \"" + text + "\" into \"" + name + "\"", after.dump());
}

std::optional<korvane::testing::SeenItem> Journey::tray_item() {
  // Takes the newest registration once more items exist than before the latest start; nullopt
  // after 10 s without one.
  if (!wait_until([&] { return desktop_.items().size() > items_before_start_; }, 10s)) return std::nullopt;
  return desktop_.items().back();
}

bool Journey::menu(const std::string& label) {
  auto item = tray_item();
  if (!item) return expect(false, "the tray item is registered");
  // The menu's object path is read afresh on each call.
  const std::string path = item_property(desktop_, *item, "Menu");
  std::map<std::string, int> ids;
  // Re-reads the layout until the label is present, since the menu can be filled after the item
  // registers; ids keeps the last layout read.
  wait_until([&] { return (ids = menu_ids(desktop_, item->sender, path)).count(label) > 0; }, 10s);
  // ids[label] is reached only after the count test succeeded, so it never inserts a missing
  // label.
  return expect(ids.count(label) && choose(desktop_, item->sender, path, ids[label]), "tray menu: \"" + label + "\"");
}

// The IconName value is treated as a PNG file path; an empty or undecodable one gives nullopt,
// which never equals a decoded reference icon.
std::optional<Rgba> Journey::tray_image() {
  auto item = tray_item();
  if (!item) return std::nullopt;
  const std::string icon = item_property(desktop_, *item, "IconName");
  return icon.empty() ? std::nullopt : decode(icon);
}

void Journey::use_data_home(const fs::path& dir) {
  // Only agents started after this call see the new XDG_DATA_HOME; data_dir_ follows it so state()
  // and the consent checks read the same directory.
  setenv("XDG_DATA_HOME", dir.c_str(), 1);
  data_dir_ = dir / "vn.korvane.agent";
}

void Journey::start_agent() {
  // Counted before the spawn, so tray_item sees only items registered by this start.
  items_before_start_ = desktop_.items().size();
  agent_ = spawn({agent_exe_.string()}, agent_log_);
  g_children[0] = agent_;
  expect(agent_ > 0, "the agent started", agent_exe_.string());
}

// "quit" from the tray, and the exit status it leaves.
bool Journey::stop_agent_by_quit() {
  // When the menu fails, the agent is left running and stop_all ends it later; the pid is
  // forgotten only once its exit was reaped.
  if (agent_ <= 0) return false;
  if (!menu(kMenuQuit)) return false;
  auto status = wait_exit(agent_, 20s);
  const bool ok = expect(exited_zero(status), "\"quit\" ends the agent with code 0", describe(status));
  if (status) forget_agent();
  return ok;
}

bool Journey::start_services() {
  // mkdtemp rewrites the XXXXXX in place, so templ then names the created directory.
  char templ[] = "/tmp/korvane-journey.XXXXXX";
  if (!mkdtemp(templ)) return false;
  root_ = templ;
  scratch_ = root_ / "scratch";
  fs::create_directories(scratch_);
  fs::create_directories(out_);
  // Old screenshots in out_ are removed so the directory holds only this run's images.
  for (const auto& old : fs::directory_iterator(out_))
    if (old.path().extension() == ".png") fs::remove(old.path());
  const fs::path home = root_ / "home";
  // HOME and the XDG directories point into the temporary root, so the agent finds only the
  // fixture and writes nothing outside it.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root_ / "cache").c_str(), 1);
  use_data_home(root_ / "data");
  for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                        "KV_ENROLMENT_KEY", "NO_AT_BRIDGE"})
    unsetenv(v);
  setenv("KORVANE_LOG", "info", 1);
  agent_log_ = root_ / "agent.out";
  // Six bundles under home/Applications/NAME.app/Contents/Info.plist, one for each kApps entry.
  for (const auto& app : kApps)
    write_text(home / "Applications" / (std::string(app.name) + ".app") / "Contents" / "Info.plist",
               info_plist(app.name, app.bundle_id));

  std::string error;
  // The fake watcher and notification server start before any agent, so its tray item and
  // notifications have a host.
  if (!expect(desktop_.start(10s, error), "fake status-notifier watcher and notification server", error)) return false;

  // The accessibility bus, as a desktop session starts it, before any application.
  a11y_ = spawn({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, root_ / "a11y.out");
  g_children[1] = a11y_;
  // Polls NameHasOwner for up to 10 s; a launcher that failed to spawn skips the wait.
  const bool bus = a11y_ > 0 && wait_until(
                                    [&] {
                                      // Asked of the bus itself: a call to the name would have the bus start one.
                                      std::string e;
                                      GVariant* r = desktop_.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                                  g_variant_new("(s)", "org.a11y.Bus"), "(b)", e);
                                      gboolean owned = FALSE;
                                      // The reply is released right after its boolean is read.
                                      if (r) g_variant_get(r, "(b)", &owned), g_variant_unref(r);
                                      return owned == TRUE;
                                    },
                                    10s);
  // On failure the launcher's own output becomes the detail.
  if (!expect(bus, "the accessibility bus is up", read_text(root_ / "a11y.out"))) return false;
  if (!expect(atspi_start(error), "connected to the accessibility registry", error)) return false;

  requests_ = root_ / "requests.log";
  reply_file_ = root_ / "report-reply.json";
  // The reply file goes to the loopback as its extra argument; step 3 takes its disappearance to
  // mean the loopback took the reply.
  const auto backend = start_loopback(loopback_exe_, root_, requests_, {reply_file_.string()});
  if (!expect(backend.has_value(), "loopback backend listening")) return false;
  loopback_ = backend->pid;
  g_children[2] = loopback_;
  // Kept because step 5 expects the form to show this address while KORVANE_BACKEND is set.
  backend_ = backend->url;
  return true;
}

// Stops the agent first, then the loopback, the registry connection and the bus launcher, clearing
// each signal slot; the agent log is printed only when a check failed, before the root with all
// logs is removed.
void Journey::stop_all() {
  if (agent_ > 0) stop_child(agent_);
  forget_agent();
  stop_child(loopback_);
  g_children[2] = -1;
  atspi_stop();
  stop_child(a11y_);
  g_children[1] = -1;
  if (failures > 0) std::printf("\nagent log:\n%s\n", read_text(agent_log_).c_str());
  fs::remove_all(root_);
}

// -- 1 ------------------------------------------------------------------------------------------

void Journey::step1_first_start() {
  step(1, "first start: the notice in Vietnamese, nothing sent, nothing written");
  start_agent();
  std::optional<std::string> consent;
  // Up to 30 s, since a first start has to set up its window before mapping it.
  expect(wait_until([&] { return (consent = visible_window_named(agent_, kConsentTitle, scratch_)).has_value(); }, 30s),
         "first start opens the consent window");
  wait_tree("the notice shows in Vietnamese with its tick box", [](const Tree& t) {
    return t.shows("Thông báo về Chương trình Quản lý Tài sản Phần mềm") &&
           t.find("check box", "Tôi đã đọc và đồng ý tham gia chương trình") != nullptr;
  });
  shot("1-consent-vi", kConsentTitle);
  // start_loopback emptied the log, so any text in it came from the agent before consent.
  expect(read_text(requests_).empty(), "nothing reached the backend", read_text(requests_));
  // None of the three files may exist before consent is given.
  for (const char* f : {"consent.json", "org_config.json", "agent_state.json"})
    expect(!fs::exists(data_dir_ / f), std::string("no \"") + f + "\" was written");
}

// -- 2 ------------------------------------------------------------------------------------------

void Journey::step2_accept_in_english() {
  step(2, "switch to English, tick, accept: the main window in English, enrolment, heartbeat, report");
  bool found = false;
  // The language choice is accepted under either case, "en" or "EN".
  Tree tree = wait_for_tree(
      agent_, 20s,
      [](const Tree& t) {
        for (const auto* n : t.all("radio button"))
          if (n->name == "en" || n->name == "EN") return true;
        return false;
      },
      found);
  const Node* en = nullptr;
  for (const auto* n : tree.all("radio button"))
    if (n->name == "en" || n->name == "EN") en = n;
  if (!expect(en && activate(*en), "chose the language \"en\"", tree.dump())) return skip("no language switcher");
  wait_tree("the notice reads in English", [](const Tree& t) {
    return t.shows("About this Software Asset Management program") &&
           t.find("check box", "I have read and agree to participate in this program") != nullptr;
  });
  // Read once without waiting, because the button must be disabled before the tick and a wait
  // would not prove that.
  const Tree before = snapshot(agent_);
  const Node* accept = before.find("push button", "Agree and continue");
  expect(accept && !accept->enabled, "\"Agree and continue\" is disabled before the tick");
  press("check box", "I have read and agree to participate in this program");
  wait_tree("the box is ticked and \"Agree and continue\" enabled", [](const Tree& t) {
    const Node* box = t.find("check box", "I have read and agree to participate in this program");
    const Node* button = t.find("push button", "Agree and continue");
    return box && box->checked && button && button->enabled;
  });
  shot("2-consent-en-ticked", kConsentTitle);
  expect(read_text(requests_).empty(), "still nothing sent before the accept", read_text(requests_));

  const size_t notes_before = notes();
  press("push button", "Agree and continue");
  expect(wait_until([&] { return !visible_window_named(agent_, kConsentTitle, scratch_); }, 20s),
         "the consent window closed");
  expect(wait_until([&] { return visible_window_named(agent_, kMainTitle, scratch_).has_value(); }, 30s),
         "the main window opened");
  wait_tree("the main page reads in English", [](const Tree& t) {
    return t.find("page tab", "Help") != nullptr && t.find("push button", "Scan again") != nullptr;
  });
  // Each endpoint must appear at least once; more than one enrolment is allowed here.
  expect(wait_until([&] { return requests(kEnrol) >= 1 && requests(kHeartbeat) >= 1 && requests(kReport) >= 1; }, 30s),
         "enrolment, the first heartbeat and the first report reached the backend", read_text(requests_));
  // The first heartbeat and the first report may each enrol: nothing serialises them.
  std::printf("note: %zu enrolment requests at the first start\n", requests(kEnrol));
  auto consent = read_json(data_dir_ / "consent.json");
  // value() returns the given default for a missing key, so an absent "consented" fails this
  // check.
  expect(consent && consent->value("consented", false) == true && consent->value("locale", "") == "en",
         "\"consent.json\" holds consented true with locale \"en\"", consent ? consent->dump() : "missing");
  // Exactly one new notification, counted against the number taken before the accept.
  expect(wait_until([&] { return notes() == notes_before + 1; }, 20s), "the first scan is critical and notified once",
         std::to_string(notes() - notes_before));
  shot("2-main-en", kMainTitle);
}

// -- 3 ------------------------------------------------------------------------------------------

// The software tab's rows as the person reads them: each fixture name with the badge after it.
// Badges may be shown in capitals by the style sheet, which the tree reflects.
std::string lower_ascii(std::string s) {
  // Casts to unsigned char before tolower, since a negative char is outside its valid input.
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Walks the nodes in tree order, using the text or, when that is empty, the name. A fixture name
// starts a row, and the next badge-like node adds " · Badge" in its canonical spelling, so
// "AutoCAD" followed by "NEEDS ATTENTION" gives "AutoCAD · Needs attention".
std::vector<std::string> rows_of(const Tree& t) {
  std::vector<std::string> out;
  const std::vector<std::string> badges = {"Needs attention", "Free", "Licensed", "Unknown"};
  for (const auto& n : t.nodes) {
    const std::string& s = !n.text.empty() ? n.text : n.name;
    for (const auto& app : kApps)
      if (s == app.name) out.push_back(s);
    // Badge-like nodes before any name, or after a row already has its badge, are ignored until
    // the next name.
    if (out.empty() || out.back().find(" · ") != std::string::npos) continue;
    for (const auto& badge : badges)
      if (lower_ascii(s) == lower_ascii(badge)) out.back() += " · " + badge;
  }
  return out;
}

// Builds the rows in kApps order, replacing the badge for names listed in `changed`.
std::vector<std::string> expected_rows(const std::map<std::string, std::string>& changed = {}) {
  std::vector<std::string> out;
  for (const auto& app : kApps) {
    auto c = changed.find(app.name);
    out.push_back(std::string(app.name) + " · " + (c == changed.end() ? app.badge_en : c->second));
  }
  return out;
}

std::string joined(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : " | ") + r;
  return out;
}

void Journey::step3_status_software_reclassification() {
  step(3, "status and software tabs; the backend's classifications change the stored scan and the tray");
  if (agent_ <= 0 || !visible_window_named(agent_, kMainTitle, scratch_)) return skip("no main window");
  // Reference images from the icons directory; a missing file gives nullopt, and the tray
  // comparisons then fail.
  const auto critical = decode(icons_ / "tray-critical.png"), warning = decode(icons_ / "tray-warning.png");

  std::optional<Json> st;
  expect(wait_until(
             [&] {
               st = state();
               // at() is reached only after contains() confirmed the key, so it cannot throw.
               return st && st->contains("last_scan") && st->at("last_scan").value("status", "") == "critical";
             },
             20s),
         "the stored scan is critical", st ? st->dump() : "no agent state");
  if (st && st->contains("last_scan"))
    expect(st->at("last_scan").value("attentionCount", -1) == 3, "the stored scan counts 3 needing attention");
  expect(wait_until([&] { return tray_image() == critical; }, 10s), "the tray shows the critical image");

  // Tabs read the stored scan each time they open.
  press("page tab", "Software");
  const auto rows = expected_rows();
  wait_tree("the software tab lists the fixture in order with its badges: " + joined(rows),
            [&](const Tree& t) { return rows_of(t) == rows; });
  {
    Tree t = snapshot(agent_);
    const Node* tab = nullptr;
    // Takes the last tab whose name starts with "Software", since its name may carry more text
    // after the word.
    for (const auto* n : t.all("page tab"))
      if (n->name.rfind("Software", 0) == 0) tab = n;
    // The badge is read once, at page load, which the first scan may not have preceded.
    std::printf("note: the software tab reads \"%s\"\n", tab ? tab->name.c_str() : "?");
  }
  shot("3-software", kMainTitle);
  press("page tab", "Status");
  wait_tree("the status tab shows the critical level", [](const Tree& t) {
    return t.shows("Action required") && t.shows("Please contact your IT team at your earliest convenience.");
  });
  shot("3-status-critical", kMainTitle);

  // The next report's reply classifies two of the three: one remains, so the level is warning.
  const Json reply = {{"classifications",
                       {{{"id", "mac:com.autodesk.AutoCAD"}, {"status", "licensed"}},
                        {{"id", "mac:com.mathworks.matlab"}, {"status", "free"}}}}};
  // Written under a temporary name, then renamed within the same directory, so the loopback never
  // sees a half-written reply.
  write_text(root_ / "reply.tmp", reply.dump());
  fs::rename(root_ / "reply.tmp", reply_file_);
  expect(wait_until([&] { return !fs::exists(reply_file_); }, 10s), "the backend holds the classifying reply");
  // Counts taken before the scan, to compare against afterwards.
  const size_t reports = requests(kReport), notes_before = notes();
  enter_on("push button", "Scan again");
  // The button's label changes to a cool-down text once the scan is done; the prefix match ignores
  // the remaining seconds.
  wait_tree("the scan button cools down after the scan", [](const Tree& t) {
    for (const auto& n : t.nodes)
      if (n.role == "push button" && n.name.rfind("Just scanned — try again in ", 0) == 0) return true;
    return false;
  });
  focus_on("the scan button keeps the focus through the scan", "push button", "Just scanned — try again in ");
  expect(wait_until([&] { return requests(kReport) > reports; }, 30s), "the scan sent a report");
  expect(wait_until(
             [&] {
               st = state();
               return st && st->contains("last_scan") && st->at("last_scan").value("status", "") == "warning";
             },
             20s),
         "the classifications turned the stored scan to warning", st ? st->dump() : "no agent state");
  if (st && st->contains("last_scan")) {
    const Json& scan = st->at("last_scan");
    expect(scan.value("attentionCount", -1) == 1, "the stored scan now counts 1 needing attention");
    std::map<std::string, std::string> by_id;
    // Missing ids map to an empty status, which fails the comparison.
    for (const auto& e : scan.value("software", Json::array())) by_id[e.value("id", "")] = e.value("status", "");
    expect(by_id["mac:com.autodesk.AutoCAD"] == "licensed" && by_id["mac:com.mathworks.matlab"] == "free" &&
               by_id["mac:com.adobe.Photoshop"] == "attention",
           "the named entries took the backend's statuses");
  }
  expect(wait_until([&] { return tray_image() == warning; }, 10s), "the tray image follows: warning");
  expect(wait_until([&] { return notes() == notes_before + 1; }, 10s),
         "the scan itself was critical and notified once");

  press("page tab", "Software");
  const auto changed = expected_rows({{"AutoCAD", "Licensed"}, {"MATLAB", "Free"}});
  wait_tree("the software tab shows the backend's statuses: " + joined(changed),
            [&](const Tree& t) { return rows_of(t) == changed; });
  shot("3-software-reclassified", kMainTitle);
  press("page tab", "Status");
  wait_tree("the status tab shows the warning level with its count",
            [](const Tree& t) { return t.shows("1 item need attention"); });
  shot("3-status-warning", kMainTitle);
}

// -- 4 ------------------------------------------------------------------------------------------

void Journey::step4_mute_and_scan() {
  step(4, "mute for 24 hours, scan from the tray: no notification; resume, scan: one");
  if (agent_ <= 0 || !visible_window_named(agent_, kMainTitle, scratch_)) return skip("no main window");
  press("page tab", "Help");
  // Without a mute button the rest of the step is skipped.
  if (!enter_on("push button", "24 hours")) return skip("no mute button on the help tab");
  std::optional<Json> st;
  expect(wait_until(
             [&] {
               st = state();
               // The mute is stored as a string value under this key.
               return st && st->contains("notifications_muted_until") &&
                      st->at("notifications_muted_until").is_string();
             },
             10s),
         "the mute is stored", st ? st->dump() : "no agent state");
  wait_tree("the help tab offers to resume",
            [](const Tree& t) { return t.find("push button", "Resume notifications") != nullptr; });
  focus_on("the focus moves to what replaced the mute buttons", "push button", "Resume notifications");
  shot("4-muted", kMainTitle);

  const size_t notes_before = notes();
  size_t reports = requests(kReport);
  // The scannedAt of the stored scan, which the tray scan must replace with a different value.
  std::string scanned_at = st && st->contains("last_scan") ? st->at("last_scan").value("scannedAt", "") : "";
  menu(kMenuScan);
  expect(wait_until(
             [&] {
               st = state();
               return requests(kReport) > reports && st && st->contains("last_scan") &&
                      st->at("last_scan").value("scannedAt", "") != scanned_at;
             },
             30s),
         "\"scan\" ran a new pipeline: a new scan stored and reported");

  press("push button", "Resume notifications");
  expect(wait_until(
             [&] {
               st = state();
               // The mute counts as lifted when the key is absent or null.
               return st &&
                      (!st->contains("notifications_muted_until") || st->at("notifications_muted_until").is_null());
             },
             10s),
         "the mute is lifted", st ? st->dump() : "no agent state");
  reports = requests(kReport);
  menu(kMenuScan);
  expect(wait_until([&] { return requests(kReport) > reports; }, 30s), "the second \"scan\" reported");
  // Notifications arrive in the order raised: the resumed scan's one comes after any of the muted.
  expect(wait_until([&] { return notes() > notes_before; }, 20s), "the resumed scan notified");
  // Checked once the first new notification arrived; since they arrive in order raised, one from
  // the muted scan would already be counted.
  expect(notes() == notes_before + 1, "exactly one notification over both scans: none while muted",
         std::to_string(notes() - notes_before));
  wait_tree("the help tab offers the mute again",
            [](const Tree& t) { return t.find("push button", "24 hours") != nullptr; });
}

// -- 5 ------------------------------------------------------------------------------------------

void Journey::step5_help_forms() {
  step(5, "the backend-address form refuses http:// and stores https://; report a problem");
  if (agent_ <= 0 || !visible_window_named(agent_, kMainTitle, scratch_)) return skip("no main window");
  press("page tab", "Help");
  if (!press("push button", "Change server address")) return skip("no backend-address form on the help tab");
  // Raw file text, compared byte for byte after the refused save; an absent file reads as empty in
  // both reads.
  const auto org_before = read_text(data_dir_ / "org_config.json");
  {
    bool found = false;
    Tree t = wait_for_tree(
        agent_, 10s, [](const Tree& t) { return t.find("entry", "Change server address"); }, found);
    const Node* field = t.find("entry", "Change server address");
    expect(field && field->description == "Leave empty to use the default. Applies immediately — no reinstall.",
           "the address field is named by what it changes and described by its hint", t.dump());
  }
  type_into("entry", "Change server address", "http://backend.example.test");
  press("push button", "Save");
  // The refusal is matched in its exact wording, as the page shows it.
  wait_tree("the page shows the refusal", [](const Tree& t) { return t.shows("URL phải bắt đầu bằng https://"); });
  expect(read_text(data_dir_ / "org_config.json") == org_before, "nothing was stored");
  shot("5-address-refused", kMainTitle);

  type_into("entry", "Change server address", "https://backend.example.test");
  press("push button", "Save");
  // After the save the field is gone and the page shows backend_, not the typed address, because
  // KORVANE_BACKEND stays in force.
  wait_tree("the form shows the address in force (KORVANE_BACKEND while it is set)", [&](const Tree& t) {
    return t.shows("Server address saved.") && t.shows(backend_) && !t.find("entry", "Change server address");
  });
  auto org = read_json(data_dir_ / "org_config.json");
  expect(org && org->value("backendUrl", "") == "https://backend.example.test",
         "\"org_config.json\" holds the https address", org ? org->dump() : "missing");
  shot("5-address-stored", kMainTitle);

  // A copy of the request log, so any new request made by the report is detected.
  const std::string sent_before = read_text(requests_);
  type_into("entry", "Report a problem", kIssueText);
  press("push button", "Send report");
  wait_tree("the page thanks for the report", [](const Tree& t) { return t.shows("Sent — thank you!"); });
  expect(
      wait_until(
          [&] { return read_text(agent_log_).find(std::string("issue report: ") + kIssueText) != std::string::npos; },
          10s),
      "the report is logged");
  expect(read_text(requests_) == sent_before, "the report sent nothing");
  shot("5-report-sent", kMainTitle);
}

// -- 6 ------------------------------------------------------------------------------------------

void Journey::step6_about_close_quit_restart() {
  step(6, "\"about\" opens the help tab; closing hides; \"quit\" exits 0; a restart opens no window");
  if (agent_ <= 0) return skip("no agent running");
  if (visible_window_named(agent_, kMainTitle, scratch_)) {
    // With the focus on a control inside a tab's panel, that tab alone reads as selected.
    const std::vector<std::tuple<std::string, std::string, std::string>> inside = {
        {"Status", "push button", "Scan again"},
        {"Software", "push button", "Copy email"},
        {"Help", "entry", "Report a problem"},
    };
    for (const auto& [label, role, control] : inside) {
      press("page tab", label);
      wait_tree("\"" + control + "\" shows", [&](const Tree& t) { return t.find(role, control) != nullptr; });
      put_focus_on(role, control);
      wait_tree(
          "the focus on \"" + control + "\": \"" + label + "\" is the one selected tab",
          [&](const Tree& t) {
            const Node* n = t.find(role, control);
            const Node* shown = t.find("page tab", label);
            const auto tabs = t.all("page tab");
            // Exactly one tab may be selected, counted over every page tab.
            return n && n->focused && shown && shown->selected &&
                   std::count_if(tabs.begin(), tabs.end(), [](const Node* tab) { return tab->selected; }) == 1;
          },
          5s);
    }

    press("page tab", "Status");
    const Tree t = wait_tree("the status tab is selected", [](const Tree& t) {
      const Node* tab = t.find("page tab", "Status");
      return tab && tab->selected;
    });
    expect(t.find("page tab list", "Korvane") != nullptr, "the tab list is named", t.dump());
    // A click on a tab, then the arrow keys, Home and End along the tabs: each move shows the
    // ring where it lands.
    const Node* status = t.find("page tab", "Status");
    const auto box = status ? extents(*status) : std::nullopt;
    auto window = visible_window_named(agent_, kMainTitle, scratch_);
    if (expect(box && window &&
                   output_of({"xdotool", "mousemove", "--window", *window, std::to_string(box->x + box->width / 2),
                              std::to_string(box->y + box->height / 2), "click", "1"},
                             scratch_),
               "clicked the status tab")) {
      // From Status: Right goes to Software, Right to Help, Left back to Software, End to Help and
      // Home to Status; each move is checked for selection, focus and the ring.
      for (const auto& [keysym, label] : std::vector<std::pair<std::string, std::string>>{
               {"Right", "Software"}, {"Right", "Help"}, {"Left", "Software"}, {"End", "Help"}, {"Home", "Status"}}) {
        key(keysym);
        tab_in_focus(label, keysym);
      }
    }
  }
  menu(kMenuAbout);
  expect(wait_until([&] { return visible_window_named(agent_, kMainTitle, scratch_).has_value(); }, 20s),
         "\"about\" shows the main window");
  wait_tree("\"about\" selects the help tab", [](const Tree& t) {
    const Node* tab = t.find("page tab", "Help");
    return tab && tab->selected && t.shows("What is unlicensed software?");
  });
  tab_in_focus("Help", "\"about\"");
  shot("6-about-help", kMainTitle);

  // Down the help tab with the focus in the report field: "about" for the tab already shown and
  // the window closed and shown again from the tray leave the offset, the focus and the text as
  // they were. (The web view itself brings a focused text field back into view when the window
  // is active again; a focused button shows what the page alone keeps.)
  if (type_into("entry", "Report a problem", kKeptText)) {
    // A node's extents, or nullopt when it is missing or has none.
    const auto box_of = [](const Tree& t, const std::string& role, const std::string& name) {
      const Node* n = t.find(role, name);
      return n ? extents(*n) : std::nullopt;
    };
    const auto close_it = [&] {
      auto window = visible_window_named(agent_, kMainTitle, scratch_);
      expect(window && request_close(*window), "asked the main window to close");
      expect(wait_until([&] { return !visible_window_named(agent_, kMainTitle, scratch_); }, 10s), "it hid");
    };
    const auto about = [&] { menu(kMenuAbout); };
    const auto close_open = [&] {
      close_it();
      menu(kMenuOpen);
    };
    const auto close_about = [&] {
      close_it();
      menu(kMenuAbout);
    };
    struct Case {
      std::string what, role, control;
      std::function<void()> act;
    };
    // Four cases in order, the last one focusing a button instead of the text field.
    const std::vector<Case> cases = {
        {"\"about\" with the help tab shown", "entry", "Report a problem", about},
        {"closed, then \"open\"", "entry", "Report a problem", close_open},
        {"closed, then \"about\"", "entry", "Report a problem", close_about},
        {"closed, then \"open\", a button focused", "push button", "Change server address", close_open},
    };
    for (const auto& c : cases) {
      // Each case from the same place: the focus put on the control brings it into view.
      put_focus_on(c.role, c.control);
      // The page must be scrolled: the question button's top lies above the tab strip's bottom,
      // and the control has the focus and extents.
      const Tree before = wait_tree(c.what + ": the focus down the help tab", [&](const Tree& t) {
        const Node* n = t.find(c.role, c.control);
        const auto q = box_of(t, "push button", "What is unlicensed software?");
        const auto strip = t.all("page tab list");
        const auto s = strip.empty() ? std::nullopt : extents(*strip.front());
        const bool at_top = q && s && q->y >= s->y + s->height;
        return n && n->focused && box_of(t, c.role, c.control) && !at_top;
      });
      // The control's position before the action; the same y afterwards means the same scroll
      // offset.
      const auto where = box_of(before, c.role, c.control);
      c.act();
      expect(wait_until([&] { return visible_window_named(agent_, kMainTitle, scratch_).has_value(); }, 20s),
             c.what + ": the main window shows");
      // Nothing is to change: the request is given time to arrive before the page is read.
      std::this_thread::sleep_for(1500ms);
      wait_tree(
          c.what + ": the help tab at the same offset, the same focus, the report text kept",
          [&](const Tree& t) {
            const Node* help = t.find("page tab", "Help");
            const Node* n = t.find(c.role, c.control);
            const Node* field = t.find("entry", "Report a problem");
            const auto box = box_of(t, c.role, c.control);
            // Help stays selected without holding the focus itself, the control keeps the focus,
            // and the typed report text is unchanged.
            return help && help->selected && !help->focused && n && n->focused && field && field->text == kKeptText &&
                   box && where && box->y == where->y;
          },
          5s);
    }
    shot("6-shown-again-as-left", kMainTitle);
  }

  auto main = visible_window_named(agent_, kMainTitle, scratch_);
  expect(main && request_close(*main), "asked the main window to close");
  expect(wait_until([&] { return !visible_window_named(agent_, kMainTitle, scratch_); }, 10s),
         "closing the main window hides it");
  // A 0 ms wait polls once: nullopt means the agent is still running.
  expect(!wait_exit(agent_, 0ms), "the agent keeps running without a window");

  stop_agent_by_quit();

  // Counts taken before the restart, so new enrolments or heartbeats can be told apart.
  const size_t enrols = requests(kEnrol), beats = requests(kHeartbeat);
  start_agent();
  expect(wait_until([&] { return requests(kHeartbeat) > beats; }, 30s), "the restarted agent's loops run");
  expect(tray_item().has_value(), "the restarted agent's tray item registered");
  // No visible window at all, neither the consent window nor the main one.
  expect(visible_windows_of(agent_, scratch_).empty(), "a restart with valid consent opens no window");
  expect(requests(kEnrol) == enrols, "and does not enrol again", read_text(requests_));
  stop_agent_by_quit();
}

// -- 7 ------------------------------------------------------------------------------------------

void Journey::step7_decline_then_accept() {
  step(7, "a second run declines: the declined view, consented false, nothing sent; reopen and accept");
  // Ends an agent left over when step 6 could not quit it.
  if (agent_ > 0) {
    stop_child(agent_);
    forget_agent();
  }
  // A second employee's first run: a data directory of its own.
  use_data_home(root_ / "data-second");
  // A copy of the request log, compared after the decline.
  const std::string sent_before = read_text(requests_);
  start_agent();
  expect(wait_until([&] { return visible_window_named(agent_, kConsentTitle, scratch_).has_value(); }, 30s),
         "the consent window opens");
  if (!press("push button", "Liên hệ IT để biết thêm")) return skip("no decline button");
  wait_tree("the declined view shows", [](const Tree& t) {
    return t.shows("Agent chưa được kích hoạt") && t.find("push button", "Mở lại thông báo") != nullptr;
  });
  auto consent = read_json(data_dir_ / "consent.json");
  // The default true makes a missing key fail the check.
  expect(consent && consent->value("consented", true) == false && consent->value("locale", "") == "vi",
         "\"consent.json\" holds consented false", consent ? consent->dump() : "missing");
  expect(
      wait_until([&] { return read_text(agent_log_).find("consent declined (locale=vi)") != std::string::npos; }, 10s),
      "the decline is logged");
  expect(read_text(requests_) == sent_before, "nothing was sent", read_text(requests_));
  shot("7-declined", kConsentTitle);

  press("push button", "Mở lại thông báo");
  press("check box", "Tôi đã đọc và đồng ý tham gia chương trình");
  wait_tree("ticked again", [](const Tree& t) {
    const Node* button = t.find("push button", "Đồng ý và tiếp tục");
    return button && button->enabled;
  });
  const size_t reports = requests(kReport);
  press("push button", "Đồng ý và tiếp tục");
  expect(wait_until([&] { return visible_window_named(agent_, kMainTitle, scratch_).has_value(); }, 30s),
         "accepting opens the main window");
  // The pointer becomes a bool: true once the tab exists.
  wait_tree("the main page reads in Vietnamese", [](const Tree& t) { return t.find("page tab", "Trợ giúp"); });
  expect(wait_until([&] { return requests(kReport) > reports; }, 30s), "the agent reports after the accept");
  consent = read_json(data_dir_ / "consent.json");
  expect(consent && consent->value("consented", false) == true && consent->value("locale", "") == "vi",
         "\"consent.json\" now holds consented true", consent ? consent->dump() : "missing");
  shot("7-main-vi", kMainTitle);
  stop_agent_by_quit();
}

// The steps share one agent in order; each checks what it needs and skips itself, and stop_all
// runs even when the services did not start.
int Journey::run() {
  const auto started = std::chrono::steady_clock::now();
  if (start_services()) {
    step1_first_start();
    step2_accept_in_english();
    step3_status_software_reclassification();
    step4_mute_and_scan();
    step5_help_forms();
    step6_about_close_quit_restart();
    step7_decline_then_accept();
  }
  stop_all();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("\njourney: %d failed checks, %zu skipped steps, %.1f s; screenshots in %s\n", failures, skipped_.size(),
              seconds, out_.c_str());
  for (const auto& s : skipped_) std::printf("skipped %s\n", s.c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace

// Unknown arguments are ignored; a flag given last with no value leaves its path empty, which
// leads to the usage message.
int main(int argc, char** argv) {
  fs::path agent, loopback, icons, out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--agent")
      agent = next();
    else if (a == "--loopback")
      loopback = next();
    else if (a == "--icons")
      icons = next();
    else if (a == "--out")
      out = next();
  }
  // Checked before the arguments, so a session without a display skips with 77 even when the
  // arguments are wrong.
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::printf("skipped: needs an X display and a session bus (run inside scripts/session --x11)\n");
    return 77;
  }
  if (agent.empty() || loopback.empty() || icons.empty() || out.empty()) {
    std::fprintf(stderr, "usage: %s --agent EXE --loopback EXE --icons DIR --out DIR\n", argv[0]);
    return 2;
  }
  // SIGPIPE is ignored, so writing to a closed pipe fails with an error instead of ending the run.
  signal(SIGPIPE, SIG_IGN);
  // Termination, interrupt and hangup all run end_children, so the agent, the bus launcher and the
  // loopback do not outlive the run.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) signal(sig, end_children);
  return Journey(agent, loopback, icons, out).run();
}
