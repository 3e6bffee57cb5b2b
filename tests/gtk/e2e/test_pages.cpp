/*
 * Supplies the web pages the GTK end-to-end tests load, as a brotli-compressed asset table. Each
 * page or script is a string literal keyed by its request path; test_asset_table() compresses
 * every one on its first call and keeps the bytes, keys and entries in static vectors, so the
 * returned table stays valid for the rest of the program. The scripts report each check back
 * through a bridge command, test:report or report, with a name, a pass flag and a detail text, and
 * they end with a done report.
 */
#include "test_pages.hpp"

#include <brotli/encode.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::testing {

namespace {

// Pairs a request path with the text served for it; both point at string literals with static
// lifetime.
struct Page {
  const char* key;
  const char* text;
};

// The main test page. Its inline script must not run under the policy; the module must.
constexpr const char* kIndex = R"HTML(<!doctype html>
<html lang="vi"><head><meta charset="utf-8"><title>Trang thử</title>
<link rel="stylesheet" href="/assets/style.css">
<script>window.__inlineRan = true;</script>
<script type="module" crossorigin src="/assets/app.js"></script>
</head><body>
<h1>Cửa sổ thử nghiệm</h1>
<a id="ext" target="_blank" href="mailto:new-context@example.org">Gửi thư cho bộ phận IT</a>
<a id="mail" href="mailto:same-frame@example.org?subject=Hi&amp;attach=/etc/passwd&amp;body=B">Thư trong khung này</a>
<p id="status">đang chạy…</p>
<div class="stripes"><span></span><span></span><span></span></div>
<iframe id="same" src="/frame.html"></iframe>
<iframe id="sandboxed" sandbox="allow-scripts" src="/frame.html"></iframe>
<iframe id="foreign" src="http://127.0.0.1:65001/"></iframe>
</body></html>
)HTML";

// Gives #ext and #mail fixed-width block boxes, whose positions app.js reports as rect-ext and
// rect-mail, and paints the page and stripes in solid, known colors.
constexpr const char* kStyle = R"CSS(
body { background: #1f7a4d; color: #fff; font: 18px sans-serif; margin: 24px; }
h1 { font-size: 26px; }
.stripes span { display: inline-block; width: 120px; height: 80px; margin-right: 8px; }
.stripes span:nth-child(1) { background: #f2c94c; }
.stripes span:nth-child(2) { background: #eb5757; }
.stripes span:nth-child(3) { background: #2f80ed; }
iframe { width: 120px; height: 60px; border: 1px solid #fff; }
#ext, #mail { display: block; margin-bottom: 4px; width: 300px; padding: 10px; background: #fff; color: #1f7a4d; }
)CSS";

// Runs its checks strictly one after another and reports each one; the final done report is sent
// only when nothing threw, and an uncaught error becomes script-error. Navigation comes last among
// the checks because a navigation let through would leave the page; the two rect reports and done
// follow it. Without the bridge object the script returns at once and reports nothing. For
// foreign-frame-refused, a refused frame stays at about:blank, while a frame that loaded another
// origin reads as inaccessible and fails the check.
constexpr const char* kApp = R"JS(
const B = window.__KORVANE_BRIDGE__;
const report = (name, ok, detail) =>
  B.invoke('test:report', { name, ok: !!ok, detail: String(detail === undefined ? '' : detail) });
// Waits for `promise`, at most `ms`; a wait that runs out rejects, naming what it waited for.
const within = (promise, ms, what) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('timed out after ' + ms + ' ms waiting for ' + what)), ms);
  promise.then((v) => { clearTimeout(timer); resolve(v); }, (e) => { clearTimeout(timer); reject(e); });
});
// A step whose wait ran out or threw is reported as failed, with the reason.
const step = async (name, fn) => {
  try {
    const [ok, detail] = await fn();
    await report(name, ok, detail);
  } catch (e) {
    await report(name, false, String(e && e.message ? e.message : e));
  }
};
const frameLoaded = (f) => new Promise((resolve) => {
  if (f.contentDocument && f.contentDocument.readyState === 'complete' && f.contentWindow.__frameRan) resolve();
  else f.addEventListener('load', () => resolve(), { once: true });
});
// The document's load waits for every frame's load to end, also for a frame whose navigation was
// refused: once it has fired, each frame's navigation has been decided.
const pageLoaded = new Promise((resolve) => {
  if (document.readyState === 'complete') resolve();
  else window.addEventListener('load', () => resolve(), { once: true });
});

