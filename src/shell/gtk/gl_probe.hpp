#pragma once
// GDK 3 on X11 probes GLX while it opens the display, to choose visuals that suit GL, unless an
// earlier client of the display left its findings in the root window's "GDK_VISUALS" property.
// The probe loads the GL driver (on a software display Mesa's swrast with LLVM, some 60 MB) into
// a process that may never show a window. This stands in for the cache while GTK opens the
// display, with the visuals GDK picks when it does not probe, and removes the stand-in again, so
// other clients still probe for themselves. GL itself is left enabled: it is set up on first use,
// when a web view is shown.
#include <memory>

namespace korvane::shell::gtk {

class DeferredGlProbe {
 public:
  // Call right before gtk_init; does nothing unless the display is X11 without the cache.
  DeferredGlProbe();
  // Call right after gtk_init (the destructor does it too).
  void finish();
  ~DeferredGlProbe();
  DeferredGlProbe(const DeferredGlProbe&) = delete;
  DeferredGlProbe& operator=(const DeferredGlProbe&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvane::shell::gtk
