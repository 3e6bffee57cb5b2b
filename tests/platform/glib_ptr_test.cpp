#include "platform/glib_ptr.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvane::platform;

guint refs(gpointer object) {
  return G_OBJECT(object)->ref_count;
}

// A second reference that the test alone holds keeps the object alive to be counted.
struct Counted {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  ~Counted() { g_object_unref(object); }
};

TEST(RefPtr, EachOwnerHoldsOneReference) {
  Counted c;
  {
    auto a = GObjectPtr<GObject>::ref(c.object);
    EXPECT_EQ(refs(c.object), 2u);
    {
      GObjectPtr<GObject> b = a;  // a copy takes its own
      EXPECT_EQ(refs(c.object), 3u);
      GObjectPtr<GObject> moved = std::move(b);  // a move takes none
      EXPECT_EQ(refs(c.object), 3u);
      EXPECT_FALSE(b);
      moved = a;  // assigning over an owner drops the reference it held
      EXPECT_EQ(refs(c.object), 3u);
    }
    EXPECT_EQ(refs(c.object), 2u);
    a = GObjectPtr<GObject>();
    EXPECT_EQ(refs(c.object), 1u);
  }
  EXPECT_EQ(refs(c.object), 1u);
}

TEST(RefPtr, AdoptTakesOverAndReleaseHandsBack) {
  Counted c;
  g_object_ref(c.object);
  {
    auto a = adopt_object(c.object);
    EXPECT_EQ(a.get(), c.object);
    EXPECT_EQ(refs(c.object), 2u);
  }
  EXPECT_EQ(refs(c.object), 1u);
  auto b = GObjectPtr<GObject>::ref(c.object);
  GObject* handed = b.release();
  EXPECT_FALSE(b);
  EXPECT_EQ(refs(c.object), 2u);
  g_object_unref(handed);
  auto none = GObjectPtr<GObject>::ref(nullptr);
  EXPECT_FALSE(none);
}

TEST(FromGError, TakesTheMessage) {
  GError* e = g_error_new(g_quark_from_static_string("test"), 1, "%s", "The name was not provided");
  auto error = from_gerror(e);
  EXPECT_EQ(error.chain(), "The name was not provided");
  EXPECT_EQ(from_gerror(nullptr).chain(), "unknown error");
}

}  // namespace
