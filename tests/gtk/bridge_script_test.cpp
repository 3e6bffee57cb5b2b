#include "shell/gtk/bridge_script.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <string>

namespace {

using namespace korvane::shell::gtk;

// A DOM stand-in just large enough for both bridge scripts: one document that dispatches
// CustomEvents synchronously, shared by two contexts as the page and the isolated world share it.
constexpr const char* kDom = R"JS(
var listeners = {};
var document = {
  addEventListener(type, fn) { (listeners[type] = listeners[type] || []).push(fn); },
  dispatchEvent(e) { (listeners[e.type] || []).forEach((fn) => fn(e)); return true; },
};
class CustomEvent { constructor(type, init) { this.type = type; this.detail = init ? init.detail : undefined; } }
var window = globalThis;
var self = globalThis;
)JS";

class BridgeScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx = jsc_context_new(); }
  void TearDown() override { g_object_unref(ctx); }
  std::string eval(const std::string& code) {
    JSCValue* v = jsc_context_evaluate(ctx, code.c_str(), gssize(code.size()));
    if (JSCException* e = jsc_context_get_exception(ctx)) {
      std::string msg = std::string("exception: ") + jsc_exception_get_message(e);
      jsc_context_clear_exception(ctx);
      g_object_unref(v);
      return msg;
    }
    char* s = jsc_value_to_string(v);
    std::string out = s ? s : "";
    g_free(s);
    g_object_unref(v);
    return out;
  }
  JSCContext* ctx = nullptr;
};

TEST_F(BridgeScriptTest, BothScriptsParse) {
  for (const std::string& script : {page_world_script(), isolated_world_script()}) {
    JSCException* e = nullptr;
    auto r = jsc_context_check_syntax(ctx, script.c_str(), gssize(script.size()), JSC_CHECK_SYNTAX_MODE_SCRIPT, nullptr,
                                      1, &e);
    EXPECT_EQ(r, JSC_CHECK_SYNTAX_RESULT_SUCCESS) << (e ? jsc_exception_get_message(e) : "");
    if (e) g_object_unref(e);
  }
}

// The whole page-side protocol, with the native handler played by a script: answers resolve
// and reject the right promises, and a pushed event reaches the listener's handler.
TEST_F(BridgeScriptTest, InvokeAndListenRoundTrip) {
  eval(kDom);
  eval(R"JS(
    var posted = [];
    window.webkit = { messageHandlers: { korvaneBridge: { postMessage(text) {
      const m = JSON.parse(text);
      posted.push(m);
      if (m.cmd === 'plugin:event|listen') return Promise.resolve(JSON.stringify({ ok: true, value: 41 }));
      if (m.cmd === 'fail') return Promise.resolve(JSON.stringify({ ok: false, value: 'nope' }));
      return Promise.resolve(JSON.stringify({ ok: true, value: m.args }));
    } } } };
    self.origin = 'app://localhost';
  )JS");
  EXPECT_EQ(eval(isolated_world_script()), "undefined");
  // The page must not see the handler: the real page world has no window.webkit at all.
  eval("delete window.webkit;");
  EXPECT_EQ(eval(page_world_script()), "undefined");
  eval(R"JS(
    var out = {};
    const B = window.__KORVANE_BRIDGE__;
    B.invoke('echo', { text: 'Xin chào "x" </script>' }).then((v) => { out.echo = v.text; });
    B.invoke('fail').then(() => { out.fail = 'resolved'; }, (e) => { out.fail = e; });
    B.listen('navigate', (ev) => { out.event = ev.event + ':' + ev.payload + ':' + ev.id; })
      .then((unlisten) => { out.listening = typeof unlisten; });
  )JS");
  // Let the promise jobs run.
  for (int i = 0; i < 5; ++i) eval("0");
  EXPECT_EQ(eval("out.echo"), "Xin chào \"x\" </script>");
  EXPECT_EQ(eval("out.fail"), "nope");
  EXPECT_EQ(eval("out.listening"), "function");
  EXPECT_EQ(eval("posted.every((m) => m.origin === 'app://localhost')"), "true");
  EXPECT_EQ(eval("posted[2].cmd + ' ' + posted[2].args.event + ' ' + typeof posted[2].args.handler"),
            "plugin:event|listen navigate number");

  std::string handler = eval("String(posted[2].args.handler)");
  std::string message = R"({"event":"navigate","id":41,"handler":)" + handler + R"(,"payload":"help"})";
  eval(deliver_event_script(message));
  EXPECT_EQ(eval("out.event"), "navigate:help:41");
  // An event for a handler nobody registered is ignored.
  eval(deliver_event_script(R"({"event":"navigate","id":1,"handler":999,"payload":"x"})"));
  EXPECT_EQ(eval("out.event"), "navigate:help:41");
  // The global cannot be replaced by the page.
  eval("try { window.__KORVANE_BRIDGE__ = null; } catch (e) {}");
  EXPECT_EQ(eval("typeof window.__KORVANE_BRIDGE__.invoke"), "function");
}

TEST_F(BridgeScriptTest, EventTextIsAPlainAsciiLiteral) {
  std::string script = deliver_event_script("{\"payload\":\"\xe2\x80\xa8 ' \\\" </script>\"}");
  for (char c : script) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  eval(kDom);
  eval("var got; window.__korvaneDeliver = (d) => { got = d; };");
  eval(script);
  EXPECT_EQ(eval("JSON.parse(got).payload"), "\xe2\x80\xa8 ' \" </script>");
}

}  // namespace
