// The failure words as pure functions, with no browser: which words each
// engine error and certificate flag gets, the fingerprint's form, what the
// notice and the program's page show of outside text (cleaned, cut, without
// a password) and that the page escapes every slot that carries it.
#include "units/web/failures/failure_text.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <regex>
#include <string>

#include "tests/support/self_signed.h"
#include "units/gobject.h"

namespace units::web {
namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Characters(const std::string& utf8) {
  return static_cast<std::size_t>(g_utf8_strlen(utf8.c_str(), -1));
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

ErrorPtr Error(GQuark domain, int code, const char* message = "engine says") {
  return ErrorPtr(g_error_new_literal(domain, code, message));
}

GObjectPtr<GTlsCertificate> Certificate(const std::string& pem) {
  GError* error = nullptr;
  GObjectPtr<GTlsCertificate> certificate(
      g_tls_certificate_new_from_pem(pem.c_str(), -1, &error));
  EXPECT_EQ(error, nullptr) << error->message;
  if (error) g_error_free(error);
  return certificate;
}

TEST(FailureTextTest, EachErrorGetsItsOwnWords) {
  struct Case {
    GQuark domain;
    int code;
    const char* address;
    const char* sent_to;
    const char* what;
  };
  const char* kBoard = "http://127.0.0.1:8080/board";
  const Case cases[] = {
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, kBoard, "",
       "服务器拒绝了连接"},
      {G_IO_ERROR, G_IO_ERROR_TIMED_OUT, kBoard, "", "服务器没有在时限内应答"},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, kBoard, "",
       "连接被中断，服务器没有回答"},
      {G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, kBoard, "",
       "连接被中断，服务器没有回答"},
      {G_IO_ERROR, G_IO_ERROR_HOST_NOT_FOUND, kBoard, "",
       "找不到服务器：无法解析主机名"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, kBoard, "",
       "找不到服务器：无法解析主机名"},
      {G_RESOLVER_ERROR, G_RESOLVER_ERROR_TEMPORARY_FAILURE, kBoard, "",
       "找不到服务器：无法解析主机名"},
      {G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, kBoard, "",
       "网络不通，到不了服务器"},
      {G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, kBoard, "",
       "网络不通，到不了服务器"},
      {G_IO_ERROR, G_IO_ERROR_PROXY_FAILED, kBoard, "", "代理服务器出错"},
      {G_IO_ERROR, G_IO_ERROR_PROXY_AUTH_FAILED, kBoard, "", "代理服务器出错"},
      {G_IO_ERROR, G_IO_ERROR_PROXY_NEED_AUTH, kBoard, "", "代理服务器出错"},
      {G_IO_ERROR, G_IO_ERROR_PROXY_NOT_ALLOWED, kBoard, "", "代理服务器出错"},
      {G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, kBoard, "",
       "无法建立安全连接（TLS）"},
      {G_TLS_ERROR, G_TLS_ERROR_EOF, kBoard, "", "无法建立安全连接（TLS）"},
      {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "file:///no/such", "", "文件不存在"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
       "file:///no/such", "", "文件不存在"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, "xyz:1", "",
       "这个地址无法显示"},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, kBoard, "",
       "页面无法载入"},
      {G_IO_ERROR, G_IO_ERROR_FAILED, kBoard, "", "页面无法载入"},
      // Addresses the engine will not load, each with its reason.
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, "http://a<b>c",
       "", "地址里的主机名有主机名不能有的字符，无法显示"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI,
       "http://exa mple/", "", "地址里的主机名有主机名不能有的字符，无法显示"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, "http://[::1/",
       "", "地址里的主机名有主机名不能有的字符，无法显示"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI,
       "http://u:p@a^b:80/", "",
       "地址里的主机名有主机名不能有的字符，无法显示"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI,
       "http://a:99999/", "", "这个地址不合规则，无法显示"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI,
       "http://[::1]:8x/", "", "这个地址不合规则，无法显示"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, kBoard,
       "", "这个地址无法显示"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT,
       kBoard, "http://127.0.0.1:1/",
       "网页引擎不让网页连接这个端口：这个端口是留给别的服务用的"},
      // The engine says "restricted port" of a redirect to an address that
      // is no web address at all; the redirect is the reason.
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT,
       kBoard, "data:text/html,<p>x", "服务器把页面转到了网页引擎不显示的地址"},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT,
       kBoard, "about:blank", "服务器把页面转到了网页引擎不显示的地址"},
      {g_quark_from_static_string("any-other"), 0, kBoard,
       "javascript:alert(1)", "服务器把页面转到了网页引擎不显示的地址"},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, kBoard, "HTTPS://other/",
       "服务器拒绝了连接"},
  };
  for (const Case& c : cases) {
    const ErrorPtr error = Error(c.domain, c.code);
    const Failure failure =
        DescribeLoadError(error.get(), false, c.address, c.sent_to);
    EXPECT_EQ(failure.what, c.what)
        << g_quark_to_string(c.domain) << " " << c.code << " " << c.address
        << " sent to " << c.sent_to;
    EXPECT_EQ(failure.engine, "engine says");
    EXPECT_EQ(failure.sent_to, c.sent_to);
    EXPECT_FALSE(failure.certificate);
  }
  // Offline, a page not in the cache is the reason, whatever the error.
  const ErrorPtr refused = Error(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED);
  EXPECT_EQ(DescribeLoadError(refused.get(), true, kBoard).what,
            "离线浏览中，缓存里没有这个页面");
  EXPECT_EQ(DescribeLoadError(nullptr, false, kBoard).what, "页面无法载入");
  EXPECT_EQ(DescribeLoadError(nullptr, false, kBoard).engine, "");
  // The engine ended the page's process, or loaded a blank page in place
  // of the address (a port it keeps pages from).
  EXPECT_TRUE(Contains(DescribeEndedProcess().what, "file:"));
  EXPECT_EQ(DescribeRestrictedPort().what,
            "网页引擎不让网页连接这个端口：这个端口是留给别的服务用的");
}