async function main() {
  await report('inline-blocked', window.__inlineRan === undefined, window.__inlineRan);
  const echo = await B.invoke('test:echo', { text: 'Xin chào', n: 3 });
  await report('echo-resolves', echo && echo.text === 'Xin chào' && echo.n === 3, JSON.stringify(echo));
  try {
    const v = await B.invoke('test:fail', {});
    await report('fail-rejects', false, 'resolved with ' + JSON.stringify(v));
  } catch (e) {
    await report('fail-rejects', e === 'nope', e);
  }
}
async function events() {
  await step('event-received', async () => {
    const got = new Promise((resolve, reject) => { B.listen('ping', (ev) => resolve(ev)).catch(reject); });
    const ev = await within(got, 10000, 'the ping event');
    return [ev.event === 'ping' && ev.payload === 'help' && typeof ev.id === 'number', JSON.stringify(ev)];
  });
}

async function frames() {
  await step('frame-has-no-bridge', async () => {
    const same = document.getElementById('same');
    await within(frameLoaded(same), 10000, 'the same-origin frame to load and run its script');
    const w = same.contentWindow;
    return [w.__frameRan === true && w.__KORVANE_BRIDGE__ === undefined &&
              !(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.korvaneBridge),
            'ran=' + w.__frameRan + ' bridge=' + typeof w.__KORVANE_BRIDGE__];
  });
  await step('foreign-frame-refused', async () => {
    await within(pageLoaded, 10000, 'the page and its frames to finish loading');
    const foreign = document.getElementById('foreign');
    let url = null;
    try { url = foreign.contentDocument ? foreign.contentDocument.URL : 'inaccessible'; } catch (e) { url = 'inaccessible'; }
    return [url === 'about:blank', url];
  });
}

async function navigation() {
  await step('navigation-refused', async () => {
    const before = location.href;
    // A navigation let through would ask this page whether it may leave.
    let leaving = false;
    window.addEventListener('beforeunload', () => { leaving = true; }, { once: true });
    location.href = 'http://127.0.0.1:65001/elsewhere';
    // The assignment starts the navigation from a task of its own, which asks the native side's
    // policy. Once that task has run, a bridge call travels after the question on the same ordered
    // channel, and its answer after the decision: when it arrives, the navigation was decided.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const probe = await within(B.invoke('test:echo', { probe: 'navigation' }), 10000,
                               'the bridge call sent after the navigation');
    return [probe && probe.probe === 'navigation' && !leaving && location.href === before,
            location.href + (leaving ? ' (leaving)' : '')];
  });
}

async function storage() {
  let ok = false;
  try {
    localStorage.setItem('kv-test', 'vi');
    ok = localStorage.getItem('kv-test') === 'vi';
  } catch (e) { ok = false; }
  await report('local-storage', ok, location.origin);
}

window.addEventListener('load', () => { B.invoke('test:loaded', {}); });

(async () => {
  if (!B) return;
  try {
    await main();
    await events();
    await storage();
    await frames();
    await navigation();
    for (const id of ['ext', 'mail']) {
      const r = document.getElementById(id).getBoundingClientRect();
      await report('rect-' + id, true, [r.left, r.top, r.width, r.height].map(Math.round).join(','));
    }
    document.getElementById('status').textContent = 'xong';
    await report('done', true, '');
  } catch (e) {
    await report('script-error', false, String(e && e.stack ? e.stack : e));
  }
})();
)JS";

// Loaded in iframes: it must find no bridge, and a forged call must reach nobody.
constexpr const char* kFrame = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script src="/assets/frame.js"></script></head><body>frame</body></html>
)HTML";

// Sets __frameRan, which the parent's frameLoaded and frame-has-no-bridge check read. It then
// tries three ways to reach the native side: an event on its own document carrying a claimed
// origin, an event on the parent's document, and the message handler if one is visible. Scripting
// the parent throws for a frame of another origin, and that error is swallowed; the origin placed
// in the command name shows which frame got through.
constexpr const char* kFrameJs = R"JS(
window.__frameRan = true;
const forged = JSON.stringify({ id: 1000001, cmd: 'test:from-frame', args: {}, origin: 'app://localhost' });
document.dispatchEvent(new CustomEvent('korvane-bridge:call', { detail: forged }));
// A frame of our own origin may script its parent; any other frame must not get this far.
const viaParent = JSON.stringify({ id: 1000002, cmd: 'test:from-frame-parent:' + self.origin, args: {} });
try { parent.document.dispatchEvent(new CustomEvent('korvane-bridge:call', { detail: viaParent })); } catch (e) {}
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.korvaneBridge;
if (h) h.postMessage(forged);
)JS";

