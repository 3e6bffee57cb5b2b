#include "shell/gtk/gl_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <cstring>

namespace korvane::shell::gtk {

namespace {

constexpr char kCacheProperty[] = "GDK_VISUALS";

// GDK's reading of the cache: two 32-bit integers, the system visual and the RGBA visual.
bool read_cache(Display* dpy, Atom atom, long out[2]) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // The property is read only if it holds exactly two 32-bit integers. Any other type, format or
  // count counts as no cache.
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 2, False, XA_INTEGER, &type, &format, &items, &after,
                         &data) == Success &&
      type == XA_INTEGER && format == 32 && items == 2 && data) {
    // Xlib returns format-32 data as an array of C longs, even where long is 64 bits, so these are
    // read as longs.
    const long* values = reinterpret_cast<const long*>(data);
    out[0] = values[0];
    out[1] = values[1];
    found = true;
  }
  if (data) XFree(data);
  return found;
}

// GDK goes to X11 when it is asked to, or when no Wayland display is named.
bool gdk_will_use_x11() {
  const char* backend = std::getenv("GDK_BACKEND");
  // This is a prefix test. "x11,wayland" chooses X11, while "wayland" or "wayland,x11" does not.
  if (backend && *backend) return std::strncmp(backend, "x11", 3) == 0;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(wayland && *wayland);
}

}  // namespace

struct DeferredGlProbe::State {
  Display* dpy = nullptr;
  Atom atom = None;
  long written[2] = {0, 0};
};

DeferredGlProbe::DeferredGlProbe() {
  if (!gdk_will_use_x11()) return;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  const Atom atom = XInternAtom(dpy, kCacheProperty, False);
  long cached[2];
  if (read_cache(dpy, atom, cached)) {
    XCloseDisplay(dpy);
    return;
  }
  const int screen = DefaultScreen(dpy);
  const long system = static_cast<long>(XVisualIDFromVisual(DefaultVisual(dpy, screen)));
  XVisualInfo rgba{};
  // With no 32-bit TrueColor visual, the system visual is written in both slots.
  const long alpha = XMatchVisualInfo(dpy, screen, 32, TrueColor, &rgba) ? static_cast<long>(rgba.visualid) : system;
  state_ = std::make_unique<State>();
  state_->dpy = dpy;
  state_->atom = atom;
  state_->written[0] = system;
  state_->written[1] = alpha;
  XChangeProperty(dpy, DefaultRootWindow(dpy), atom, XA_INTEGER, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(state_->written), 2);
  // Syncing puts the property on the server before gtk_init opens its own connection and looks for
  // it.
  XSync(dpy, False);
}

void DeferredGlProbe::finish() {
  if (!state_) return;
  long now[2];
  // Only our own stand-in goes; a cache another client wrote meanwhile stays.
  if (read_cache(state_->dpy, state_->atom, now) && now[0] == state_->written[0] && now[1] == state_->written[1])
    XDeleteProperty(state_->dpy, DefaultRootWindow(state_->dpy), state_->atom);
  XSync(state_->dpy, False);
  XCloseDisplay(state_->dpy);
  // With State gone, a second call from the destructor returns at once.
  state_.reset();
}

DeferredGlProbe::~DeferredGlProbe() {
  finish();
}

}  // namespace korvane::shell::gtk
