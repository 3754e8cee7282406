#include "units/web/failures/failure_text.h"

#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "units/gobject.h"
#include "units/text_codec.h"

namespace units::web {
namespace {

// A GDateTime from the engine or GLib, freed with its holder.
struct DateTimeUnref {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeUnref>;

std::string Format(GDateTime* time, const char* format) {
  return time ? TakeString(g_date_time_format(time, format)) : std::string();
}

// `utf8` from the engine, in the program's GBK.
std::string Gbk(const char* utf8) { return Utf8ToGbk(utf8 ? utf8 : ""); }

// An address or a message as long as a megabyte (pasted, or a page's own)
// would take the toolkit seconds to lay out in the notice, and says no
// more than its start: the start is shown, cut at a character.
constexpr std::size_t kLongestShown = 300;

std::string Shortened(const char* utf8) {
  if (!utf8) return {};
  const std::size_t length = std::strlen(utf8);
  if (length <= kLongestShown) return utf8;
  const char* end = g_utf8_find_prev_char(utf8, utf8 + kLongestShown + 1);
  if (!end) end = utf8;
  return std::string(utf8, end) + "\xe2\x80\xa6";  // …
}

// Escapes GBK text for HTML: the bytes escaped are ASCII, and none of them
// is ever the second byte of a GBK character.
std::string Html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string NetworkWhat(const GError* error) {
  if (error->domain == G_RESOLVER_ERROR)
    return "\xd5\xd2\xb2\xbb\xb5\xbd\xb7\xfe\xce\xf1\xc6\xf7\xa3\xba\xce\xde"
           "\xb7\xa8\xbd\xe2\xce\xf6\xd6\xf7\xbb\xfa\xc3\xfb";  // 找不到服务器：无法解析主机名
  if (error->domain == G_TLS_ERROR)
    return "\xce\xde\xb7\xa8\xbd\xa8\xc1\xa2\xb0\xb2\xc8\xab\xc1\xac\xbd\xd3"
           "\xa3\xa8TLS\xa3\xa9";  // 无法建立安全连接（TLS）
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CONNECTION_REFUSED:
        return "\xb7\xfe\xce\xf1\xc6\xf7\xbe\xdc\xbe\xf8\xc1\xcb\xc1\xac\xbd"
               "\xd3";  // 服务器拒绝了连接
      case G_IO_ERROR_TIMED_OUT:
        return "\xb7\xfe\xce\xf1\xc6\xf7\xc3\xbb\xd3\xd0\xd4\xda\xca\xb1\xcf"
               "\xde\xc4\xda\xd3\xa6\xb4\xf0";  // 服务器没有在时限内应答
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
        return "\xc1\xac\xbd\xd3\xb1\xbb\xd6\xd0\xb6\xcf\xa3\xac\xb7\xfe\xce"
               "\xf1\xc6\xf7\xc3\xbb\xd3\xd0\xbb\xd8\xb4\xf0";  // 连接被中断，服务器没有回答
      case G_IO_ERROR_HOST_NOT_FOUND:
        return "\xd5\xd2\xb2\xbb\xb5\xbd\xb7\xfe\xce\xf1\xc6\xf7\xa3\xba\xce"
               "\xde\xb7\xa8\xbd\xe2\xce\xf6\xd6\xf7\xbb\xfa\xc3\xfb";  // 找不到服务器：无法解析主机名
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return "\xcd\xf8\xc2\xe7\xb2\xbb\xcd\xa8\xa3\xac\xb5\xbd\xb2\xbb\xc1"
               "\xcb\xb7\xfe\xce\xf1\xc6\xf7";  // 网络不通，到不了服务器
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return "\xb4\xfa\xc0\xed\xb7\xfe\xce\xf1\xc6\xf7\xb3\xf6\xb4\xed";  // 代理服务器出错
      default:
        break;
    }
  }
  if (error->domain == WEBKIT_POLICY_ERROR ||
      (error->domain == WEBKIT_NETWORK_ERROR &&
       error->code == WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL))
    return "\xd5\xe2\xb8\xf6\xb5\xd8\xd6\xb7\xce\xde\xb7\xa8\xcf\xd4\xca\xbe";  // 这个地址无法显示
  if (error->domain == WEBKIT_NETWORK_ERROR &&
      error->code == WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST)
    return "\xce\xc4\xbc\xfe\xb2\xbb\xb4\xe6\xd4\xda";        // 文件不存在
  return "\xd2\xb3\xc3\xe6\xce\xde\xb7\xa8\xd4\xd8\xc8\xeb";  // 页面无法载入
}

std::string CertificateReasons(GTlsCertificate* certificate,
                               GTlsCertificateFlags errors) {
  std::string reasons;
  const auto add = [&](const char* reason) {
    if (!reasons.empty()) reasons += "\xa3\xbb";  // ；
    reasons += reason;
  };
  if (errors & G_TLS_CERTIFICATE_UNKNOWN_CA) {
    const std::string subject =
        TakeString(g_tls_certificate_get_subject_name(certificate));
    const std::string issuer =
        TakeString(g_tls_certificate_get_issuer_name(certificate));
    add(!subject.empty() && subject == issuer
            ? "\xd7\xd4\xc7\xa9\xc3\xfb\xd6\xa4\xca\xe9\xa3\xac\xc3\xbb\xd3\xd0"
              "\xca\xdc\xd0\xc5\xc8\xce\xb5\xc4\xb0\xe4\xb7\xa2\xd5\xdf"  // 自签名证书，没有受信任的颁发者
            : "\xb0\xe4\xb7\xa2\xd5\xdf\xce\xb4\xd6\xaa\xa3\xac\xb2\xbb\xca\xdc"
              "\xd0\xc5\xc8\xce");  // 颁发者未知，不受信任
  }
  if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY)
    add("\xd6\xa4\xca\xe9\xb2\xbb\xca\xc7\xce\xaa\xd5\xe2\xb8\xf6\xd6\xf7\xbb"
        "\xfa\xb0\xe4\xb7\xa2\xb5\xc4");  // 证书不是为这个主机颁发的
  if (errors & G_TLS_CERTIFICATE_NOT_ACTIVATED)
    add("\xd6\xa4\xca\xe9\xc9\xd0\xce\xb4\xc9\xfa\xd0\xa7");  // 证书尚未生效
  if (errors & G_TLS_CERTIFICATE_EXPIRED)
    add("\xd6\xa4\xca\xe9\xd2\xd1\xb9\xfd\xc6\xda");  // 证书已过期
  if (errors & G_TLS_CERTIFICATE_REVOKED)
    add("\xd6\xa4\xca\xe9\xd2\xd1\xb1\xbb\xb5\xf5\xcf\xfa");  // 证书已被吊销
  if (errors & G_TLS_CERTIFICATE_INSECURE)
    add("\xd6\xa4\xca\xe9\xca\xb9\xd3\xc3\xc1\xcb\xb2\xbb\xb0\xb2\xc8\xab\xb5"
        "\xc4\xcb\xe3\xb7\xa8");  // 证书使用了不安全的算法
  if (errors & G_TLS_CERTIFICATE_GENERIC_ERROR)
    add("\xd6\xa4\xca\xe9\xd3\xd0\xce\xf3");  // 证书有误
  return reasons;
}

