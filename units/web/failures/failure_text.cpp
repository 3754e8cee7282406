/*
 * Turns a load that went wrong into Chinese text for the reader, in two steps. A Describe function
 * first reduces an engine error, a certificate or an HTTP status to a Failure; NoticeText or
 * ErrorPage then lays that Failure out as plain text or as HTML. Both layouts go through Fill,
 * which puts values into {{name}} templates and escapes them only for HTML. Text from outside,
 * such as addresses, engine messages and certificate names, is cleaned and cut by Shown before it
 * is laid out. The functions share no state but the constant wording and tables, so they can be
 * called in any order.
 */
#include "units/web/failures/failure_text.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

#include "units/gobject.h"
#include "units/web/address.h"
#include "units/web/clean_text.h"
#include "units/web/failures/failure_page_html.h"

namespace units::web {
namespace {

// Every word the program says of a failure, as the reader sees it. In the
// longer ones, {{name}} is where Fill puts a value.
constexpr struct Words {
  // What failed.
  const char* refused = "服务器拒绝了连接";
  const char* timed_out = "服务器没有在时限内应答";
  const char* interrupted = "连接被中断，服务器没有回答";
  const char* not_found = "找不到服务器：无法解析主机名";
  const char* unreachable = "网络不通，到不了服务器";
  const char* proxy = "代理服务器出错";
  const char* tls = "无法建立安全连接（TLS）";
  const char* no_file = "文件不存在";
  const char* cannot_show = "这个地址无法显示";
  // The general answer to the engine's CANNOT_SHOW_URI; WhatFailed gives bad_host instead when the
  // host itself holds a forbidden character.
  const char* malformed = "这个地址不合规则，无法显示";
  const char* bad_host = "地址里的主机名有主机名不能有的字符，无法显示";
  const char* restricted_port =
      "网页引擎不让网页连接这个端口：这个端口是留给别的服务用的";
  // Chosen when the address the server sent the view to is neither http nor https, whatever error
  // the engine reported.
  const char* sent_elsewhere = "服务器把页面转到了网页引擎不显示的地址";
  const char* process_ended =
      "网页引擎在载入时结束了页面的进程；服务器把页面转到本机文件的地址"
      "（file:）时就会这样";
  const char* other = "页面无法载入";
  const char* offline = "离线浏览中，缓存里没有这个页面";
  const char* certificate = "服务器的证书未通过验证";
  const char* server_error = "服务器回答 HTTP {{status}}（{{phrase}}）";
  // The 500 is part of the sentence, not a slot, so it does not follow a limit changed elsewhere.
  const char* runaway_page =
      "这个页面不停地改变自己的地址（每秒超过 500 次），本程序已把它停下；"
      "下次刷新时重新载入";

  // What is wrong with a certificate.
  const char* self_signed = "自签名证书，没有受信任的颁发者";
  const char* unknown_issuer = "颁发者未知，不受信任";
  const char* other_host = "证书不是为这个主机颁发的";
  const char* not_yet_valid = "证书尚未生效";
  const char* expired = "证书已过期";
  const char* revoked = "证书已被吊销";
  const char* insecure = "证书使用了不安全的算法";
  const char* certificate_error = "证书有误";
  // Goes only between two reasons, never before the first or after the last.
  const char* reason_separator = "；";

  // The notice.
  // What failed and since when come first: a notice cut short keeps them.
  const char* notice =
      "{{what}}，自 {{since}} 起刷新失败，仍显示 {{last_good}} 载入的页面。"
      "地址：{{address}}";
  // This and the next begin with a blank because NoticeText appends them straight after the
  // notice's own sentence.
  const char* notice_sent_to = " 服务器把页面转到：{{sent_to}}";
  const char* notice_engine = " 网页引擎的报告：{{engine}}";
  // Used only when the certificate has a subject; without one NoticeText gives the reasons alone,
  // so that no label stands before an empty value.
  const char* notice_certificate =
      "{{reasons}}。\n主题：{{subject}}\n颁发者：{{issuer}}\n"
      "有效期：{{valid_from}} 至 {{valid_to}}\nSHA-256 指纹：{{fingerprint}}\n"
      "{{trust}}";
  const char* recovered = "刷新已恢复";
  // While failures recur, and while refreshes come back but not yet often
  // enough in a row for the notice to go.
  const char* recurring = "最近 {{refreshes}} 次刷新中有 {{failed}} 次失败。";
  const char* recovering =
      "最近 {{refreshes}} 次刷新中有 {{failed}} 次失败，之后的 {{good}} "
      "次已经成功。";
  const char* unauthorized =
      "服务器要求登录（HTTP 401），没有可用的用户名和密码；显示的是服务器的"
      "回答。自 {{since}} 起是这样，之前的页面载入于 {{last_good}}。";

  // The program's page.
  const char* title = "无法打开这个页面";
  const char* address_label = "地址：";
  const char* sent_to_label = "服务器把页面转到：";
  const char* engine_label = "网页引擎的报告：";
  const char* subject_label = "主题：";
  const char* issuer_label = "颁发者：";
  const char* validity_label = "有效期：";
  // Filled by itself in ErrorPage, and the result handed to the page as the single value
  // "validity".
  const char* validity = "{{valid_from}} 至 {{valid_to}}";
  const char* fingerprint_label = "SHA-256 指纹：";
  const char* trust =
      "要信任这个证书，请先从可靠的途径核对指纹，再把证书（PEM 格式，文件名以 "
      ".crt 结尾）复制到 /usr/local/share/ca-certificates/，运行 sudo "
      "update-ca-certificates，然后重新启动本程序。网页引擎的 "
      "TLS（glib-networking 的 GnuTLS 后端）只读取系统信任库 "
      "/etc/ssl/certs/ca-certificates.crt，个人的证书库对它无效。";
  const char* advice_label = "你可以：";
  const char* advice_address = "检查地址有没有写错。";
  const char* advice_server = "确认服务器已经启动，网络已经连通。";
  const char* advice_refresh =
      "刷新在运行时，服务器一有回答，页面就会自动出现。";
  const char* pem_label = "证书（PEM）";
  const char* cut = "…";
} kWords;

// What failed, by the engine's error: the first row that matches is taken;
// kAnyCode matches every code of its domain.
constexpr int kAnyCode = -1;
struct ErrorWords {
  // A function and not a value: an error domain's quark is handed out at run time, so a constexpr
  // table can hold only the means to ask for it.
  GQuark (*domain)();
  int code;
  const char* what;
};
// Order matters where a domain has both single codes and kAnyCode: the policy domain's catch-all
// has to stay below its two specific rows, or it would hide them. G_IO_ERROR and
// WEBKIT_NETWORK_ERROR have no catch-all, so their unlisted codes end as kWords.other.
constexpr ErrorWords kErrorWords[] = {
    {g_resolver_error_quark, kAnyCode, kWords.not_found},
    {g_tls_error_quark, kAnyCode, kWords.tls},
    {g_io_error_quark, G_IO_ERROR_CONNECTION_REFUSED, kWords.refused},
    {g_io_error_quark, G_IO_ERROR_TIMED_OUT, kWords.timed_out},
    {g_io_error_quark, G_IO_ERROR_CONNECTION_CLOSED, kWords.interrupted},
    {g_io_error_quark, G_IO_ERROR_NOT_CONNECTED, kWords.interrupted},
    {g_io_error_quark, G_IO_ERROR_HOST_NOT_FOUND, kWords.not_found},
    {g_io_error_quark, G_IO_ERROR_HOST_UNREACHABLE, kWords.unreachable},
    {g_io_error_quark, G_IO_ERROR_NETWORK_UNREACHABLE, kWords.unreachable},
    {g_io_error_quark, G_IO_ERROR_PROXY_FAILED, kWords.proxy},
    {g_io_error_quark, G_IO_ERROR_PROXY_AUTH_FAILED, kWords.proxy},
    {g_io_error_quark, G_IO_ERROR_PROXY_NEED_AUTH, kWords.proxy},
    {g_io_error_quark, G_IO_ERROR_PROXY_NOT_ALLOWED, kWords.proxy},
    // A file: address that names no file.
    {g_io_error_quark, G_IO_ERROR_NOT_FOUND, kWords.no_file},
    {webkit_network_error_quark, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST,
     kWords.no_file},
    {webkit_network_error_quark, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL,
     kWords.cannot_show},
    {webkit_policy_error_quark, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT,
     kWords.restricted_port},
    {webkit_policy_error_quark, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI,
     kWords.malformed},
    {webkit_policy_error_quark, kAnyCode, kWords.cannot_show},
};

// What is wrong with a certificate, flag by flag, in this order; an unknown
// issuer is told apart by the certificate itself.
struct CertificateWords {
  GTlsCertificateFlags flag;
  const char* reason;
};
// G_TLS_CERTIFICATE_UNKNOWN_CA has no row: CertificateReasons handles it before this table, as its
// words depend on the names in the certificate. The order here is the order the reader sees, so
// BAD_IDENTITY with EXPIRED gives the wrong host first, then the expiry.
constexpr CertificateWords kCertificateWords[] = {
    {G_TLS_CERTIFICATE_BAD_IDENTITY, kWords.other_host},
    {G_TLS_CERTIFICATE_NOT_ACTIVATED, kWords.not_yet_valid},
    {G_TLS_CERTIFICATE_EXPIRED, kWords.expired},
    {G_TLS_CERTIFICATE_REVOKED, kWords.revoked},
    {G_TLS_CERTIFICATE_INSECURE, kWords.insecure},
    {G_TLS_CERTIFICATE_GENERIC_ERROR, kWords.certificate_error},
};

// A GDateTime from the engine or GLib, freed with its holder.
struct DateTimeUnref {
  // unique_ptr does not call this for a null pointer, so a holder of no date needs no check.
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};
using DateTimePtr = std::unique_ptr<GDateTime, DateTimeUnref>;

// A null time gives an empty string, which callers use to mean that there is no date to show.
std::string Format(GDateTime* time, const char* format) {
  return time ? TakeString(g_date_time_format(time, format)) : std::string();
}

// The length is passed because a view need not end in a NUL. Empty text returns early since a
// default view's data() is null, which g_markup_escape_text does not accept.
std::string Escaped(std::string_view text) {
  if (text.empty()) return {};
  return TakeString(
      g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
}

// Whatever stands before the first colon, unchecked: "data:text/html,x" gives "data", and an
// address without a colon gives an empty view, which IsWebScheme turns down.
std::string_view SchemeOf(std::string_view address) {
  const std::size_t colon = address.find(':');
  return colon == std::string_view::npos ? std::string_view()
                                         : address.substr(0, colon);
}

// Ignores case, so "HTTP" counts as well. The view is copied to a string because
// g_ascii_strcasecmp reads up to a NUL, and the view ends in the middle of the address.
bool IsWebScheme(std::string_view scheme) {
  return g_ascii_strcasecmp(std::string(scheme).c_str(), "http") == 0 ||
         g_ascii_strcasecmp(std::string(scheme).c_str(), "https") == 0;
}

// "host[:port]" of "scheme://[user@]host[:port]/...", empty if the address
// has no "//" part.
std::string_view HostAndPort(std::string_view address) {
  const std::size_t slashes = address.find("://");
  if (slashes == std::string_view::npos) return {};
  std::string_view authority = address.substr(slashes + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Without an "@" rfind gives npos, and npos + 1 wraps to 0, so the whole authority is kept.
  return authority.substr(authority.rfind('@') + 1);
}

// The host holds a character that no host name holds: a blank or control,
// or one of %<>[\]^| outside an IPv6 literal's brackets.
bool HostHasForbiddenCharacter(std::string_view address) {
  std::string_view host = HostAndPort(address);
  // A bracketed literal is full of colons and brackets, so it skips the tests below; here it
  // counts as bad only when its closing bracket is missing.
  if (host.starts_with('[')) return host.find(']') == std::string_view::npos;
  host = host.substr(0, host.find(':'));
  return std::any_of(host.begin(), host.end(), [](char c) {
    // Unsigned, so that the bytes of a UTF-8 host name, 0x80 and up, do not turn negative and pass
    // for controls.
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f ||
           std::string_view("%<>[\\]^|").find(c) != std::string_view::npos;
  });
}

// Gives the words for an error, with a fallback for a null error or one that no row matches, so
// the result is never null. The address serves only to tell a bad host name from other addresses
// the engine will not show.
const char* WhatFailed(const GError* error, std::string_view address) {
  if (!error) return kWords.other;
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) &&
      HostHasForbiddenCharacter(address))
    return kWords.bad_host;
  for (const ErrorWords& row : kErrorWords) {
    if (error->domain == row.domain() &&
        (row.code == kAnyCode || error->code == row.code))
      return row.what;
  }
  return kWords.other;
}

// Joins the words for each flag set in `errors`; no known flag gives an empty string. A
// certificate whose subject equals its issuer, with UNKNOWN_CA and EXPIRED set, reads
// "自签名证书，没有受信任的颁发者；证书已过期".
std::string CertificateReasons(GTlsCertificate* certificate,
                               GTlsCertificateFlags errors) {
  std::string reasons;
  const auto add = [&](const char* reason) {
    if (!reasons.empty()) reasons += kWords.reason_separator;
    reasons += reason;
  };
  if (errors & G_TLS_CERTIFICATE_UNKNOWN_CA) {
    const std::string subject =
        certificate
            ? TakeString(g_tls_certificate_get_subject_name(certificate))
            : std::string();
    const std::string issuer =
        certificate ? TakeString(g_tls_certificate_get_issuer_name(certificate))
                    : std::string();
    // Two empty names are equal too, so an unnamed or null certificate must be kept from passing
    // for a self-signed one; it gets the unknown issuer.
    add(!subject.empty() && subject == issuer ? kWords.self_signed
                                              : kWords.unknown_issuer);
  }
  for (const CertificateWords& row : kCertificateWords)
    if (errors & row.flag) add(row.reason);
  return reasons;
}

// The slots the notice's certificate lines and the page's certificate box
// share.
Slots CertificateSlots(const CertificateFacts& c) {
  // The slots are views into `c`, not copies: `c` has to outlive them.
  return {{"reasons", c.reasons},   {"subject", c.subject},
          {"issuer", c.issuer},     {"valid_from", c.valid_from},
          {"valid_to", c.valid_to}, {"fingerprint", c.fingerprint},
          {"trust", kWords.trust}};
}

}  // namespace

// Cleans outside text and keeps it to kLongestShown, with the cut mark added on top of that
// length.
std::string Shown(std::string_view utf8) {
  // Whether something was cut is found by cleaning again with room for one more character and
  // seeing if the result grows. Comparing with the input's size would not do: cleaning can drop
  // characters, and text shortened only by that needs no cut mark.
  std::string shown = CleanText(utf8, kLongestShown);
  // Cut only if there is more to show after it.
  if (CleanText(utf8, kLongestShown + 1).size() > shown.size())
    shown += kWords.cut;
  return shown;
}

// Copies `text`, replacing {{name}} by its slot's value and keeping {{#name}}...{{/name}} only if
// that value is not empty. With a = "" the text "{{#a}}x{{/a}}y" gives "y"; with a = "1" it gives
// "xy". Only values are escaped for HTML; the template's own text is copied as it is. Values are
// never searched for slots, so an address or certificate name that holds "{{what}}" shows just
// those characters.
std::string Fill(std::string_view text, const Slots& slots, bool html) {
  // The first slot of that name wins, and an unknown name gives an empty value, so a misspelled
  // slot vanishes without an error.
  const auto value = [&](std::string_view name) {
    for (const auto& [slot, given] : slots)
      if (slot == name) return given;
    return std::string_view();
  };
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t open = text.find("{{");
    const std::size_t close =
        open == std::string_view::npos ? open : text.find("}}", open + 2);
    // No further complete slot: the rest is copied as it stands, even an opening "{{" that is
    // never closed.
    if (close == std::string_view::npos) {
      out += text;
      break;
    }
    out += text.substr(0, open);
    std::string_view name = text.substr(open + 2, close - open - 2);
    text.remove_prefix(close + 2);
    if (name.starts_with('#')) {
      name.remove_prefix(1);
      const std::string end = "{{/" + std::string(name) + "}}";
      // The first end mark of that name closes the section, so a section cannot hold another of
      // the same name; sections of different names can nest.
      const std::size_t at = text.find(end);
      const std::string_view inside = text.substr(0, at);
      // Without an end mark the section runs to the end of the text. `inside` is a view of its own
      // and stays valid while `text` moves on.
      text.remove_prefix(at == std::string_view::npos ? text.size()
                                                      : at + end.size());
      if (!value(name).empty()) out += Fill(inside, slots, html);
    } else {
      out += html ? Escaped(value(name)) : std::string(value(name));
    }
  }
  return out;
}