TEST(FailureTextTest, CancelledAndHandedOverLoadsAreNoFailure) {
  struct Case {
    GQuark domain;
    int code;
    bool failure;
  };
  const Case cases[] = {
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, false},
      {G_IO_ERROR, G_IO_ERROR_CANCELLED, false},
      {WEBKIT_POLICY_ERROR,
       WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, false},
      {WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FAILED, true},
      {WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT,
       true},
      {G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFailure(Error(c.domain, c.code).get()), c.failure)
        << g_quark_to_string(c.domain) << " " << c.code;
  }
  EXPECT_FALSE(IsFailure(nullptr));
}

TEST(FailureTextTest, EachCertificateFlagGetsItsReason) {
  struct Case {
    int flags;
    const char* reasons;
  };
  const Case cases[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "颁发者未知，不受信任"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "证书不是为这个主机颁发的"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "证书尚未生效"},
      {G_TLS_CERTIFICATE_EXPIRED, "证书已过期"},
      {G_TLS_CERTIFICATE_REVOKED, "证书已被吊销"},
      {G_TLS_CERTIFICATE_INSECURE, "证书使用了不安全的算法"},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, "证书有误"},
      {G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_UNKNOWN_CA |
           G_TLS_CERTIFICATE_BAD_IDENTITY,
       "颁发者未知，不受信任；证书不是为这个主机颁发的；证书已过期"},
      {0, ""},
  };
  for (const Case& c : cases) {
    const Failure failure =
        DescribeCertificate(nullptr, GTlsCertificateFlags(c.flags));
    EXPECT_EQ(failure.what, "服务器的证书未通过验证");
    ASSERT_TRUE(failure.certificate);
    EXPECT_EQ(failure.certificate->reasons, c.reasons) << c.flags;
    EXPECT_EQ(failure.certificate->subject, "");
    EXPECT_EQ(failure.certificate->fingerprint, "");
  }
  // An unknown issuer that is the certificate's own subject: self-signed.
  const testsupport::SelfSigned made =
      testsupport::MakeSelfSigned("board.example");
  const GObjectPtr<GTlsCertificate> certificate = Certificate(made.pem);
  const Failure failure = DescribeCertificate(
      certificate.get(), GTlsCertificateFlags(G_TLS_CERTIFICATE_UNKNOWN_CA |
                                              G_TLS_CERTIFICATE_EXPIRED));
  ASSERT_TRUE(failure.certificate);
  EXPECT_EQ(failure.certificate->reasons,
            "自签名证书，没有受信任的颁发者；证书已过期");
  EXPECT_EQ(failure.certificate->subject, "CN=board.example");
  EXPECT_EQ(failure.certificate->issuer, "CN=board.example");
  EXPECT_TRUE(std::regex_match(failure.certificate->valid_from,
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d UTC)")))
      << failure.certificate->valid_from;
  EXPECT_TRUE(failure.certificate->pem.starts_with("-----BEGIN CERTIFICATE"));
}