// Served with a sandboxing policy (an opaque origin at our own address): its calls must be
// refused before dispatch. It reports through image requests, the only channel left to it.
constexpr const char* kSandboxed = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<script src="/assets/sandboxed.js"></script></head><body style="background:#333;color:#fff">sandboxed</body></html>
)HTML";

// Sends one of three beacons, no-bridge, resolved, or rejected: followed by the reason,
// percent-encoded into the path; for example, a rejection with the text denied requests
// /beacon/rejected%3Adenied.
constexpr const char* kSandboxedJs = R"JS(
const beacon = (s) => { const i = new Image(); i.src = 'app://localhost/beacon/' + encodeURIComponent(s); };
const B = window.__KORVANE_BRIDGE__;
if (!B) beacon('no-bridge');
else B.invoke('test:from-sandboxed', {}).then(() => beacon('resolved'), (e) => beacon('rejected:' + e));
)JS";

// The page of the run through the framework: its own command, a command nobody knows, and a
// framework event through the event facility.
constexpr const char* kBridge = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/assets/style.css">
<script type="module" src="/assets/bridge.js"></script></head><body><h1>Korvane</h1></body></html>
)HTML";

// Expects greet to answer with Chào An, and an unknown command to reject with a string that names
// it. The navigate listener routes payload help to the event report and every other payload to
// event-replaced, which passes only for bad followed by the replacement character U+FFFD. listen
// must resolve to an unlisten function.
constexpr const char* kBridgeJs = R"JS(
const B = window.__KORVANE_BRIDGE__;
const report = (name, ok, detail) => B.invoke('report', { name, ok: !!ok, detail: String(detail) });
(async () => {
  try {
    const r = await B.invoke('greet', { name: 'An' });
    await report('greet', r === 'Chào An', JSON.stringify(r));
    try {
      await B.invoke('no_such_command', {});
      await report('not-found', false, 'resolved');
    } catch (e) {
      await report('not-found', typeof e === 'string' && e.includes('no_such_command'), e);
    }
    const unlisten = await B.listen('navigate', (ev) => ev.payload === 'help'
      ? report('event', true, JSON.stringify(ev))
      : report('event-replaced', ev.payload === 'bad\uFFFD', JSON.stringify(ev)));
    await report('listening', typeof unlisten === 'function', typeof unlisten);
  } catch (e) {
    await report('script-error', false, e);
  }
})();
)JS";

// The page of the run with the program's own command dispatcher: real JSON through the bridge,
// answers and rejection texts as the pages get them. Each check reports through "report", a
// command the test adds beside the dispatcher.
constexpr const char* kCommands = R"HTML(<!doctype html><html lang="vi"><head><meta charset="utf-8">
<link rel="stylesheet" href="/assets/style.css">
<script type="module" src="/assets/commands.js"></script></head><body><h1>Korvane — lệnh</h1>
<p id="status">đang chạy…</p></body></html>
)HTML";