// False for a null error and for loads that were cancelled or taken over by a policy decision:
// these end with an error although nothing went wrong that the reader should hear of.
// DescribeLoadError does not ask this itself and would find words for them too.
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

// The causes are tried from the most certain to the least: offline first, then a redirect out of
// the web, then the engine's error. The engine's message and the redirect's address are kept in
// each case, whichever words are chosen.
Failure DescribeLoadError(const GError* error, bool offline,
                          std::string_view address, std::string_view sent_to) {
  Failure failure;
  if (offline)
    failure.what = kWords.offline;
  else if (!sent_to.empty() && !IsWebScheme(SchemeOf(sent_to)))
    failure.what = kWords.sent_elsewhere;
  else
    failure.what = WhatFailed(error, sent_to.empty() ? address : sent_to);
  if (error && error->message) failure.engine = Shown(error->message);
  if (!sent_to.empty()) failure.sent_to = Shown(ShownAddress(sent_to));
  return failure;
}

Failure DescribeRestrictedPort() { return {.what = kWords.restricted_port}; }

Failure DescribeEndedProcess() { return {.what = kWords.process_ended}; }

// The result has its certificate part even for a null certificate, then with the reasons alone and
// the other fields empty.
Failure DescribeCertificate(GTlsCertificate* certificate,
                            GTlsCertificateFlags errors,
                            std::string_view sent_to) {
  Failure failure{.what = kWords.certificate};
  if (!sent_to.empty()) failure.sent_to = Shown(ShownAddress(sent_to));
  // A reference into `failure`, so what is set below lands in the returned value.
  CertificateFacts& facts = failure.certificate.emplace();
  facts.reasons = CertificateReasons(certificate, errors);
  if (!certificate) return failure;
  // The getters hand over their reference, which the holders release. A certificate without such a
  // date gives null, and Format makes that an empty string.
  DateTimePtr from(g_tls_certificate_get_not_valid_before(certificate));
  DateTimePtr to(g_tls_certificate_get_not_valid_after(certificate));
  constexpr char kDate[] = "%Y-%m-%d %H:%M UTC";
  facts.subject =
      Shown(TakeString(g_tls_certificate_get_subject_name(certificate)));
  facts.issuer =
      Shown(TakeString(g_tls_certificate_get_issuer_name(certificate)));
  facts.valid_from = Format(from.get(), kDate);
  facts.valid_to = Format(to.get(), kDate);
  // The fingerprint and the PEM do not go through Shown: the reader compares the one and copies
  // the other, and a cut would spoil both.
  facts.fingerprint = CertificateFingerprint(certificate);
  gchar* pem = nullptr;
  g_object_get(certificate, "certificate-pem", &pem, nullptr);
  facts.pem = TakeString(pem);
  return failure;
}

