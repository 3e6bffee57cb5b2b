#!/usr/bin/python3
"""The consent page inside the real agent, driven as a person would through the page's
accessibility tree (WebKitGTK exposes the DOM over AT-SPI): the consent window shows the notice,
the tick box enables the accept button, accepting closes the window, writes consent.json with the
page's language and shows the main window.

    scripts/session --x11 tests/e2e/consent_page_atspi.py --agent build/debug/bin/korvane-agent --out DIR

Needs python3-pyatspi and at-spi2-core. Exit codes: 0 passed, 1 a check failed, 77 skipped (no
display, no session bus or no AT-SPI).
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CONSENT_TITLE = "Thông báo Quản lý Phần mềm"
CHECKBOX = "Tôi đã đọc và đồng ý tham gia chương trình"
ACCEPT = "Đồng ý và tiếp tục"
HEADING = "Thông báo về Chương trình Quản lý Tài sản Phần mềm"

failures = 0


def check(ok, what, detail=""):
    global failures
    print(("ok   " if ok else "FAIL ") + what + (f": {detail}" if detail else ""), flush=True)
    if not ok:
        failures += 1
    return ok


def wait_until(seconds, probe):
    end = time.monotonic() + seconds
    while True:
        try:
            value = probe()
        except Exception:  # the tree changes under our feet while the page renders
            value = None
        if value:
            return value
        if time.monotonic() > end:
            return None
        time.sleep(0.1)


def windows_of(pid):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True)
    names = {}
    for wid in out.stdout.split():
        name = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True, text=True).stdout.strip()
        names[wid] = name
    return names


def window_named(pid, title):
    for wid, name in windows_of(pid).items():
        if name == title:
            return wid
    return None


def screenshot(window, path, seconds=20):
    """Waits until the window shows more than its background: the accessibility tree is there
    before the page is painted."""

    def painted():
        subprocess.run(["import", "-window", window, path], check=False, capture_output=True)
        out = subprocess.run(["identify", "-format", "%k", path], capture_output=True, text=True)
        return out.returncode == 0 and out.stdout.strip().isdigit() and int(out.stdout) >= 64

    return wait_until(seconds, painted) is not None


def find(node, pred, depth=0):
    if node is None or depth > 60:
        return None
    try:
        if pred(node):
            return node
        for i in range(node.childCount):
            hit = find(node.getChildAtIndex(i), pred, depth + 1)
            if hit is not None:
                return hit
    except Exception:
        return None
    return None


def app_of(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def named(role):
    return lambda name: (lambda n: n.getRoleName() == role and n.name == name)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--agent", required=True)
    ap.add_argument("--out", required=True)
    opt = ap.parse_args()
    if not os.environ.get("DISPLAY") or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("no display or session bus: skipped")
        return 77
    launcher = "/usr/libexec/at-spi-bus-launcher"
    try:
        import pyatspi  # noqa: F401 (after the session is known to exist)
    except ImportError:
        print("python3-pyatspi is missing: skipped")
        return 77
    if not os.path.exists(launcher):
        print("at-spi2-core is missing: skipped")
        return 77
    os.makedirs(opt.out, exist_ok=True)

    root = tempfile.mkdtemp(prefix="korvane-consent-atspi.")
    env = dict(os.environ)
    for v in ("http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "KV_ENROLMENT_KEY", "NO_AT_BRIDGE"):
        env.pop(v, None)
    env.update(
        HOME=f"{root}/home",
        XDG_DATA_HOME=f"{root}/data",
        XDG_CONFIG_HOME=f"{root}/config",
        XDG_CACHE_HOME=f"{root}/cache",
        # Nothing listens there: the agent's requests after the accept end on the loopback.
        KORVANE_BACKEND="http://127.0.0.1:1",
        KORVANE_LOG="info",
    )
    os.makedirs(env["HOME"], exist_ok=True)
    data_dir = os.path.join(env["XDG_DATA_HOME"], "vn.korvane.agent")

    bus = subprocess.Popen([launcher, "--launch-immediately"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    log = open(os.path.join(root, "agent.out"), "w")
    agent = subprocess.Popen([opt.agent], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        consent = wait_until(30, lambda: window_named(agent.pid, CONSENT_TITLE))
        if not check(consent is not None, "the agent opens the consent window", str(windows_of(agent.pid))):
            return 1
        app = wait_until(20, lambda: app_of(pyatspi, agent.pid))
        if not check(app is not None, "the agent is on the accessibility bus"):
            return 1
        heading = wait_until(20, lambda: find(app, lambda n: n.getRoleName() == "heading" and n.name == HEADING))
        check(heading is not None, "the consent page shows its notice in Vietnamese")
        shot = os.path.join(opt.out, "agent-consent-page.png")
        check(screenshot(consent, shot), "the consent window shows the page", shot)

        box = wait_until(10, lambda: find(app, named("check box")(CHECKBOX)))
        accept = wait_until(10, lambda: find(app, named("push button")(ACCEPT)))
        if not check(box is not None and accept is not None, "the tick box and the accept button are found"):
            return 1
        enabled = lambda: accept.getState().contains(pyatspi.STATE_ENABLED)  # noqa: E731
        check(not enabled(), "accept is disabled before the box is ticked")
        box.queryAction().doAction(0)
        check(wait_until(5, enabled) is not None, "ticking the box enables accept")
        accept.queryAction().doAction(0)

        path = os.path.join(data_dir, "consent.json")
        record = wait_until(15, lambda: json.load(open(path)) if os.path.exists(path) else None)
        check(record is not None and record.get("consented") is True and record.get("locale") == "vi",
              "accepting writes consent.json with the page's language", json.dumps(record))
        check(wait_until(15, lambda: window_named(agent.pid, CONSENT_TITLE) is None) is not None,
              "accepting closes the consent window")
        main = wait_until(15, lambda: window_named(agent.pid, "Korvane"))
        check(main is not None, "and shows the main window", str(windows_of(agent.pid)))
        if main:
            screenshot(main, os.path.join(opt.out, "agent-main-after-accept.png"))
        check(agent.poll() is None, "the agent keeps running")
    finally:
        if agent.poll() is None:
            agent.send_signal(signal.SIGTERM)
            try:
                agent.wait(10)
            except subprocess.TimeoutExpired:
                agent.kill()
                agent.wait()
        bus.terminate()
        bus.wait()
        log.close()
        if failures:
            print(open(os.path.join(root, "agent.out")).read())
        shutil.rmtree(root, ignore_errors=True)
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
