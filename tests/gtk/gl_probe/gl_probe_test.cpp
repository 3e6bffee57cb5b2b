/*
 * Checks DeferredGlProbe against the GDK_VISUALS property on the X root window, which holds a pair
 * of integers. read_cache and write_cache get and set that pair, and an empty Cache stands for no
 * property. The fixture saves the property before each test and puts it back afterwards, so the
 * desktop's own value survives the run. Each test seeds a state, builds a probe, and checks the
 * property while the probe lives, after finish(), and after it is destroyed.
 */
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include "shell/gtk/gl_probe.hpp"

namespace korvane::shell::gtk {
namespace {

using Cache = std::optional<std::pair<long, long>>;

Cache read_cache(Display* dpy) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  Cache out;
  const Atom atom = XInternAtom(dpy, "GDK_VISUALS", False);
  // Only a property of type XA_INTEGER, format 32, holding exactly 2 items counts; an absent
  // property or any other shape yields an empty Cache.
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), atom, 0, 2, False, XA_INTEGER, &type, &format, &items, &after,
                         &data) == Success &&
      type == XA_INTEGER && format == 32 && items == 2 && data) {
    // Xlib hands back format-32 data as an array of long, so reading long here matches both the
    // writer and the server reply.
    const long* v = reinterpret_cast<const long*>(data);
    out = std::make_pair(v[0], v[1]);
  }
  // The reply buffer is freed even when the checks above rejected it.
  if (data) XFree(data);
  return out;
}

void write_cache(Display* dpy, const Cache& cache) {
  const Atom atom = XInternAtom(dpy, "GDK_VISUALS", False);
  if (cache) {
    long v[2] = {cache->first, cache->second};
    XChangeProperty(dpy, DefaultRootWindow(dpy), atom, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(v), 2);
  } else {
    // An empty Cache deletes the property, so TearDown also restores a display that had none.
    XDeleteProperty(dpy, DefaultRootWindow(dpy), atom);
  }
  // Syncing makes the change reach the server before the probe or the next read_cache looks at it.
  XSync(dpy, False);
}

class GlProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty WAYLAND_DISPLAY does not count as Wayland.
    if (!std::getenv("DISPLAY") || (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY")))
      GTEST_SKIP() << "needs an X display";
    dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    saved = read_cache(dpy);
  }
  void TearDown() override {
    if (!dpy) return;
    write_cache(dpy, saved);
    XCloseDisplay(dpy);
  }
  Display* dpy = nullptr;
  Cache saved;
};

TEST_F(GlProbeTest, StandsInForAMissingCacheWithTheDefaultVisualAndRemovesItAfterwards) {
  write_cache(dpy, std::nullopt);
  {
    DeferredGlProbe probe;
    auto during = read_cache(dpy);
    ASSERT_TRUE(during);
    // While the probe lives, the first value is the default visual's id.
    EXPECT_EQ(during->first, static_cast<long>(XVisualIDFromVisual(DefaultVisual(dpy, DefaultScreen(dpy)))));
    probe.finish();
    EXPECT_FALSE(read_cache(dpy));
  }
  EXPECT_FALSE(read_cache(dpy));
}

TEST_F(GlProbeTest, LeavesARealCacheAlone) {
  write_cache(dpy, std::make_pair(951L, 1264L));
  {
    DeferredGlProbe probe;
    EXPECT_EQ(read_cache(dpy), Cache(std::make_pair(951L, 1264L)));
  }
  EXPECT_EQ(read_cache(dpy), Cache(std::make_pair(951L, 1264L)));
}

TEST_F(GlProbeTest, ACacheWrittenByAnotherClientMeanwhileStays) {
  write_cache(dpy, std::nullopt);
  DeferredGlProbe probe;
  write_cache(dpy, std::make_pair(7L, 8L));  // a probing client finished meanwhile
  probe.finish();
  EXPECT_EQ(read_cache(dpy), Cache(std::make_pair(7L, 8L)));
}

}  // namespace
}  // namespace korvane::shell::gtk
