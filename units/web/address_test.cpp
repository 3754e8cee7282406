// Address completion: a table of what is typed and what the engine is
// sent. Needs no display.
#include "units/web/address.h"

#include <gtest/gtest.h>

namespace units::web {
namespace {

TEST(CompleteAddressTest, CompletesLikeAnAddressBar) {
  struct Case {
    const char* typed;
    const char* sent;
  };
  const Case cases[] = {
      // No scheme: a host, with or without port and path.
      {"127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"localhost:8080", "http://localhost:8080"},
      {"localhost:8080/a?b#c", "http://localhost:8080/a?b#c"},
      {"Example.com:80?q", "http://Example.com:80?q"},
      {"my-host.lan:1#top", "http://my-host.lan:1#top"},
      {"example.com", "http://example.com"},
      {"localhost", "http://localhost"},
      {"www.example.com/a:b", "http://www.example.com/a:b"},
      {"[::1]:8080/x", "http://[::1]:8080/x"},
      {"1.2.3.4", "http://1.2.3.4"},
      {"//example.com/x", "http://example.com/x"},
      {"/tmp/page.html", "file:///tmp/page.html"},
      {"/", "file:///"},
      // Blanks stay where they are; the engine drops them.
      {"  127.0.0.1:9/x  ", "  http://127.0.0.1:9/x  "},
      {"\t localhost", "\t http://localhost"},
      // A scheme stays, whatever its case, loadable or not.
      {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
      {"HTTPS://example.com", "HTTPS://example.com"},
      {"file:///tmp/a.html", "file:///tmp/a.html"},
      {"about:blank", "about:blank"},
      {"data:text/html,<p>1:2</p>", "data:text/html,<p>1:2</p>"},
      {"javascript:void(0)", "javascript:void(0)"},
      {"mailto:someone@example.com", "mailto:someone@example.com"},
      {"view-source:http://a", "view-source:http://a"},
      {"a+b.c-d:xyz", "a+b.c-d:xyz"},
      // Credentials before a host: a user is no scheme.
      {"alice:s3cret@127.0.0.1:8081/secret/",
       "http://alice:s3cret@127.0.0.1:8081/secret/"},
      {"alice:s3cret@localhost", "http://alice:s3cret@localhost"},
      {"bob:p:w@host?q", "http://bob:p:w@host?q"},
      {"bob:%40x@[::1]:80#f", "http://bob:%40x@[::1]:80#f"},
      {"bob:a@b@host/x", "http://bob:a@b@host/x"},
      {"  alice:pw@host  ", "  http://alice:pw@host  "},
      // ... unless the host is missing or malformed, or the scheme is known.
      {"alice:pw@", "alice:pw@"},
      {"alice:pw@host:8x", "alice:pw@host:8x"},
      {"alice:pw@host:", "alice:pw@host:"},
      {"alice:pw@[::1", "alice:pw@[::1"},
      {"alice:path/x@host", "alice:path/x@host"},
      {"MAILTO:a@example.com", "MAILTO:a@example.com"},
      {"xmpp:alice@example.com", "xmpp:alice@example.com"},
      {"sip:alice@example.com:5060", "sip:alice@example.com:5060"},
      {"http:user@host", "http:user@host"},
      // Not a port: digits must run to the end or to "/", "?" or "#".
      {"localhost:80x", "localhost:80x"},
      {"localhost:", "localhost:"},
      // Nothing to complete.
      {"", ""},
      {"   ", "   "},
      {"\x01\x20", "\x01\x20"},
      // UTF-8 passes through untouched.
      {"\xE4\xB8\xAD.example/\xE6\x96\x87",
       "http://\xE4\xB8\xAD.example/\xE6\x96\x87"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompleteAddress(c.typed), c.sent) << "typed: [" << c.typed << "]";
  }
}

// What the program's own texts show of an address: never its password.
TEST(ShownAddressTest, LeavesThePasswordOutAndKeepsTheRest) {
  struct Case {
    const char* address;
    const char* shown;
  };
  const Case cases[] = {
      {"http://alice:s3cret@127.0.0.1:8081/secret/",
       "http://alice@127.0.0.1:8081/secret/"},
      {"https://alice:s3cret@host", "https://alice@host"},
      {"http://bob:p:w@host?q", "http://bob@host?q"},
      {"http://bob:%40x@[::1]:80#f", "http://bob@[::1]:80#f"},
      // The last "@" before the path ends the credentials.
      {"http://bob:a@b@host/x", "http://bob@host/x"},
      {"http://bob:a%40b@host/x", "http://bob@host/x"},
      // An empty user name: the credentials go whole.
      {"http://:s3cret@host/", "http://host/"},
      {"http://:@host/", "http://host/"},
      // An empty password: the user name as it is.
      {"http://alice:@host/", "http://alice@host/"},
      // No password to leave out.
      {"http://alice@host/", "http://alice@host/"},
      {"http://host:8080/a:b@c", "http://host:8080/a:b@c"},
      {"http://host/?u=a:b@c#x:y@z", "http://host/?u=a:b@c#x:y@z"},
      {"http://127.0.0.1:1/", "http://127.0.0.1:1/"},
      {"mailto:alice:x@example.com", "mailto:alice:x@example.com"},
      {"about:blank", "about:blank"},
      {"", ""},
      {"http://", "http://"},
      {"http://a:b@", "http://a@"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownAddress(c.address), c.shown) << c.address;
  }
}

TEST(IsRestrictedPortTest, KnowsThePortsEnginesKeepPagesFrom) {
  struct Case {
    const char* address;
    bool restricted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:1/", true},
      {"http://127.0.0.1:1", true},
      {"https://host:22/x", true},
      {"http://alice:pw@host:6000/#a:1", true},
      {"http://[::1]:10080/", true},
      {"http://host:0025/", true},
      {"http://127.0.0.1:8080/", false},
      {"http://host/", false},
      {"http://host:80/", false},
      {"http://[::1]/", false},
      {"http://host:/", false},
      {"http://host:1x/", false},
      {"http://host/page:1", false},
      {"http://host:100001/", false},
      {"127.0.0.1:1", false},  // not completed yet
      {"about:blank", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsRestrictedPort(c.address), c.restricted) << c.address;
  }
}

}  // namespace
}  // namespace units::web
