// The program's own page as the view shows it, read back from its document:
// the reason for each address the engine will not show, where the server
// sent the view, and every field of outside text as the characters it
// carried, never as markup or decoded entities.
#include <gtk/gtk.h>

#include <string>

#include "tests/support/browser_fixture.h"
#include "tests/support/self_signed.h"
#include "units/web/failures/failure_text.h"

namespace units::web::testing {
namespace {

class FailurePageTest : public HtmlViewerTest {
 protected:
  static std::string Evaluate(const std::string& script) {
    return units::web::testing::Evaluate(browser().view(), script);
  }

  // The text of the program's page's element `id`; "<none>" without one.
  static std::string Field(const std::string& id) {
    return Evaluate(
        "(e => e ? e.textContent : undefined)(document."
        "getElementById('" +
        id + "'))");
  }

  // Writes `written` after a plain page and waits for the program's page.
  static bool ProgramsPageFor(const std::string& written) {
    if (!Load("/plain", kPlainPage)) return false;
    unit().Write(kUrl, written);
    return PumpUntil([] {
      const char* title = webkit_web_view_get_title(browser().view());
      return title && std::string(title) == "无法打开这个页面";
    });
  }
};

GObjectPtr<GTlsCertificate> Certificate(const std::string& pem) {
  return GObjectPtr<GTlsCertificate>(
      g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr));
}

TEST_F(FailurePageTest, AddressesTheEngineWillNotShowGetTheirReason) {
  struct Case {
    const char* name;
    std::string written;  // what the address box hands over
    std::string what;     // the reason
    std::string address;  // the address the page names
    std::string sent_to;  // where it says the server sent the view
  };
  const std::string port = "127.0.0.1:" + std::to_string(server().port());
  const auto redirect = [&](const std::string& path, const char* location) {
    HttpResponse moved;
    moved.status = 302;
    moved.headers = {{"Location", location}};
    server().SetPage(path, moved);
    return port + path;
  };
  const Case cases[] = {
      {"restricted port", "127.0.0.1:1/",
       "网页引擎不让网页连接这个端口：这个端口是留给别的服务用的",
       "http://127.0.0.1:1/", "<none>"},
      {"host no host can have", "exa<mple>|host/",
       "地址里的主机名有主机名不能有的字符，无法显示", "http://exa<mple>|host/",
       "<none>"},
      {"redirect to a file", redirect("/to-file", "file:///etc/hostname"),
       DescribeEndedProcess().what, "http://" + port + "/to-file", "<none>"},
      {"redirect to data", redirect("/to-data", "data:text/html,<p>data"),
       "服务器把页面转到了网页引擎不显示的地址", "http://" + port + "/to-data",
       "data:text/html,<p>data"},
      {"redirect to about", redirect("/to-about", "about:blank"),
       "服务器把页面转到了网页引擎不显示的地址", "http://" + port + "/to-about",
       "about:blank"},
      {"redirect to script", redirect("/to-script", "javascript:alert(1)"),
       "服务器把页面转到了网页引擎不显示的地址",
       "http://" + port + "/to-script", "javascript:alert(1)"},
      {"redirect to a restricted port",
       redirect("/to-port", "http://127.0.0.1:1/x"),
       "网页引擎不让网页连接这个端口：这个端口是留给别的服务用的",
       "http://" + port + "/to-port", "http://127.0.0.1:1/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ProgramsPageFor(c.written));
    EXPECT_EQ(Evaluate("document.querySelector('h1').textContent"), c.what);
    EXPECT_EQ(Field("address"), c.address);
    EXPECT_EQ(Field("sent-to"), c.sent_to);
    if (c.sent_to != "<none>") {
      EXPECT_EQ(Evaluate("document.getElementById('sent-to').parentNode."
                         "firstChild.textContent"),
                "服务器把页面转到：");
    }
  }
}

// Escaping is what keeps outside text from becoming the page's own: each
// field that carries it reads back as the characters it carried, with no
// element made of it and no entity decoded.
TEST_F(FailurePageTest, OutsideTextReadsBackAsItCame) {
  // An address with an entity and markup in its path: the server is gone.
  auto gone = std::make_unique<HttpServer>();
  const std::string address = gone->Url("/a&lt;b&gt;&amp;'q'");
  gone.reset();
  ASSERT_TRUE(ProgramsPageFor(address));
  EXPECT_EQ(Field("address"), address);

  // The engine's message quotes a file's path, with markup and entities.
  const std::string path = "/nonexistent/&lt;i&gt;<b id=planted>'q'";
  ASSERT_TRUE(ProgramsPageFor("file://" + path));
  const std::string engine = Field("engine");
  EXPECT_NE(engine.find("&lt;i&gt;"), std::string::npos) << engine;
  EXPECT_EQ(Evaluate("document.getElementById('engine').children.length"), "0");
  EXPECT_EQ(Evaluate("String(document.getElementById('planted'))"), "null");

  // A certificate whose names carry markup, an entity and both quotes, and
  // one whose names are long and hostile: the page shows what the failure
  // words say of them, character for character.
  const testsupport::Subject subjects[] = {
      {{"CN", "<b id=planted>\"q\" &amp; 'x'</b>"}, {"O", "<i>&lt;o&gt;</i>"}},
      {{"CN", "\u202egpj.exe\u2028line"},
       {"name", std::string(30000, 'N')},
       {"name", std::string(30000, 'M')}},
  };
  for (const testsupport::Subject& subject : subjects) {
    const testsupport::SelfSigned made = testsupport::MakeSelfSigned(subject);
    const Failure expected = DescribeCertificate(Certificate(made.pem).get(),
                                                 G_TLS_CERTIFICATE_UNKNOWN_CA);
    ASSERT_TRUE(expected.certificate);
    HttpServer secure(0, made.pem);
    ASSERT_TRUE(ProgramsPageFor(secure.Url("/board")));
    EXPECT_EQ(Field("subject"), expected.certificate->subject);
    EXPECT_EQ(Field("issuer"), expected.certificate->issuer);
    EXPECT_EQ(Field("fingerprint"), made.fingerprint);
    EXPECT_EQ(Evaluate("String(document.getElementById('planted'))"), "null");
    EXPECT_EQ(Evaluate("document.querySelectorAll('.cert b, .cert i').length"),
              "0");
    EXPECT_EQ(Evaluate("document.getElementById('subject').children.length"),
              "0");
    EXPECT_TRUE(secure.PageRequests().empty());
  }
}

}  // namespace
}  // namespace units::web::testing
