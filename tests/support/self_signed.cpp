#include "tests/support/self_signed.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <stdexcept>
#include <vector>

namespace testsupport {
namespace {

// Runs `argv` and gives its output; throws when it fails.
std::string Run(const std::vector<std::string>& argv) {
  // The pointers borrow from `argv`, which outlives the synchronous call; the null entry ends the
  // list.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* e = nullptr;
  const bool ran =
      g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                   nullptr, &out, &err, &status, &e);
  // Everything is copied and freed before the check below can throw. If the command could not be
  // started, the message comes from the GError instead of its stderr.
  std::string output = out ? out : "";
  const std::string errors = err ? err : (e ? e->message : "");
  g_free(out);
  g_free(err);
  if (e) g_error_free(e);
  // A command that started but exited with a nonzero status fails too.
  if (!ran || !g_spawn_check_wait_status(status, nullptr))
    throw std::runtime_error(argv[0] + " failed: " + errors);
  return output;
}

void WriteFile(const std::string& path, const std::string& text) {
  if (!g_file_set_contents(path.c_str(), text.c_str(),
                           static_cast<gssize>(text.size()), nullptr))
    throw std::runtime_error("cannot write " + path);
}

// The request's settings for openssl: the subject in UTF-8, each value with
// the characters openssl's settings syntax reads itself escaped.
std::string RequestSettings(const Subject& subject) {
  std::string text =
      "[req]\ndistinguished_name = subject\nprompt = no\nutf8 = yes\n"
      "string_mask = utf8only\n[subject]\n";
  int n = 0;
  for (const auto& [field, value] : subject) {
    // A field named twice is told apart by a prefix, which openssl drops.
    text += std::to_string(n++) + "." + field + " = ";
    for (const char c : value) {
      if (c == '\\' || c == '"' || c == '\'' || c == '#' || c == '$')
        text += '\\';
      text += c;
    }
    text += '\n';
  }
  return text;
}

std::string ReadFile(const std::string& path) {
  gchar* text = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr))
    throw std::runtime_error("cannot read " + path);
  std::string copy = text;
  g_free(text);
  return copy;
}

}  // namespace

SelfSigned MakeSelfSigned(const std::string& common_name) {
  return MakeSelfSigned(Subject{{"CN", common_name}});
}

SelfSigned MakeSelfSigned(const Subject& subject) {
  gchar* dir = g_dir_make_tmp("self-signed-XXXXXX", nullptr);
  if (!dir) throw std::runtime_error("no temporary directory");
  const std::string base = dir;
  g_free(dir);
  const std::string cert = base + "/cert.pem";
  const std::string key = base + "/key.pem";
  const std::string settings = base + "/request.cnf";
  SelfSigned made;
  try {
    WriteFile(settings, RequestSettings(subject));
    Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
         "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-config",
         settings, "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key,
         "-out", cert});
    made.pem = ReadFile(cert) + ReadFile(key);
    // "sha256 Fingerprint=AB:CD:...\n"
    const std::string line = Run(
        {"openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"});
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      throw std::runtime_error("no fingerprint in: " + line);
    made.fingerprint =
        line.substr(eq + 1, line.find_first_of("\r\n", eq) - eq - 1);
  } catch (...) {
    g_remove(settings.c_str());
    g_remove(cert.c_str());
    g_remove(key.c_str());
    g_rmdir(base.c_str());
    throw;
  }
  g_remove(settings.c_str());
  g_remove(cert.c_str());
  g_remove(key.c_str());
  g_rmdir(base.c_str());
  return made;
}

}  // namespace testsupport