// SHA-256 of the certificate's DER bytes as 32 upper-case pairs with colons between them, 95
// characters in all: "ab12..." becomes "AB:12:...". Empty if there is no certificate or it gives
// no DER.
std::string CertificateFingerprint(GTlsCertificate* certificate) {
  if (!certificate) return {};
  GByteArray* der = nullptr;
  g_object_get(certificate, "certificate", &der, nullptr);
  if (!der) return {};
  const std::string hex = TakeString(
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len));
  // g_object_get returned a reference of our own; it is released only after the checksum has read
  // the bytes.
  g_byte_array_unref(der);
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    if (!out.empty()) out += ':';
    out += g_ascii_toupper(hex[i]);
    out += g_ascii_toupper(hex[i + 1]);
  }
  return out;
}

Failure DescribeNoAnswer() {
  Failure failure;
  failure.what = kWords.timed_out;
  return failure;
}

Failure DescribeRunawayPage() {
  Failure failure;
  failure.what = kWords.runaway_page;
  return failure;
}

Failure DescribeServerError(unsigned status) {
  Failure failure;
  // Slots hold views, and the string from to_string lives only to the end of this statement; Fill
  // returns a string of its own before that. Putting the slots in a variable first would leave the
  // view dangling.
  failure.what = Fill(kWords.server_error,
                      {{"status", std::to_string(status)},
                       {"phrase", soup_status_get_phrase(status)}},
                      false);
  return failure;
}

