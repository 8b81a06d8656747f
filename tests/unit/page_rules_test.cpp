// What the window's page may reach: its own origin, and which new-window links go to the desktop.
#include "web/page_rules.h"

#include <gtest/gtest.h>

namespace velmir {
namespace {

TEST(PageRules, AppUri) {
  struct Case {
    const char* uri;
    const char* dev_url;
    bool app;
  } cases[] = {
      {"velmir://app/index.html", "", true},
      {"velmir://app/", "", true},
      {"velmir://app", "", false},
      {"velmir://other/index.html", "", false},
      {"velmir://app.evil/index.html", "", false},
      {"http://127.0.0.1:5173/", "", false},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173/", true},
      {"http://127.0.0.1:5173/src/main.js", "http://127.0.0.1:5173/", true},
      {"http://127.0.0.1:5173/", "http://127.0.0.1:5173", true},
      {"http://127.0.0.1:51730/", "http://127.0.0.1:5173/", false},
      {"http://127.0.0.1:5173.evil.example/", "http://127.0.0.1:5173", false},
      {"https://127.0.0.1:5173/", "http://127.0.0.1:5173/", false},
      {"about:blank", "", false},
      {"", "", false},
      {"", "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_uri(c.uri, c.dev_url), c.app) << c.uri << " with " << c.dev_url;
}

TEST(PageRules, ExternalLinks) {
  struct Case {
    const char* uri;
    bool external;
  } cases[] = {
      {"https://example.com/x", true},
      {"http://example.com", true},
      {"http://_x", true},
      {"mailto:someone@example.com", true},
      {"tel:+123", false},  // a word character must follow the scheme
      {"tel:0123", true},
      {"https://", false},
      {"https:///path", false},
      {"https://-x", false},
      {"mailto:", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"velmir://app/index.html", false},
      {"ftp://example.com", false},
      {"data:text/html,x", false},
      {"HTTPS://example.com", false},  // WebKit hands schemes over in lower case
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_external_link(c.uri), c.external) << c.uri;
}

}  // namespace
}  // namespace velmir
