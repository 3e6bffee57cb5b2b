/*
 * Exercises the bridge between pages and the host: the Responder that answers each call, the typed
 * argument readers on an Invocation, dispatch of program commands through the invoke hook, grant
 * checks for facility commands named "plugin:<name>|<op>", the window, app, os, event and shell
 * facilities, and events kept for pages that do not listen yet. Calls go through Harness::call,
 * which gives back the answers the page received, so an empty list means the answer was dropped.
 * Refusals are compared with the bridge_error helpers, which build the exact strings a page sees.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "shell/facility.hpp"
#include "shell/fixture.hpp"
#include "support/wait.hpp"
#include "testing/headless_backend.hpp"

namespace korvane::shell {
namespace {

using testing::Harness;
using ::testing::HasSubstr;
using testing::window_config;
using Json = nlohmann::json;

// Shape of an answer that refuses a call: not ok, with the message as a JSON string.
InvokeAnswer reject(const std::string& message) {
  return InvokeAnswer{false, Json(message)};
}

// ---- Responder -------------------------------------------------------------------------------

struct Sent {
  // Every answer a Responder sent, in order, so tests can count them.
  std::vector<std::pair<bool, Json>> answers;
  // The command name defaults to "cmd"; a responder dropped unanswered names it in its rejection.
  Responder responder(const std::string& command = "cmd") {
    return Responder(command, [this](bool ok, Json v) { answers.emplace_back(ok, std::move(v)); });
  }
};

// After the first answer every later resolve, reject or respond returns false and sends nothing,
// and destroying an answered responder sends nothing either.
TEST(Responder, AnswersExactlyOnceWhateverIsCalledAfterwards) {
  Sent sent;
  {
    auto r = sent.responder();
    EXPECT_TRUE(r.resolve(Json{{"a", 1}}));
    EXPECT_TRUE(r.answered());
    EXPECT_FALSE(r.reject("late"));
    EXPECT_FALSE(r.resolve(2));
    EXPECT_FALSE(r.respond(util::Status{}));
  }  // destroyed answered: nothing more
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_TRUE(sent.answers[0].first);
  EXPECT_EQ(sent.answers[0].second, (Json{{"a", 1}}));
}

// A responder destroyed without answering sends exactly one rejection whose message names its
// command.
TEST(Responder, DroppedUnansweredRejectsOnceNamingTheCommand) {
  Sent sent;
  { auto r = sent.responder("get_last_scan"); }
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_FALSE(sent.answers[0].first);
  EXPECT_THAT(sent.answers[0].second.get<std::string>(), HasSubstr("get_last_scan"));
}

// Moving transfers the single pending answer: the moved-from responder reports answered and
// refuses to send, so only the moved-to one reaches the sink.
TEST(Responder, MovingCarriesTheOneAnswer) {
  Sent sent;
  {
    auto r = sent.responder();
    Responder moved(std::move(r));
    EXPECT_TRUE(r.answered());   // NOLINT(bugprone-use-after-move): the moved-from one is spent
    EXPECT_FALSE(r.resolve(1));  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.resolve(2));
  }
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_EQ(sent.answers[0].second, Json(2));
}

// Assigning over an unanswered responder at once rejects its call into the first sink; the
// assigned one then answers into the second.
TEST(Responder, AssigningOverAnUnansweredOneRejectsThatCall) {
  Sent first, second;
  auto r = first.responder("one");
  r = second.responder("two");
  ASSERT_EQ(first.answers.size(), 1u);
  EXPECT_FALSE(first.answers[0].first);
  EXPECT_TRUE(r.resolve(nullptr));
  EXPECT_EQ(second.answers.size(), 1u);
}

// respond with a failed result sends only the outermost context, so the inner "write /x.tmp" never
// reaches the page.
TEST(Responder, FailedResultGivesOnlyTheOutermostMessage) {
  Sent sent;
  auto r = sent.responder();
  r.respond(util::Result<Json>(util::fail(util::Error("write /x.tmp").context("serialize"))));
  ASSERT_EQ(sent.answers.size(), 1u);
  EXPECT_EQ(sent.answers[0].second, Json("serialize"));
}

// ---- Argument readers ------------------------------------------------------------------------

struct ArgCase {
  std::string name;
  InvokeBody body;
  std::string type;  // "string", "bool", "i64", "u64", "f64", "json"
  bool required;
  bool ok;
  // Substrings the outermost error must each contain when ok is false.
  std::vector<std::string> message_parts;
};

// Picks the typed reader for type, always under the key "key", and discards the value so only
// success or the error remains. The i64, u64 and f64 readers are used only when required; an
// optional read of any type but string or bool falls through to the JSON reader.
util::Status read_as(const Invocation& inv, const std::string& type, bool required) {
  auto drop = [](auto r) -> util::Status {
    if (!r) return util::fail(r.error());
    return {};
  };
  if (required) {
    if (type == "string") return drop(arg<std::string>(inv, "key"));
    if (type == "bool") return drop(arg<bool>(inv, "key"));
    if (type == "i64") return drop(arg<int64_t>(inv, "key"));
    if (type == "u64") return drop(arg<uint64_t>(inv, "key"));
    if (type == "f64") return drop(arg<double>(inv, "key"));
    return drop(arg<Json>(inv, "key"));
  }
  if (type == "string") return drop(optional_arg<std::string>(inv, "key"));
  if (type == "bool") return drop(optional_arg<bool>(inv, "key"));
  return drop(optional_arg<Json>(inv, "key"));
}

// Errors name the key and the command and describe the wrong value by its JSON type and the
// expected one; for optional readers a missing key, a null value or no arguments at all are
// accepted, but raw bytes are not.
TEST(Arguments, TypedReadersAcceptOnlyTheirJsonTypeAndNameKeyAndCommand) {
  const std::vector<ArgCase> cases = {
      {"string ok", Json{{"key", "x"}, {"extra", 1}}, "string", true, true, {}},
      {"bool ok", Json{{"key", false}}, "bool", true, true, {}},
      {"bool given as string",
       Json{{"key", "false"}},
       "bool",
       true,
       false,
       {"\"key\"", "\"cmd\"", "invalid type: string \"false\", expected a boolean"}},
      {"bool given as 0", Json{{"key", 0}}, "bool", true, false, {"invalid type: integer 0, expected a boolean"}},
      {"bool given as null", Json{{"key", nullptr}}, "bool", true, false, {"invalid type: null, expected a boolean"}},
      {"key missing", Json::object(), "bool", true, false, {"\"cmd\"", "missing required key \"key\""}},
      {"no arguments at all", Json(nullptr), "string", true, false, {"missing required key \"key\""}},
      {"raw bytes", std::vector<uint8_t>{1, 2, 3}, "string", true, false, {"\"key\"", "\"cmd\"", "raw bytes"}},
      {"arguments not an object", Json::array({1}), "string", true, false, {"\"key\"", "not a JSON object"}},
      {"string given as integer",
       Json{{"key", 5}},
       "string",
       true,
       false,
       {"invalid type: integer 5, expected a string"}},
      {"i64 ok negative", Json{{"key", -5}}, "i64", true, true, {}},
      {"i64 rejects float", Json{{"key", 1.5}}, "i64", true, false, {"floating point 1.5"}},
      {"i64 rejects too large", Json{{"key", UINT64_MAX}}, "i64", true, false, {"integer 18446744073709551615"}},
      {"u64 rejects negative", Json{{"key", -1}}, "u64", true, false, {"integer -1"}},
      {"f64 takes an integer", Json{{"key", 3}}, "f64", true, true, {}},
      {"json takes an object", Json{{"key", {{"a", 1}}}}, "json", true, true, {}},
      {"json rejects null", Json{{"key", nullptr}}, "json", true, false, {"null"}},
      {"optional missing", Json::object(), "string", false, true, {}},
      {"optional null", Json{{"key", nullptr}}, "string", false, true, {}},
      {"optional without arguments", Json(nullptr), "bool", false, true, {}},
      {"optional wrong type", Json{{"key", true}}, "string", false, false, {"invalid type: boolean true"}},
      {"optional from raw bytes", std::vector<uint8_t>{}, "string", false, false, {"raw bytes"}},
  };
  App app = headless_app({});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds its own Invocation for "cmd" from window "main" at the backend's own
    // origin, with a default Responder.
    Invocation inv{"cmd", c.body, "main", HeadlessBackend::kOrigin, Responder(), app};
    auto r = read_as(inv, c.type, c.required);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      for (const auto& part : c.message_parts) EXPECT_THAT(r.error().outermost(), HasSubstr(part));
    }
  }
}

// Non-ASCII strings and integers of both signs come back as given.
TEST(Arguments, ValuesComeThroughUnchanged) {
  App app = headless_app({});
  Invocation inv{"cmd", Json{{"s", "ä"}, {"i", -7}, {"u", 9}, {"b", true}}, "main", "", Responder(), app};
  EXPECT_EQ(*arg<std::string>(inv, "s"), "ä");
  EXPECT_EQ(*arg<int64_t>(inv, "i"), -7);
  EXPECT_EQ(*arg<uint64_t>(inv, "u"), 9u);
  EXPECT_EQ(*arg<bool>(inv, "b"), true);
  // optional_arg yields an optional inside the result, hence the double dereference.
  EXPECT_EQ(**optional_arg<std::string>(inv, "s"), "ä");
}

struct Shared {
  int value = 0;
};

// require_state names the missing state by the given name and quotes the command; once the state
// is managed it hands back that very object.
TEST(Arguments, MissingStateNamesItAndTheCommand) {
  App app = headless_app({});
  Invocation inv{"get_org_config", Json::object(), "main", "", Responder(), app};
  auto missing = require_state<Shared>(inv, "shared");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().outermost(), HasSubstr("\"shared\""));
  EXPECT_THAT(missing.error().outermost(), HasSubstr("\"get_org_config\""));
  app.manage(std::make_shared<Shared>(Shared{4}));
  auto present = require_state<Shared>(inv, "shared");
  ASSERT_TRUE(present);
  EXPECT_EQ((*present)->value, 4);
}

// ---- Dispatch of program commands ------------------------------------------------------------

struct ProgramFixture : ::testing::Test {
  std::vector<std::string> seen;
  // The invoke hook logs command, window label and origin, answers the commands it knows and
  // returns false for any other name, which the bridge turns into a not-found rejection.
  Harness h{[this] {
    AppOptions o;
    o.invoke = [this](Invocation& inv) {
      seen.push_back(inv.command + "@" + inv.window_label + "@" + inv.origin);
      // The comma operator answers first and then returns true, meaning the command was handled.
      if (inv.command == "get_org_config") return inv.responder.resolve(Json{{"name", "Org"}}), true;
      if (inv.command == "set_flag") {
        auto enabled = arg<bool>(inv, "enabled");
        if (!enabled) return inv.responder.respond(util::Result<Json>(util::fail(enabled.error()))), true;
        return inv.responder.resolve(nullptr), true;
      }
      // Handled but never answered: the responder is dropped and the page receives the dropped
      // rejection.
      if (inv.command == "forgets_to_answer") return true;
      // Only the first of the two answers reaches the page.
      if (inv.command == "answers_twice") {
        inv.responder.resolve(1);
        inv.responder.resolve(2);
        return true;
      }
      return false;
    };
    return o;
  }()};
  // Two windows, the second built with false, so tests can call from either label.
  void SetUp() override {
    ASSERT_TRUE(h.a().build_window(window_config("main")));
    ASSERT_TRUE(h.a().build_window(window_config("consent", false)));
  }
};

// Matching is exact: a case change, a trailing space, a prefix and the empty name all miss, and
// each refusal quotes the name.
TEST_F(ProgramFixture, NamesNotKnownToTheProgramAreRejectedAsNotFound) {
  for (std::string name : {"GET_ORG_CONFIG", "get_org_config ", "get_org", "nope", ""}) {
    SCOPED_TRACE(name);
    auto answers = h.call(name, Json::object());
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], reject(bridge_error::not_found(name)));
    EXPECT_THAT(answers[0].value.get<std::string>(), HasSubstr("\"" + name + "\""));
  }
}

// Program commands need no grant from either window, arguments the hook does not read are ignored,
// and the origin handed to the hook is the backend's own.
TEST_F(ProgramFixture, ProgramCommandsRunFromEitherWindowWithoutGrants) {
  for (std::string label : {"main", "consent"}) {
    auto answers = h.call("get_org_config", Json{{"unused", 1}}, label);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (InvokeAnswer{true, Json{{"name", "Org"}}}));
  }
  EXPECT_EQ(seen.back(), std::string("get_org_config@consent@") + HeadlessBackend::kOrigin);
}

// A page from another origin is refused with not_allowed before the invoke hook runs, so seen
// stays empty.
TEST_F(ProgramFixture, ForeignPagesReachNoProgramCommand) {
  auto answers = h.call("get_org_config", Json::object(), "main", "https://elsewhere.example");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], reject(bridge_error::not_allowed("get_org_config")));
  EXPECT_TRUE(seen.empty());
}

// A failed argument read passed to respond reaches the page as a single string carrying the
// reader's message.
TEST_F(ProgramFixture, ArgumentErrorReachesThePageAsOneString) {
  auto answers = h.call("set_flag", Json{{"enabled", "false"}});
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_THAT(answers[0].value.get<std::string>(), HasSubstr("invalid type: string \"false\", expected a boolean"));
  EXPECT_EQ(h.call("set_flag", Json{{"enabled", true}}), (std::vector<InvokeAnswer>{InvokeAnswer{true, nullptr}}));
}

// The forgotten answer becomes the dropped rejection and the second answer is ignored, so each
// call still yields one answer.
TEST_F(ProgramFixture, EveryCallGetsExactlyOneAnswer) {
  auto forgot = h.call("forgets_to_answer", Json::object());
  ASSERT_EQ(forgot.size(), 1u);
  EXPECT_EQ(forgot[0], reject(bridge_error::dropped("forgets_to_answer")));
  auto twice = h.call("answers_twice", Json::object());
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_EQ(twice[0], (InvokeAnswer{true, Json(1)}));
}

TEST_F(ProgramFixture, AnswerForAClosedWindowIsDropped) {
  // A page in a window that is gone cannot be answered; the call must not crash or leak.
  auto answers = h.call("get_org_config", Json::object(), "gone");
  EXPECT_TRUE(answers.empty());
}

// ---- Grants ----------------------------------------------------------------------------------

std::vector<Grant> small_grants() {
  // Each grant names a facility, the labels it covers and whether only the app's own origin may
  // use it; os:platform admits any origin, but only for main.
  return {
      {"window:close", {"main", "consent"}, true},
      {"window:title", {"main", "consent"}, true},
      {"event:listen", {"main"}, true},
      {"event:listen", {"consent"}, true},  // granted twice: adds nothing
      {"os:platform", {"main"}, false},
      {"tray:set_icon", {"main"}, true},
  };
}

// facility_grant_name turns "plugin:<a>|<b>" into "<a>:<b>"; a missing prefix, an empty part, a
// second bar or a capitalised prefix gives no grant name.
TEST(Grants, FacilityNamesMapToGrantNames) {
  EXPECT_EQ(facility_grant_name("plugin:window|close"), "window:close");
  EXPECT_EQ(facility_grant_name("plugin:event|emit_to"), "event:emit_to");
  for (std::string bad : {"get_org_config", "window:close", "plugin:window", "plugin:|close", "plugin:window|",
                          "plugin:window|close|x", "Plugin:window|close"}) {
    EXPECT_EQ(facility_grant_name(bad), std::nullopt) << bad;
  }
}

// Access needs a grant whose name and label match exactly and, unless that grant admits any
// origin, a call from the app's own origin; an empty grant list allows nothing.
TEST(Grants, CheckNeedsTheCommandTheWindowAndTheOwnOrigin) {
  struct Case {
    std::string grant;
    std::string label;
    bool own_origin;
    bool allowed;
  };
  const auto grants = small_grants();
  const std::vector<Case> cases = {
      {"window:close", "main", true, true},      {"window:close", "consent", true, true},
      {"window:close", "settings", true, false},  // a label no grant names
      {"window:close", "Main", true, false},      // labels match exactly
      {"window:close", "main", false, false},     // a foreign page is granted nothing
      {"window:minimize", "main", true, false},   // not in the list
      {"Window:close", "main", true, false},     {"event:listen", "consent", true, true},
      {"os:platform", "main", false, true},  // a grant that admits any origin
      {"os:platform", "consent", true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(facility_allowed(grants, c.grant, c.label, c.own_origin), c.allowed)
        << c.grant << " " << c.label << " " << c.own_origin;
  }
  EXPECT_FALSE(facility_allowed({}, "window:close", "main", true));
}

struct FacilityFixture : ::testing::Test {
  // Grants the listed window, event and other facilities to both windows for the own origin only,
  // and the invoke hook handles no program command, so every call here goes to the facilities.
  Harness h{[] {
    AppOptions o;
    o.context.product_name = "Korvane";
    o.context.version = "0.1.5";
    o.context.identifier = "vn.korvane.agent";
    for (std::string op : {"close", "hide", "show", "set_focus", "title", "inner_size", "is_visible", "is_focused",
                           "is_resizable", "is_closable", "get_all_windows", "internal_toggle_maximize"}) {
      o.context.grants.push_back({"window:" + op, {"main", "consent"}, true});
    }
    for (std::string op : {"listen", "unlisten", "emit", "emit_to"}) {
      o.context.grants.push_back({"event:" + op, {"main", "consent"}, true});
    }
    for (std::string g : {"os:platform", "os:version", "app:name", "app:version", "app:identifier", "shell:open",
                          "tray:set_icon", "notification:notify"}) {
      o.context.grants.push_back({g, {"main", "consent"}, true});
    }
    o.invoke = [](Invocation&) { return false; };
    return o;
  }()};
  void SetUp() override {
    ASSERT_TRUE(h.a().build_window(window_config("main")));
    ASSERT_TRUE(h.a().build_window(window_config("consent", false)));
  }
  // Expects exactly one successful answer and returns its value, or null when the count is wrong.
  Json ok(const std::string& command, Json args = Json::object(), const std::string& label = "main") {
    auto answers = h.call(command, std::move(args), label);
    EXPECT_EQ(answers.size(), 1u) << command;
    if (answers.size() != 1) return nullptr;
    EXPECT_TRUE(answers[0].ok) << command << ": " << answers[0].value.dump();
    return answers[0].value;
  }
  // Expects exactly one refusal and returns its message, or the dumped JSON when the value is not
  // a string.
  std::string error(const std::string& command, Json args = Json::object(), const std::string& label = "main",
                    const std::string& origin = HeadlessBackend::kOrigin) {
    auto answers = h.call(command, std::move(args), label, origin);
    EXPECT_EQ(answers.size(), 1u) << command;
    if (answers.size() != 1) return {};
    EXPECT_FALSE(answers[0].ok) << command;
    return answers[0].value.is_string() ? answers[0].value.get<std::string>() : answers[0].value.dump();
  }
};

// A foreign origin, an op never granted, an unknown facility, a malformed name and a label no
// grant covers are all refused with not_allowed naming the full command, and the window is left as
// it was.
TEST_F(FacilityFixture, RefusalNamesTheCommandAndRunsNothing) {
  EXPECT_EQ(error("plugin:window|close", Json::object(), "main", "https://evil.example"),
            bridge_error::not_allowed("plugin:window|close"));
  EXPECT_TRUE(h.backend->window("main"));
  EXPECT_EQ(error("plugin:window|minimize"), bridge_error::not_allowed("plugin:window|minimize"));
  EXPECT_EQ(error("plugin:window|set_size", Json{{"width", 10}}), bridge_error::not_allowed("plugin:window|set_size"));
  EXPECT_EQ(error("plugin:os|hostname"), bridge_error::not_allowed("plugin:os|hostname"));
  EXPECT_EQ(error("plugin:window|close|x"), bridge_error::not_allowed("plugin:window|close|x"));
  // A window whose label no grant names.
  ASSERT_TRUE(h.a().build_window(window_config("other")));
  EXPECT_EQ(error("plugin:window|hide", Json::object(), "other"), bridge_error::not_allowed("plugin:window|hide"));
  EXPECT_TRUE(h.backend->window("other")->visible);
}

// These are granted in the fixture yet refused with not_supported, a message distinct from
// not_allowed.
TEST_F(FacilityFixture, GrantedButUnimplementedFacilitiesSaySo) {
  for (std::string c :
       {"plugin:tray|set_icon", "plugin:notification|notify", "plugin:window|internal_toggle_maximize"}) {
    EXPECT_EQ(error(c), bridge_error::not_supported(c));
  }
  EXPECT_THAT(bridge_error::not_supported("plugin:tray|set_icon"), HasSubstr("not supported by this host"));
}

// Without a "label" argument each command acts on the calling window; a label redirects it, and an
// unknown or non-string label is an error naming it. get_all_windows lists labels here in
// alphabetical rather than build order.
TEST_F(FacilityFixture, WindowCommandsActOnTheCallingWindow) {
  EXPECT_EQ(ok("plugin:window|title"), Json("title of main"));
  EXPECT_EQ(ok("plugin:window|inner_size"), (Json{{"width", 480}, {"height", 600}}));
  EXPECT_EQ(ok("plugin:window|is_resizable"), Json(false));
  EXPECT_EQ(ok("plugin:window|is_closable", Json::object(), "consent"), Json(false));
  EXPECT_EQ(ok("plugin:window|hide"), Json(nullptr));
  EXPECT_FALSE(h.backend->window("main")->visible);
  EXPECT_EQ(ok("plugin:window|is_visible"), Json(false));
  EXPECT_EQ(ok("plugin:window|show"), Json(nullptr));
  EXPECT_EQ(ok("plugin:window|set_focus"), Json(nullptr));
  EXPECT_EQ(ok("plugin:window|is_focused"), Json(true));
  EXPECT_EQ(ok("plugin:window|is_focused", Json::object(), "consent"), Json(false));
  EXPECT_EQ(ok("plugin:window|get_all_windows"), Json::array({"consent", "main"}));
  EXPECT_EQ(ok("plugin:window|title", Json{{"label", "consent"}}), Json("title of consent"));
  EXPECT_THAT(error("plugin:window|title", Json{{"label", "nowhere"}}), HasSubstr("nowhere"));
  EXPECT_THAT(error("plugin:window|title", Json{{"label", 3}}), HasSubstr("\"label\""));
  // The closing page's own answer goes nowhere: its window is gone.
  EXPECT_TRUE(h.call("plugin:window|close", Json::object(), "consent").empty());
  EXPECT_FALSE(h.a().get_window("consent"));
}

// The app queries return the context's product name, version and identifier; os platform reports
// "linux", and the os version is only checked to be a non-empty string.
TEST_F(FacilityFixture, IdentityAndOperatingSystemQueries) {
  EXPECT_EQ(ok("plugin:app|name"), Json("Korvane"));
  EXPECT_EQ(ok("plugin:app|version"), Json("0.1.5"));
  EXPECT_EQ(ok("plugin:app|identifier"), Json("vn.korvane.agent"));
  EXPECT_EQ(ok("plugin:os|platform"), Json("linux"));
  auto version = ok("plugin:os|version");
  ASSERT_TRUE(version.is_string());
  EXPECT_FALSE(version.get<std::string>().empty());
}

// listen returns a distinct unsigned listener id per subscription; a listener whose target names
// another window hears that window's events but is delivered in its own page.
TEST_F(FacilityFixture, EventsReachTheListenersOfTheirTarget) {
  auto main_id = ok("plugin:event|listen", Json{{"event", "navigate"}, {"handler", 7}});
  auto consent_id = ok("plugin:event|listen", Json{{"event", "navigate"}, {"handler", 8}}, "consent");
  // A page listening for another window's events.
  auto watcher =
      ok("plugin:event|listen",
         Json{{"event", "navigate"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 9}}, "consent");
  ok("plugin:event|listen", Json{{"event", "other"}, {"handler", 10}});
  ASSERT_TRUE(main_id.is_number_unsigned());
  EXPECT_NE(main_id, consent_id);

  // This reaches handler 7 in main and the watcher 9 in consent, but not 8, which listens for
  // consent's own events, nor 10, which listens for another name.
  ASSERT_TRUE(h.a().emit_to("main", "navigate", "help"));
  auto events = h.backend->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].label, "main");
  EXPECT_EQ(events[0].event.handler, 7u);
  EXPECT_EQ(events[0].event.listener_id, main_id.get<uint64_t>());
  EXPECT_EQ(events[0].event.payload, Json("help"));
  EXPECT_EQ(events[1].label, "consent");
  EXPECT_EQ(events[1].event.handler, 9u);
  EXPECT_EQ(events[1].event.listener_id, watcher.get<uint64_t>());

  // Broadcast from a page: every listener of the name.
  ok("plugin:event|emit", Json{{"event", "navigate"}, {"payload", {{"x", 1}}}}, "consent");
  // The broadcast reaches handlers 7, 8 and 9, taking the count from 2 to 5.
  EXPECT_EQ(h.backend->events().size(), 5u);

  // Unlisten removes only the caller's own subscription.
  ok("plugin:event|unlisten", Json{{"event", "navigate"}, {"eventId", main_id}}, "consent");
  // The unlisten from consent with main's id changed nothing; this one from main removes handler
  // 7, so the emit_to below reaches only handler 9, with a null payload since none was given, for
  // six events in all.
  ok("plugin:event|unlisten", Json{{"event", "navigate"}, {"eventId", main_id}});
  ok("plugin:event|emit_to", Json{{"target", "main"}, {"event", "navigate"}});
  events = h.backend->events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events.back().event.handler, 9u);
  EXPECT_EQ(events.back().event.payload, Json(nullptr));

  // A window's subscriptions end with it.
  ASSERT_TRUE(h.a().close_window("consent"));
  ASSERT_TRUE(h.a().emit("navigate", 1));
  // Still six: handlers 8 and 9 ended with consent and 7 was removed, so no listener of "navigate"
  // remains.
  EXPECT_EQ(h.backend->events().size(), 6u);
}

// Each malformed listen or emit_to is refused with a message naming the offending key, an empty
// event name included, and no event is delivered.
TEST_F(FacilityFixture, EventCommandArgumentErrors) {
  EXPECT_THAT(error("plugin:event|listen", Json{{"handler", 1}}), HasSubstr("missing required key \"event\""));
  EXPECT_THAT(error("plugin:event|listen", Json{{"event", ""}, {"handler", 1}}), HasSubstr("\"event\""));
  EXPECT_THAT(error("plugin:event|listen", Json{{"event", "navigate"}}), HasSubstr("\"handler\""));
  EXPECT_THAT(error("plugin:event|listen", Json{{"event", "navigate"}, {"handler", 1}, {"target", 5}}),
              HasSubstr("\"target\""));
  EXPECT_THAT(error("plugin:event|emit_to", Json{{"event", "navigate"}}), HasSubstr("\"target\""));
  EXPECT_TRUE(h.backend->events().empty());
}

// Only lowercase mailto, tel, http and https pass, each needing at least two characters after its
// prefix; a mailto address must start with a letter, digit or underscore, and a tel number with a
// plus is refused.
TEST(ShellScope, AddressesAPageMayOpen) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"mailto:it@example.vn", true},
      {"mailto:_it@example.vn", true},
      {"mailto:ñandu@example.vn", true},      // a letter of any script
      {"mailto:٣x@example.vn", true},         // a digit of any script
      {"mailto:.it@example.vn", false},       // first character after the scheme is no word character
      {"mailto:\xE2\x80\x8Bit@x.vn", false},  // zero-width space
      {"mailto:a", false},                    // needs one more character
      {"mailto:ab", true},
      {"tel:0123456", true},
      {"tel:+84123", false},
      {"https://example.vn/path", true},
      {"http://xy", true},
      {"http://x", false},
      {"https://", false},
      {"HTTPS://example.vn", false},
      {"MAILTO:it@example.vn", false},
      {" https://example.vn", false},
      {"ftp://example.vn", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a\nb", false},
      {"mailto:a\rb", true},  // only a line feed ends the match
      {"mailto:a\xC2\x85"
       "b",
       true},
      {"mailto:a\xE2\x80\xA8"
       "b",
       true},
      {"mailto:a\fb", true},
      {"mailto:ab\ncd", true},  // the rest only needs one character before a line feed
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(shell_scope_allows(url), allowed) << url;
}

// Addresses outside the scope and any "with" argument are refused with a message naming the
// command, a missing path names the key, and only the allowed address reaches the backend.
TEST_F(FacilityFixture, ShellOpenChecksTheScopeAndNamesNoProgram) {
  EXPECT_EQ(ok("plugin:shell|open", Json{{"path", "mailto:it@example.vn"}}), Json(nullptr));
  EXPECT_THAT(error("plugin:shell|open", Json{{"path", "file:///etc/passwd"}}), HasSubstr("plugin:shell|open"));
  EXPECT_THAT(error("plugin:shell|open", Json{{"path", "https://example.vn"}, {"with", "firefox"}}),
              HasSubstr("plugin:shell|open"));
  EXPECT_THAT(error("plugin:shell|open", Json::object()), HasSubstr("\"path\""));
  EXPECT_EQ(h.backend->opened_urls(), std::vector<std::string>{"mailto:it@example.vn"});
}

// attach is removed before the address reaches the backend, while subject and body keep their
// order.
TEST_F(FacilityFixture, ShellOpenHandsOnlyTheKnownMailFields) {
  EXPECT_EQ(ok("plugin:shell|open", Json{{"path", "mailto:it@example.vn?subject=S&attach=/home/u/.ssh/id_rsa&body=B"}}),
            Json(nullptr));
  EXPECT_EQ(h.backend->opened_urls(), std::vector<std::string>{"mailto:it@example.vn?subject=S&body=B"});
}

// App::open_url from the host skips the scope check that the page facility applies.
TEST_F(FacilityFixture, NativeOpenHasNoScope) {
  ASSERT_TRUE(h.a().open_url("mailto:.it@example.vn"));
  EXPECT_EQ(h.backend->opened_urls(), std::vector<std::string>{"mailto:.it@example.vn"});
}

// An event sent to a page that does not listen yet (still loading) reaches it once it listens.
TEST(KeptEvents, AnEventForAPageNotListeningYetArrivesWhenItListens) {
  // BackgroundApp runs the app so deliveries arrive asynchronously, which is why results are
  // awaited with wait_until.
  AppOptions o;
  o.context.grants.push_back({"event:listen", {"main", "consent"}, true});
  o.invoke = [](Invocation&) { return false; };
  BackgroundApp bg(std::move(o));
  const App& app = bg.app();
  auto& backend = bg.backend();
  ASSERT_TRUE(app.build_window(window_config("main")));
  ASSERT_TRUE(app.build_window(window_config("consent", false)));
  // Sends a listen request from a page, reusing the handler number as the request's last field so
  // answers_for(handler) finds its answer.
  auto listen = [&](const std::string& label, const std::string& event, uint64_t handler, Json target = nullptr) {
    Json args{{"event", event}, {"handler", handler}};
    if (!target.is_null()) args["target"] = std::move(target);
    backend.invoke(InvokeRequest{"plugin:event|listen", std::move(args), label, HeadlessBackend::kOrigin, handler});
  };
  // Deliveries to one handler, in the order the backend recorded them.
  auto events_for = [&](uint64_t handler) {
    std::vector<PageEvent> out;
    for (const auto& e : backend.events())
      if (e.event.handler == handler) out.push_back(e.event);
    return out;
  };

  // Nothing listens yet, so emit_to_or_keep keeps the event; the later one replaces it, so only
  // "help" arrives later, and a label with no window keeps nothing.
  ASSERT_TRUE(app.emit_to_or_keep("main", "navigate", "status"));
  ASSERT_TRUE(app.emit_to_or_keep("main", "navigate", "help"));     // replaces the kept one
  ASSERT_TRUE(app.emit_to_or_keep("nowhere", "navigate", "help"));  // no window: nothing kept
  EXPECT_TRUE(backend.events().empty());

  // A listener for another event or in another window does not take it.
  listen("main", "other", 1);
  listen("consent", "navigate", 2);
  listen("main", "navigate", 3);
  // Only handler 3 matches both window and name, so it alone receives the kept event, once.
  ASSERT_TRUE(korvane::testing::wait_until([&] { return !events_for(3).empty(); }));
  auto got = events_for(3);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload, Json("help"));
  EXPECT_TRUE(events_for(1).empty());
  EXPECT_TRUE(events_for(2).empty());
  // The listen call itself was answered once.
  ASSERT_EQ(backend.answers_for(3).size(), 1u);

  // Delivered once: a second listener gets nothing kept; a heard event is not kept at all.
  listen("main", "navigate", 4);
  // With listeners present the event is delivered at once to both main listeners and not kept, so
  // handler 4 sees only "software" and handler 3 now has two deliveries.
  ASSERT_TRUE(app.emit_to_or_keep("main", "navigate", "software"));
  ASSERT_TRUE(korvane::testing::wait_until([&] { return !events_for(4).empty(); }));
  EXPECT_EQ(events_for(4).size(), 1u);
  EXPECT_EQ(events_for(4)[0].payload, Json("software"));
  EXPECT_EQ(events_for(3).size(), 2u);

  // A window's end drops what was kept for it.
  ASSERT_TRUE(app.emit_to_or_keep("consent", "later", 1));
  // Closing consent discards its kept "later" event, so the rebuilt window's listener for that
  // name gets nothing.
  ASSERT_TRUE(app.close_window("consent"));
  ASSERT_TRUE(app.build_window(window_config("consent", false)));
  listen("consent", "later", 5);
  ASSERT_FALSE(backend.answers_for(5).empty());
  listen("consent", "sentinel", 6);  // handled after any posted delivery for 5
  ASSERT_TRUE(app.emit_to("consent", "sentinel", 0));
  ASSERT_TRUE(korvane::testing::wait_until([&] { return !events_for(6).empty(); }));
  // The sentinel arrived after any posted delivery for handler 5 would have, so its absence shows
  // nothing was kept.
  EXPECT_TRUE(events_for(5).empty());
}

}  // namespace
}  // namespace korvane::shell