// The local time of day, with the date in front unless both times fall on the same local day:
// 23:59:58 seen ten seconds later, after midnight, gets its date. Empty if either time is out of
// GDateTime's range.
std::string NoticeTime(gint64 unix_us, gint64 now_us) {
  DateTimePtr time(g_date_time_new_from_unix_local(unix_us / G_USEC_PER_SEC));
  DateTimePtr now(g_date_time_new_from_unix_local(now_us / G_USEC_PER_SEC));
  if (!time || !now) return {};
  // The year is compared too, as the same day number comes round each year.
  const bool today =
      g_date_time_get_year(time.get()) == g_date_time_get_year(now.get()) &&
      g_date_time_get_day_of_year(time.get()) ==
          g_date_time_get_day_of_year(now.get());
  return Format(time.get(), today ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S");
}

// Takes the failures first although the sentence names the refreshes first: (3, 10) reads "最近 10
// 次刷新中有 3 次失败。"
std::string RecurringText(int failed, int refreshes) {
  return Fill(kWords.recurring,
              {{"refreshes", std::to_string(refreshes)},
               {"failed", std::to_string(failed)}},
              false);
}

std::string RecoveringText(int failed, int refreshes, int good) {
  return Fill(kWords.recovering,
              {{"refreshes", std::to_string(refreshes)},
               {"failed", std::to_string(failed)},
               {"good", std::to_string(good)}},
              false);
}

// Without a date on any day, unlike NoticeTime; empty if the time is out of range.
std::string ClockTime(gint64 unix_us) {
  DateTimePtr time(g_date_time_new_from_unix_local(unix_us / G_USEC_PER_SEC));
  return Format(time.get(), "%H:%M:%S");
}

// Puts the notice together from separately filled pieces: the main sentence, then the redirect and
// the engine's message if there are any, then the certificate on lines of its own. The failure's
// texts went through Shown when it was described; only the address is still raw and is cleaned
// here.
std::string NoticeText(const Failure& failure, const std::string& address,
                       const std::string& since, const std::string& last_good) {
  const std::string shown = Shown(ShownAddress(address));
  std::string text = Fill(kWords.notice,
                          {{"what", failure.what},
                           {"address", shown},
                           {"since", since},
                           {"last_good", last_good}},
                          false);
  if (!failure.sent_to.empty())
    text += Fill(kWords.notice_sent_to, {{"sent_to", failure.sent_to}}, false);
  if (!failure.engine.empty())
    text += Fill(kWords.notice_engine, {{"engine", failure.engine}}, false);
  if (failure.certificate)
    text += "\n" + Fill(failure.certificate->subject.empty()
                            ? "{{reasons}}。"
                            : kWords.notice_certificate,
                        CertificateSlots(*failure.certificate), false);
  return text;
}

std::string RecoveredText() { return kWords.recovered; }

std::string UnauthorizedText(const std::string& since,
                             const std::string& last_good) {
  return Fill(kWords.unauthorized, {{"since", since}, {"last_good", last_good}},
              false);
}

// Fills the page's HTML with the failure. Values go in unescaped here, since the last Fill escapes
// each of them once; escaping one earlier would show the reader its entities.
std::string ErrorPage(const Failure& failure, const std::string& address) {
  // `shown` and `validity` are variables of this function because the slots only point to them and
  // are read at the very end.
  const std::string shown = Shown(ShownAddress(address));
  Slots slots = {
      {"title", kWords.title},
      {"what", failure.what},
      {"address_label", kWords.address_label},
      {"address", shown},
      {"sent_to_label", kWords.sent_to_label},
      {"sent_to", failure.sent_to},
      {"engine_label", kWords.engine_label},
      {"engine", failure.engine},
      {"advice_label", kWords.advice_label},
      {"advice_address", kWords.advice_address},
      {"advice_server", kWords.advice_server},
      {"advice_refresh", kWords.advice_refresh},
  };
  // Declared outside the block below for that reason, and filled before its slot is added, as a
  // later change to the string could leave the view pointing at freed memory. It stays empty when
  // the certificate has no start date.
  std::string validity;
  if (failure.certificate) {
    const CertificateFacts& c = *failure.certificate;
    if (!c.valid_from.empty())
      validity =
          Fill(kWords.validity,
               {{"valid_from", c.valid_from}, {"valid_to", c.valid_to}}, false);
    const Slots more = CertificateSlots(c);
    // Copying the slots copies views into `failure` and kWords, not into `more`, so they stay good
    // after `more` is gone.
    slots.insert(slots.end(), more.begin(), more.end());
    slots.insert(slots.end(), {{"subject_label", kWords.subject_label},
                               {"issuer_label", kWords.issuer_label},
                               {"validity_label", kWords.validity_label},
                               {"validity", validity},
                               {"fingerprint_label", kWords.fingerprint_label},
                               {"pem_label", kWords.pem_label},
                               {"pem", c.pem}});
  }
  return Fill(kFailurePageHtml, slots, true);
}

}  // namespace units::web
