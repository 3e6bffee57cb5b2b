#include "shell/gtk/origin.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvane::shell::gtk;

TEST(Origin, DevServerRetryBacksOffToFourSeconds) {
  // The delay doubles from 250 ms per try and stops at 4000: 2 gives 500, 3 gives 1000, 4 gives
  // 2000, and 5 reaches the cap. Try 0 matches try 1, and a huge count still gives the cap.
  const std::pair<int, int> cases[] = {{0, 250},  {1, 250},  {2, 500},   {3, 1000},      {4, 2000},
                                       {5, 4000}, {6, 4000}, {40, 4000}, {1 << 30, 4000}};
  for (const auto& [tries, ms] : cases) EXPECT_EQ(dev_server_retry_ms(tries), ms) << tries;
}

TEST(Origin, AppAddresses) {
  if (!dev_server_origin().empty()) GTEST_SKIP() << "a development build's pages come from its development server";
  EXPECT_EQ(app_origin(), "app://localhost");
  EXPECT_EQ(app_url("/index.html"), "app://localhost/index.html");
  // A path without a leading slash still gets one between origin and path.
  EXPECT_EQ(app_url("consent.html"), "app://localhost/consent.html");
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost", true},
      {"APP://LocalHost/x", true},
      {"app://localhost/a?b=c#d", true},
      {"app://localhost:8080/index.html", false},  // another port is another origin
      {"app://evil/index.html", false},
      {"app://localhost.evil/index.html", false},
      {"app://user@localhost/index.html", false},
      {"http://localhost/index.html", false},
      {"https://127.0.0.1/", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"file:///etc/passwd", false},
      {"", false},
      {"not a uri", false},
  };
  // A match needs the scheme and host exactly, compared without case, with no port or user part.
  // The host must be localhost itself, not a name that starts with it.
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri), c.ours) << c.uri;
  EXPECT_TRUE(is_app_origin("app://localhost"));
  EXPECT_FALSE(is_app_origin("null"));
  // is_app_origin wants the bare origin string, so a trailing slash fails.
  EXPECT_FALSE(is_app_origin("app://localhost/"));
  EXPECT_FALSE(is_app_origin(""));
}

TEST(Origin, AddressesOfAnOriginWithAPort) {
  struct Case {
    const char* uri;
    bool ours;
  } cases[] = {
      {"http://127.0.0.1:1420/consent.html", true},
      {"http://127.0.0.1:1420", true},
      {"http://127.0.0.1:1420/@vite/client?t=1", true},
      {"HTTP://127.0.0.1:1420/", true},
      {"http://127.0.0.1/consent.html", false},  // no port is another origin
      {"http://127.0.0.1:1421/", false},
      {"https://127.0.0.1:1420/", false},
      {"ws://127.0.0.1:1420/", false},
      {"http://localhost:1420/", false},
      {"http://user@127.0.0.1:1420/", false},
      {"http://127.0.0.1:1420.evil/", false},
      {"app://localhost/index.html", false},
      {"", false},
  };
  // Scheme, host and port must all match; a different port, no port, or ws instead of http each
  // give false.
  for (const auto& c : cases) EXPECT_EQ(is_uri_of_origin(c.uri, "http://127.0.0.1:1420"), c.ours) << c.uri;
  // An empty or "null" origin matches no URI.
  EXPECT_FALSE(is_uri_of_origin("http://127.0.0.1:1420/", ""));
  EXPECT_FALSE(is_uri_of_origin("http://127.0.0.1:1420/", "null"));
}

TEST(Origin, OnlyADevelopmentBuildTakesTheDevelopmentServerForItsOwn) {
  if (dev_server_origin().empty()) {
    EXPECT_FALSE(is_app_uri("http://127.0.0.1:1420/index.html"));
    EXPECT_FALSE(is_app_origin("http://127.0.0.1:1420"));
    return;
  }
  std::string dev(dev_server_origin());
  EXPECT_EQ(app_origin(), dev);
  EXPECT_EQ(app_url("consent.html"), dev + "/consent.html");
  EXPECT_TRUE(is_app_uri(dev + "/index.html"));
  EXPECT_TRUE(is_app_origin(dev));
  EXPECT_FALSE(is_app_uri("app://localhost/index.html"));
  EXPECT_FALSE(is_app_origin("app://localhost"));
}

TEST(Origin, OnlyWebAndMailAddressesGoToTheDesktop) {
  struct Case {
    const char* uri;
    bool openable;
  } cases[] = {
      {"https://example.org/help", true},
      {"http://example.org", true},
      {"mailto:it@example.org?subject=x", true},
      {"MAILTO:it@example.org", true},
      {"tel:+84123456", true},
      {"file:///usr/bin/xterm", false},
      {"app://localhost/index.html", false},
      {"javascript:alert(1)", false},
      {"vscode://open?x", false},
      {"ssh://host", false},
      {"", false},
  };
  // Only http, https, mailto and tel pass, compared without case; file, app, javascript and other
  // schemes stay inside.
  for (const auto& c : cases) EXPECT_EQ(is_openable_externally(c.uri), c.openable) << c.uri;
}

}  // namespace

// The origin a page's call is checked against comes from the view's own address.
TEST(Origin, OfAnAddress) {
  struct Case {
    const char* uri;
    const char* origin;
  } cases[] = {
      {"app://localhost/index.html", "app://localhost"},
      {"http://127.0.0.1:1420/consent.html", "http://127.0.0.1:1420"},
      {"https://example.test/a?b#c", "https://example.test"},
      {"about:blank", "null"},
      {"data:text/html,x", "null"},
      {"not a uri", ""},
      {"", ""},
  };
  // Schemes with no host, such as about: and data:, give "null", while text that does not parse as
  // a URI gives an empty string.
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
  // A null pointer is handled and gives an empty origin.
  EXPECT_EQ(origin_of(nullptr), "");
}