// A line of the notice or the page after the first.
constexpr char kLineBreak = '\n';

}  // namespace

bool IsFailure(const GError* error) {
  if (!error) return false;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR,
                      WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
      g_error_matches(
          error, WEBKIT_POLICY_ERROR,
          WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return false;
  return true;
}

Failure DescribeLoadError(const GError* error, bool offline) {
  Failure failure;
  failure.what = offline
                     ? "\xc0\xeb\xcf\xdf\xe4\xaf\xc0\xc0\xd6\xd0\xa3\xac\xbb"
                       "\xba\xb4\xe6\xc0\xef\xc3\xbb\xd3\xd0\xd5\xe2\xb8\xf6"
                       "\xd2\xb3\xc3\xe6"  // 离线浏览中，缓存里没有这个页面
                     : NetworkWhat(error);
  failure.engine = Gbk(Shortened(error ? error->message : nullptr).c_str());
  return failure;
}

Failure DescribeCertificate(GTlsCertificate* certificate,
                            GTlsCertificateFlags errors) {
  Failure failure;
  failure.what =
      "\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xd6\xa4\xca\xe9\xce\xb4\xcd\xa8\xb9\xfd"
      "\xd1\xe9\xd6\xa4";  // 服务器的证书未通过验证
  if (!certificate) {
    failure.certificate = CertificateReasons(nullptr, errors);
    return failure;
  }
  DateTimePtr from(g_tls_certificate_get_not_valid_before(certificate));
  DateTimePtr to(g_tls_certificate_get_not_valid_after(certificate));
  constexpr char kDate[] = "%Y-%m-%d %H:%M UTC";
  std::string& text = failure.certificate;
  text = CertificateReasons(certificate, errors) + "\xa1\xa3";  // 。
  text += kLineBreak;
  text +=
      "\xd6\xf7\xcc\xe2\xa3\xba" +  // 主题：
      Gbk(TakeString(g_tls_certificate_get_subject_name(certificate)).c_str());
  text += kLineBreak;
  text +=
      "\xb0\xe4\xb7\xa2\xd5\xdf\xa3\xba" +  // 颁发者：
      Gbk(TakeString(g_tls_certificate_get_issuer_name(certificate)).c_str());
  text += kLineBreak;
  text += "\xd3\xd0\xd0\xa7\xc6\xda\xa3\xba" + Format(from.get(), kDate) +
          " \xd6\xc1 " +  // 有效期：  至
          Format(to.get(), kDate);
  text += kLineBreak;
  text += "SHA-256 \xd6\xb8\xce\xc6\xa3\xba" +
          CertificateFingerprint(certificate);  // SHA-256 指纹：
  text += kLineBreak;
  text +=
      "\xd2\xaa\xd0\xc5\xc8\xce\xd5\xe2\xb8\xf6\xd6\xa4\xca\xe9\xa3\xac\xc7\xeb"
      "\xcf\xc8\xb4\xd3\xbf\xc9\xbf\xbf\xb5\xc4\xcd\xbe\xbe\xb6\xba\xcb\xb6\xd4"
      "\xd6\xb8\xce\xc6\xa3\xac\xd4\xd9\xb0\xd1\xd6\xa4\xca\xe9\xa3\xa8PEM "
      "\xb8\xf1\xca\xbd\xa3\xac\xce\xc4\xbc\xfe\xc3\xfb\xd2\xd4 .crt "
      "\xbd\xe1\xce\xb2\xa3\xa9\xb8\xb4\xd6\xc6\xb5\xbd "
      "/usr/local/share/ca-certificates/\xa3\xac\xd4\xcb\xd0\xd0 sudo "
      "update-ca-"
      "certificates\xa3\xac\xc8\xbb\xba\xf3\xd6\xd8\xd0\xc2\xc6\xf4\xb6\xaf\xb1"
      "\xbe\xb3\xcc\xd0\xf2\xa1\xa3\xcd\xf8\xd2\xb3\xd2\xfd\xc7\xe6\xb5\xc4 "
      "TLS\xa3\xa8glib-networking \xb5\xc4 GnuTLS "
      "\xba\xf3\xb6\xcb\xa3\xa9\xd6\xbb\xb6\xc1\xc8\xa1\xcf\xb5\xcd\xb3\xd0\xc5"
      "\xc8\xce\xbf\xe2 "
      "/etc/ssl/certs/"
      "ca-certificates."
      "crt\xa3\xac\xb8\xf6\xc8\xcb\xb5\xc4\xd6\xa4\xca\xe9\xbf\xe2\xb6\xd4\xcb"
      "\xfc\xce\xde\xd0\xa7\xa1\xa3";  // 要信任这个证书，请先从可靠的途径核对指纹，再把证书（PEM
                                       // 格式，文件名以 .crt 结尾）复制到
                                       // /usr/local/share/ca-certificates/，运行
                                       // sudo
                                       // update-ca-certificates，然后重新启动本程序。网页引擎的
                                       // TLS（glib-networking 的 GnuTLS
                                       // 后端）只读取系统信任库
                                       // /etc/ssl/certs/ca-certificates.crt，个人的证书库对它无效。
  gchar* pem = nullptr;
  g_object_get(certificate, "certificate-pem", &pem, nullptr);
  failure.certificate_pem = TakeString(pem);
  return failure;
}

std::string CertificateFingerprint(GTlsCertificate* certificate) {
  if (!certificate) return {};
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return {};
  const std::string hex = TakeString(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len));
  g_byte_array_unref(der);
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!out.empty()) out += ':';
    out += g_ascii_toupper(hex[i]);
    out += g_ascii_toupper(hex[i + 1]);
  }
  return out;
}