TEST(FailureTextTest, FingerprintIsTheDerFormsSha256InUpperCasePairs) {
  const testsupport::SelfSigned made =
      testsupport::MakeSelfSigned("board.example");
  const GObjectPtr<GTlsCertificate> certificate = Certificate(made.pem);
  const std::string fingerprint = CertificateFingerprint(certificate.get());
  EXPECT_TRUE(std::regex_match(fingerprint,
                               std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")))
      << fingerprint;
  // openssl's own reading of the same certificate.
  EXPECT_EQ(fingerprint, made.fingerprint);
  EXPECT_EQ(CertificateFingerprint(nullptr), "");
}

TEST(FailureTextTest, SlotsAreFilledOnceAndSectionsFollowTheirSlot) {
  struct Case {
    const char* text;
    const char* html;   // filled for HTML
    const char* plain;  // filled as plain text
  };
  const Slots slots = {{"a", "<a&'\">"}, {"b", "{{a}}"}, {"empty", ""}};
  const Case cases[] = {
      {"x{{a}}y", "x&lt;a&amp;&apos;&quot;&gt;y", "x<a&'\">y"},
      // A value is never read for slots of its own.
      {"{{b}}", "{{a}}", "{{a}}"},
      // A slot not given is left empty.
      {"[{{nothing}}]", "[]", "[]"},
      {"{{#a}}<p>{{a}}</p>{{/a}}!", "<p>&lt;a&amp;&apos;&quot;&gt;</p>!",
       "<p><a&'\"></p>!"},
      {"{{#empty}}<p>{{a}}</p>{{/empty}}!", "!", "!"},
      {"{{#nothing}}gone{{/nothing}}", "", ""},
      {"{{#a}}{{#empty}}in{{/empty}}out{{/a}}", "out", "out"},
      {"no slots", "no slots", "no slots"},
      {"{{unclosed", "{{unclosed", "{{unclosed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fill(c.text, slots, true), c.html) << c.text;
    EXPECT_EQ(Fill(c.text, slots, false), c.plain) << c.text;
  }
}

// Every field of the page that carries outside text, with markup, an
// entity and both quotes: the page has none of it as markup, and each
// field's text stays as it was, to be read back as the same characters.
TEST(FailureTextTest, ErrorPageEscapesEverySlot) {
  const auto hostile = [](const std::string& field) {
    return "<i title=\"" + field + "\">&lt;'" + field + "'</i>";
  };
  const auto escaped = [](const std::string& field) {
    return "&lt;i title=&quot;" + field + "&quot;&gt;&amp;lt;&apos;" + field +
           "&apos;&lt;/i&gt;";
  };
  Failure failure{.what = hostile("what"),
                  .engine = hostile("engine"),
                  .sent_to = hostile("sent_to")};
  failure.certificate = CertificateFacts{.reasons = hostile("reasons"),
                                         .subject = hostile("subject"),
                                         .issuer = hostile("issuer"),
                                         .valid_from = hostile("from"),
                                         .valid_to = hostile("to"),
                                         .fingerprint = hostile("fingerprint"),
                                         .pem = hostile("pem")};
  const std::string page =
      ErrorPage(failure, "http://host/a&lt;b?" + hostile("address"));
  EXPECT_FALSE(Contains(page, "<i")) << page;
  EXPECT_FALSE(Contains(page, "{{")) << page;
  for (const char* field : {"what", "engine", "sent_to", "reasons", "subject",
                            "issuer", "from", "to", "fingerprint", "pem"}) {
    EXPECT_TRUE(Contains(page, escaped(field))) << field << "\n" << page;
  }
  // The address as typed: its "&lt;" is text, never the "<" it would
  // decode to.
  EXPECT_TRUE(Contains(page, "http://host/a&amp;lt;b?" + escaped("address")))
      << page;
  // What the page always says.
  for (const char* words : {"<title>无法打开这个页面</title>", "你可以：",
                            "地址：", "服务器把页面转到：", "网页引擎的报告：",
                            "update-ca-certificates", "证书（PEM）"}) {
    EXPECT_TRUE(Contains(page, words)) << words;
  }
}

// The notice is plain text in a label: outside text shows as it is, with
// nothing escaped, cleaned and cut like everything shown.
TEST(FailureTextTest, NoticeShowsOutsideTextAsItIs) {
  const ErrorPtr error = Error(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED,
                               "could not <b>connect</b> &amp; \"so\"");
  const Failure failure = DescribeLoadError(
      error.get(), false, "http://host/a&lt;b", "http://other/<x>&amp;");
  const std::string text =
      NoticeText(failure, "http://host/a&lt;b", "10:00:00", "09:59:00");
  EXPECT_EQ(text,
            "服务器拒绝了连接，自 10:00:00 起刷新失败，仍显示 09:59:00 "
            "载入的页面。地址：http://host/a&lt;b 服务器把页面转到："
            "http://other/<x>&amp; 网页引擎的报告：could not <b>connect</b> "
            "&amp; \"so\"");
  EXPECT_EQ(UnauthorizedText("10:00:00", "09:59:00"),
            "服务器要求登录（HTTP 401），没有可用的用户名和密码；显示的是服务器"
            "的回答。自 10:00:00 起是这样，之前的页面载入于 09:59:00。");
}

// Outside text in the notice and on the page: no control, bidirectional or
// line-breaking character, no more than kLongestShown characters and "…",
// and no password.
TEST(FailureTextTest, OutsideTextIsCleanedCutAndWithoutPassword) {
  const std::string bidi = "\u202egpj.exe\u2028next\u2066line\u0007";
  const std::string huge(1 << 20, 'x');
  const ErrorPtr error =
      Error(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, (bidi + huge).c_str());
  const std::string address =
      "http://alice:s3cret@127.0.0.1:8080/" + bidi + huge;
  const Failure failure = DescribeLoadError(error.get(), false, address,
                                            "http://bob:hunter2@other/" + bidi);
  EXPECT_EQ(Characters(failure.engine), kLongestShown + 1);
  EXPECT_TRUE(failure.engine.starts_with("gpj.exe nextline")) << failure.engine;
  EXPECT_TRUE(failure.engine.ends_with("x…"));
  EXPECT_EQ(failure.sent_to, "http://bob@other/gpj.exe nextline");

  const std::string notice = NoticeText(failure, address, "1", "2");
  const std::string page = ErrorPage(failure, address);
  for (const std::string& text : {notice, page}) {
    EXPECT_FALSE(Contains(text, "s3cret"));
    EXPECT_FALSE(Contains(text, "hunter2"));
    EXPECT_TRUE(Contains(text, "http://alice@127.0.0.1:8080/gpj.exe nextline"));
    for (const char* hidden : {"\u202e", "\u2028", "\u2066", "\u0007"})
      EXPECT_FALSE(Contains(text, hidden)) << hidden;
  }
  // Two fields of 300 characters and the words, not a megabyte.
  EXPECT_LT(Characters(notice), 2 * kLongestShown + 100);
}

// Names in a certificate made by openssl: markup, quotes, bidirectional
// controls, a line separator, and fields of 30000 characters.
TEST(FailureTextTest, CertificateNamesAreCleanedAndCut) {
  const std::string markup = "<b id=\"x\">'q' &amp; \u202egpj.exe\u2028line";
  const std::string long_name(30000, 'N');
  const testsupport::SelfSigned made = testsupport::MakeSelfSigned(
      {{"CN", markup}, {"name", long_name}, {"name", long_name}});
  const GObjectPtr<GTlsCertificate> certificate = Certificate(made.pem);
  const Failure failure =
      DescribeCertificate(certificate.get(), G_TLS_CERTIFICATE_UNKNOWN_CA);
  ASSERT_TRUE(failure.certificate);
  const CertificateFacts& facts = *failure.certificate;
  for (const std::string* name : {&facts.subject, &facts.issuer}) {
    EXPECT_EQ(Characters(*name), kLongestShown + 1) << *name;
    EXPECT_TRUE(name->ends_with("N…"));
    // GLib writes the name as RFC 4514 does, with its own escapes.
    EXPECT_TRUE(
        name->starts_with(R"(CN=\<b id=\"x\"\>'q' &amp\; gpj.exe line,name=N)"))
        << *name;
    EXPECT_FALSE(Contains(*name, "\u202e"));
    EXPECT_FALSE(Contains(*name, "\u2028"));
  }
  EXPECT_EQ(facts.reasons, "自签名证书，没有受信任的颁发者");
  EXPECT_EQ(facts.fingerprint, made.fingerprint);
  const std::string page = ErrorPage(failure, "https://127.0.0.1/");
  EXPECT_FALSE(Contains(page, "<b id")) << page;
  EXPECT_TRUE(Contains(
      page,
      R"(CN=\&lt;b id=\&quot;x\&quot;\&gt;&apos;q&apos; &amp;amp\; gpj.exe line)"))
      << page;
}

}  // namespace
}  // namespace units::web
