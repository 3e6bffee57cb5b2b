#include "shell/gtk/guarded.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using korvane::shell::gtk::guarded;

int calls = 0;
gboolean throws_in_handler(gpointer) {
  ++calls;
  throw std::runtime_error("handler failed");
}
void throws_in_void_handler(int*, gpointer) {
  throw 42;
}
gboolean keeps_its_result(gpointer) {
  return TRUE;
}

// A callback given to GLib through guarded<> never lets an exception into GLib's frames.
TEST(Guarded, CallbacksGiveTheDefaultResultInsteadOfThrowing) {
  EXPECT_EQ(guarded<&throws_in_handler>(nullptr), FALSE);
  EXPECT_EQ(calls, 1);
  EXPECT_NO_THROW(guarded<&throws_in_void_handler>(nullptr, nullptr));
  EXPECT_EQ(guarded<&keeps_its_result>(nullptr), TRUE);

  // Through a real GLib source.
  calls = 0;
  GMainContext* ctx = g_main_context_new();
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, guarded<&throws_in_handler>, nullptr, nullptr);
  g_source_attach(source, ctx);
  g_source_unref(source);
  EXPECT_TRUE(g_main_context_iteration(ctx, FALSE));
  EXPECT_EQ(calls, 1);
  g_main_context_unref(ctx);
}

}  // namespace