std::string ClockTime(gint64 unix_us) {
  DateTimePtr time(g_date_time_new_from_unix_local(unix_us / G_USEC_PER_SEC));
  return Format(time.get(), "%H:%M:%S");
}

std::string NoticeText(const Failure& failure, const std::string& address,
                       const std::string& since, const std::string& last_good) {
  std::string text =
      failure.what + "\xa3\xa8" +
      Gbk(Shortened(address.c_str()).c_str()) +  // （
      "\xa3\xa9\xa1\xa3\xd7\xd4 " + since +
      " \xc6\xf0\xcb\xa2\xd0\xc2\xca\xa7\xb0\xdc\xa3\xac\xc8\xd4\xcf\xd4\xca"
      "\xbe " +  // ）。自   起刷新失败，仍显示
      last_good +
      " \xd4\xd8\xc8\xeb\xb5\xc4\xd2\xb3\xc3\xe6\xa1\xa3";  //  载入的页面。
  if (!failure.engine.empty())
    text += "\xcd\xf8\xd2\xb3\xd2\xfd\xc7\xe6\xb5\xc4\xb1\xa8\xb8\xe6\xa3\xba" +
            failure.engine;  // 网页引擎的报告：
  if (!failure.certificate.empty()) text += kLineBreak + failure.certificate;
  return text;
}