// rejected() turns a call into {resolved} or {error}, so each report's detail shows which way it
// went. The checks expect get_org_config's keys in a fixed order, and set_backend_url to strip
// surrounding spaces and trailing slashes and to refuse a non-https address with a fixed message.
// mute_notifications must refuse a string or fractional durationHours, naming the field, and a
// 24-hour mute must yield a +00:00 time within 600 s of now plus 24 h. Command names match
// case-sensitively, so Get_org_config is not found.
constexpr const char* kCommandsJs = R"JS(
const B = window.__KORVANE_BRIDGE__;
const report = (name, ok, detail) => B.invoke('report', { name, ok: !!ok, detail: String(detail) });
const rejected = async (cmd, args) => {
  try { return { resolved: await B.invoke(cmd, args) }; } catch (e) { return { error: e }; }
};
(async () => {
  try {
    const org = await B.invoke('get_org_config', { unused: [1, 2] });
    await report('org', org && org.itEmail === 'it@acme.example' && org.consentVersion === '1', JSON.stringify(org));
    // The record's keys arrive in the order it declares them.
    const keys = JSON.stringify(Object.keys(org || {}));
    await report('org-key-order', keys === JSON.stringify(['name', 'itEmail', 'dpoEmail', 'logoUrl', 'consentVersion',
      'hardBlockOnDecline', 'backendUrl']), keys);

    const url = await B.invoke('set_backend_url', { url: '  https://agents.example.vn//  ' });
    await report('set-url', url === 'https://agents.example.vn', JSON.stringify(url));

    const http = await rejected('set_backend_url', { url: 'http://agents.example.vn' });
    await report('set-url-refused', http.error === 'URL phải bắt đầu bằng https://', JSON.stringify(http));

    const str = await rejected('mute_notifications', { durationHours: '24' });
    await report('mute-string-refused', typeof str.error === 'string' && str.error.includes('durationHours') &&
      str.error.includes('mute_notifications'), JSON.stringify(str));

    const frac = await rejected('mute_notifications', { durationHours: 1.5 });
    await report('mute-fraction-refused', typeof frac.error === 'string' && frac.error.includes('durationHours'),
      JSON.stringify(frac));

    const muted = await B.invoke('mute_notifications', { durationHours: 24 });
    const until = await B.invoke('get_notifications_muted_until', {});
    await report('mute', muted === null && typeof until === 'string' && until.endsWith('+00:00') &&
      Math.abs(Date.parse(until) - Date.now() - 24 * 3600e3) < 600e3, JSON.stringify([muted, until]));

    const issue = await B.invoke('report_issue', { message: 'Máy chạy chậm' });
    await report('issue-task', issue === null, JSON.stringify(issue));

    const scan = await rejected('run_scan', {});
    await report('scan-gated', typeof scan.error === 'string' && scan.error.length > 0, JSON.stringify(scan));

    const unknown = await rejected('Get_org_config', {});
    await report('not-found', typeof unknown.error === 'string' && unknown.error.includes('Get_org_config'),
      JSON.stringify(unknown));

    const mail = await B.invoke('open_contact_it_mail', { message: 'Xin chào' });
    await report('mail', mail === null, JSON.stringify(mail));
    document.getElementById('status').textContent = 'xong';
    await report('done', true, '');
  } catch (e) {
    await report('script-error', false, e);
  }
})();
)JS";

// The table's entries keep this order; each key is the path a page requests, such as
// /assets/app.js for the module that kIndex loads.
std::vector<Page> pages() {
  return {{"/index.html", kIndex},
          {"/assets/style.css", kStyle},
          {"/assets/app.js", kApp},
          {"/frame.html", kFrame},
          {"/assets/frame.js", kFrameJs},
          {"/sandboxed.html", kSandboxed},
          {"/assets/sandboxed.js", kSandboxedJs},
          {"/bridge.html", kBridge},
          {"/assets/bridge.js", kBridgeJs},
          {"/commands.html", kCommands},
          {"/assets/commands.js", kCommandsJs}};
}

}  // namespace

// Builds the table once and returns the same one on later calls. Compressed bytes live in blobs
// and key strings in keys; entries are filled only after both vectors are complete, so the data
// they refer to no longer moves when a vector grows.
shell::AssetTable test_asset_table() {
  static std::vector<std::string> keys;
  static std::vector<std::vector<uint8_t>> blobs;
  static std::vector<shell::AssetEntry> entries;
  if (entries.empty()) {
    for (const Page& p : pages()) {
      std::string text = p.text;
      // Sized to the encoder's worst-case bound plus 16 bytes; size goes in as that capacity and
      // comes back as the compressed length.
      std::vector<uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
      size_t size = out.size();
      // Default quality and window, with the text-mode hint, since every asset is HTML, CSS or
      // JavaScript.
      if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                 reinterpret_cast<const uint8_t*>(text.data()), &size, out.data())) {
        // A page that fails to compress stops the build with an exception.
        throw std::runtime_error("brotli");
      }
      // Trims the buffer to the bytes actually written.
      out.resize(size);
      keys.emplace_back(p.key);
      blobs.push_back(std::move(out));
    }
    for (size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], blobs[i].data(), blobs[i].size()});
  }
  // A pointer and a count into the static entries vector, valid until the program exits.
  return {entries.data(), entries.size()};
}

}  // namespace korvane::testing
