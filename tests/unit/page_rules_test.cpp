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

// A mail link reaches the desktop with only the fields a mail is written from; a mail program that
// honours attach= (or the like) would attach the user's files.
TEST(PageRules, MailLinksKeepOnlyAddressSubjectAndBodyFields) {
  struct Case {
    const char* uri;
    const char* handed;  // nullptr: not handed over at all
  } cases[] = {
      {"mailto:a@b", "mailto:a@b"},
      {"mailto:a@b?subject=Hi%20there&body=x%0Ay", "mailto:a@b?subject=Hi%20there&body=x%0Ay"},
      {"mailto:a@b?to=c@d&cc=e@f&bcc=g@h", "mailto:a@b?to=c@d&cc=e@f&bcc=g@h"},
      {"mailto:a@b?attach=/etc/passwd&attach=~/.ssh/id_rsa", "mailto:a@b"},
      {"mailto:a@b?subject=s&attach=/etc/passwd&body=b", "mailto:a@b?subject=s&body=b"},
      {"mailto:a@b?ATTACH=/x&Attachment=/y&SUBJECT=s", "mailto:a@b?SUBJECT=s"},
      {"mailto:a@b?%61ttach=/x&%61ttach%3D=/y&su%62ject=s", "mailto:a@b?su%62ject=s"},
      {"mailto:a@b?%41TTACH=/x&%zzattach=/y", "mailto:a@b"},
      {"mailto:a@b?subject=s;attach=/x", "mailto:a@b?subject=s"},
      {"mailto:a@b?subject=s?attach=/x", "mailto:a@b?subject=s%3Fattach=/x"},
      {"mailto:a@b?body=b#&attach=/x", "mailto:a@b?body=b"},
      {"mailto:a@b?in-reply-to=x&x-attach=y&file=z&&=&attach", "mailto:a@b"},
      {"mailto:a@b?subject", "mailto:a@b?subject"},
      {"https://example.com/?attach=/etc/passwd#x", "https://example.com/?attach=/etc/passwd#x"},
      {"tel:0123?attach=x", "tel:0123?attach=x"},
      {"MAILTO:a@b?attach=/x", nullptr},
      {"mailto:?attach=/x", nullptr},
      {"file:///etc/passwd", nullptr},
  };
  for (const auto& c : cases) {
    const auto handed = link_for_desktop(c.uri);
    if (c.handed) {
      ASSERT_TRUE(handed) << c.uri;
      EXPECT_EQ(*handed, c.handed) << c.uri;
    } else {
      EXPECT_FALSE(handed) << c.uri;
    }
  }
}

}  // namespace
}  // namespace velmir