std::string RecoveredText() {
  return "\xcb\xa2\xd0\xc2\xd2\xd1\xbb\xd6\xb8\xb4";
}  // 刷新已恢复

std::string UnauthorizedText(const std::string& since,
                             const std::string& last_good) {
  return std::string(
             "\xb7\xfe\xce\xf1\xc6\xf7\xd2\xaa\xc7\xf3\xb5\xc7\xc2\xbc\xa3\xa8H"
             "TTP "
             "401\xa3\xa9\xa3\xac\xc3\xbb\xd3\xd0\xbf\xc9\xd3\xc3\xb5\xc4\xd3"
             "\xc3\xbb\xa7\xc3\xfb\xba\xcd\xc3\xdc\xc2\xeb\xa3\xbb\xcf\xd4\xca"
             "\xbe\xb5\xc4\xca\xc7\xb7\xfe\xce\xf1\xc6\xf7\xb5\xc4\xbb\xd8\xb4"
             "\xf0\xa1\xa3\xd7\xd4 ") +  // 服务器要求登录（HTTP
                                         // 401），没有可用的用户名和密码；显示的是服务器的回答。自
         since +
         " \xc6\xf0\xca\xc7\xd5\xe2\xd1\xf9\xa3\xac\xd6\xae\xc7\xb0\xb5\xc4\xd2"
         "\xb3\xc3\xe6\xd4\xd8\xc8\xeb\xd3\xda " +
         last_good + "\xa1\xa3";  //  起是这样，之前的页面载入于  。
}

