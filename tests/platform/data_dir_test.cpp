/*
 * Checks how the per-application data directory is chosen from XDG_DATA_HOME and HOME, and that a
 * home directory is still found when HOME is unset.
 */
#include "platform/data_dir.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace korvane::platform {
namespace {

TEST(DataDir, XdgDataHomeThenHome) {
  testing::ScopedEnv home("HOME", "/home/an");
  {
    testing::ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(app_data_dir("vn.korvane.agent").value(), "/srv/data/vn.korvane.agent");
  }
  // An unset, empty or relative XDG_DATA_HOME is ignored, so each of these falls back to HOME plus
  // .local/share.
  for (const char* xdg_value : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    testing::ScopedEnv xdg("XDG_DATA_HOME", xdg_value);
    EXPECT_EQ(app_data_dir("vn.korvane.agent").value(), "/home/an/.local/share/vn.korvane.agent");
  }
}

TEST(DataDir, HomeFromUserDatabaseWhenUnset) {
  testing::ScopedEnv home("HOME", nullptr);
  auto h = home_dir();
  ASSERT_TRUE(h) << h.error().chain();
  EXPECT_FALSE(h->empty());
}

}  // namespace
}  // namespace korvane::platform
