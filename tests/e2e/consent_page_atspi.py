"""What scripts/demo uses to find the agent's windows, photograph them and work the consent page
through its accessibility tree (WebKitGTK exposes the DOM over AT-SPI). The end-to-end runs of the
same page are journey_e2e (atspi.cpp). Needs xdotool and ImageMagick; app_of needs python3-pyatspi.
"""
import subprocess
import time

CONSENT_TITLE = "Thông báo Quản lý Phần mềm"
CHECKBOX = "Tôi đã đọc và đồng ý tham gia chương trình"
ACCEPT = "Đồng ý và tiếp tục"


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