std::string ErrorPage(const Failure& failure, const std::string& address) {
  std::string page =
      std::string(
          "<!doctype html><html lang=zh-CN><head><meta charset=utf-8>"
          "<meta http-equiv=Content-Security-Policy "
          "content=\"default-src 'none'; style-src 'unsafe-inline'\">"
          "<title>") +
      "\xce\xde\xb7\xa8\xb4\xf2\xbf\xaa\xd5\xe2\xb8\xf6\xd2\xb3\xc3"
      "\xe6" +  // 无法打开这个页面
      "</title><style>"
      "body{margin:0;padding:40px 24px 24px;font:15px/1.6 sans-serif;"
      "color:#202020;background:#fff}"
      "h1{font-size:20px;margin:0 0 12px}"
      "code,pre{font-family:monospace;word-break:break-all;"
      "white-space:pre-wrap}"
      ".cert{white-space:pre-wrap;word-break:break-all;background:#"
      "fff6d5;"
      "padding:8px 12px;"
      "border-left:4px solid #c08000}"
      "</style></head><body><h1>" +
      Html(failure.what) + "</h1><p>" +
      std::string("\xb5\xd8\xd6\xb7\xa3\xba") + "<code>" +  // 地址：
      Html(Gbk(Shortened(address.c_str()).c_str())) + "</code></p>";
  if (!failure.engine.empty())
    page += std::string("<p>") +
            "\xcd\xf8\xd2\xb3\xd2\xfd\xc7\xe6\xb5\xc4\xb1\xa8\xb8\xe6\xa3\xba" +
            Html(failure.engine) + "</p>";  // 网页引擎的报告：
  if (!failure.certificate.empty())
    page += "<div class=cert>" + Html(failure.certificate) + "</div>";
  page +=
      std::string("<p>") + "\xc4\xe3\xbf\xc9\xd2\xd4\xa3\xba" +
      "</p><ul><li>" +  // 你可以：
      "\xbc\xec\xb2\xe9\xb5\xd8\xd6\xb7\xd3\xd0\xc3\xbb\xd3\xd0\xd0\xb4\xb4\xed"
      "\xa1\xa3" +
      "</li><li>" +  // 检查地址有没有写错。
      "\xc8\xb7\xc8\xcf\xb7\xfe\xce\xf1\xc6\xf7\xd2\xd1\xbe\xad\xc6\xf4\xb6\xaf"
      "\xa3\xac\xcd\xf8\xc2\xe7\xd2\xd1\xbe\xad\xc1\xac\xcd\xa8\xa1\xa3" +
      "</li><li>" +  // 确认服务器已经启动，网络已经连通。
      "\xcb\xa2\xd0\xc2\xd4\xda\xd4\xcb\xd0\xd0\xca\xb1\xa3\xac\xb7\xfe\xce\xf1"
      "\xc6\xf7\xd2\xbb\xd3\xd0\xbb\xd8\xb4\xf0\xa3\xac\xd2\xb3\xc3\xe6\xbe\xcd"
      "\xbb\xe1\xd7\xd4\xb6\xaf\xb3\xf6\xcf\xd6\xa1\xa3" +
      "</li></ul>";  // 刷新在运行时，服务器一有回答，页面就会自动出现。
  if (!failure.certificate_pem.empty())
    page += std::string("<details><summary>") +
            "\xd6\xa4\xca\xe9\xa3\xa8PEM\xa3\xa9" +
            "</summary><pre>" +  // 证书（PEM）
            Html(failure.certificate_pem) + "</pre></details>";
  return GbkToUtf8(page + "</body></html>");
}

}  // namespace units::web
