// The Debian package as a user's machine meets it: unpacked into a temporary
// folder, every file sits where the desktop looks for it, the entries point
// at each other, Depends names exactly the packages whose libraries the
// binary loads and those of the programs the engine's sandbox runs, and the
// unpacked binary shows the window the desktop entry
// describes. The package is built by the autorefresh_deb fixture.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/desktop/launch_feedback.h"
#include "tests/support/child_process.h"
#include "tests/support/input.h"
#include "tests/support/program_under_test.h"
#include "tests/support/x11_query.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testsupport::ProgramUnderTest;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::XConnection;
using testsupport::XWindowId;

constexpr const char* kPackageDir = AUTOREFRESH_PACKAGE_DIR;
constexpr const char* kDataDir = AUTOREFRESH_DATA_DIR;
constexpr const char* kAppId = AUTOREFRESH_APP_ID;
constexpr const char* kVersion = AUTOREFRESH_VERSION;
constexpr const char* kSourceDir = AUTOREFRESH_SOURCE_DIR;
constexpr const char* kBuiltBinary = AUTOREFRESH_BUILT_BINARY;
constexpr const char* kCompiler = AUTOREFRESH_CXX_COMPILER;
constexpr bool kHardened = AUTOREFRESH_HARDENED;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a tool that must succeed; its standard output.
std::string Output(std::vector<std::string> argv) {
  const std::string shown = argv[0];
  RunResult r = testsupport::RunProgram(std::move(argv), seconds(60));
  EXPECT_TRUE(r.Succeeded())
      << shown << ": " << (r.status ? r.status->ToString() : "timeout") << "\n"
      << r.out << r.err;
  return r.out;
}

// Keys of the [Desktop Entry] group, untranslated ones only.
std::map<std::string, std::string> DesktopEntry(const fs::path& path) {
  std::map<std::string, std::string> keys;
  bool in_group = false;
  for (const std::string& line : Lines(ReadFile(path))) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_group || eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    if (key.find('[') == std::string::npos) keys[key] = line.substr(eq + 1);
  }
  return keys;
}

// Text of the first <tag ...>text</tag> in `xml`, or of an attribute given as
// tag@attr.
std::optional<std::string> XmlFirst(const std::string& xml,
                                    const std::string& what) {
  const std::size_t at = what.find('@');
  const std::regex pattern =
      at == std::string::npos
          ? std::regex("<" + what + "(\\s[^>]*)?>\\s*([^<]*?)\\s*</" + what +
                       ">")
          : std::regex("<" + what.substr(0, at) + "\\s[^>]*\\b" +
                       what.substr(at + 1) + "=\"([^\"]*)\"");
  std::smatch m;
  if (!std::regex_search(xml, m, pattern)) return std::nullopt;
  return m[at == std::string::npos ? 2 : 1].str();
}

std::set<std::string> SplitPackageList(const std::string& field) {
  std::set<std::string> names;
  std::istringstream in(field);
  for (std::string item; std::getline(in, item, ',');) {
    // "libc6 (>= 2.34)" -> "libc6"; alternatives are not expected here.
    const std::size_t start = item.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const std::size_t end = item.find_first_of(" (", start);
    names.insert(item.substr(start, end - start));
  }
  return names;
}

// The one package the fixture built.
fs::path ThePackage() {
  std::vector<fs::path> debs;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(kPackageDir, error)) {
    if (entry.path().extension() == ".deb") debs.push_back(entry.path());
  }
  EXPECT_EQ(debs.size(), 1u) << "packages in " << kPackageDir;
  return debs.empty() ? fs::path() : debs.front();
}

class DebianPackage : public testing::Test {
 protected:
  void SetUp() override {
    deb_ = ThePackage();
    ASSERT_FALSE(deb_.empty());
    RunResult r = testsupport::RunProgram(
        {"dpkg-deb", "-x", deb_.string(), root_.path().string()}, seconds(60));
    ASSERT_TRUE(r.Succeeded()) << r.err;
  }

  std::string Field(const std::string& name) {
    std::string value = Output({"dpkg-deb", "-f", deb_.string(), name});
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  fs::path Root() const { return root_.path(); }
  fs::path Binary() const { return root_.path() / "usr/bin/autorefresh"; }
  fs::path Entry() const {
    return root_.path() / "usr/share/applications" /
           (std::string(kAppId) + ".desktop");
  }
  fs::path Icon() const {
    return root_.path() / "usr/share/icons/hicolor/scalable/apps" /
           (std::string(kAppId) + ".svg");
  }
  fs::path Metainfo() const {
    return root_.path() / "usr/share/metainfo" /
           (std::string(kAppId) + ".metainfo.xml");
  }

  fs::path Doc(const std::string& name) const {
    return root_.path() / "usr/share/doc/autorefresh" / name;
  }
  fs::path ManPage() const {
    return root_.path() / "usr/share/man/man1/autorefresh.1.gz";
  }

  fs::path deb_;
  TempDir root_{"autorefresh-deb"};
};

TEST_F(DebianPackage, HoldsExactlyTheProgramAndItsDesktopFilesInTheirPlaces) {
  std::set<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(Root())) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), Root()));
  }
  std::set<fs::path> expected;
  for (const fs::path& path : {Binary(), Entry(), Icon(), Metainfo(), ManPage(),
                               Doc("changelog.gz"), Doc("copyright")}) {
    expected.insert(fs::relative(path, Root()));
  }
  EXPECT_EQ(files, expected);

  struct stat st {};
  ASSERT_EQ(stat(Binary().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111)
      << "mode " << std::oct << st.st_mode;
  for (const fs::path& data : {Entry(), Icon(), Metainfo(), ManPage(),
                               Doc("changelog.gz"), Doc("copyright")}) {
    ASSERT_EQ(stat(data.c_str(), &st), 0) << data;
    EXPECT_EQ(st.st_mode & 0777, 0644u) << data;
  }

  // The taskbar's picture and the window's own are one and the same.
  EXPECT_EQ(ReadFile(Icon()), ReadFile(fs::path(kDataDir) / "autorefresh.svg"));

  // A packaged binary carries no debugging symbols.
  const std::string sections = Output({"readelf", "-S", "-W", Binary()});
  EXPECT_EQ(sections.find(".debug_info"), std::string::npos);
}

TEST_F(DebianPackage, EntriesPointAtEachOtherAndAtTheInstalledFiles) {
  std::map<std::string, std::string> entry = DesktopEntry(Entry());
  // A program on the desktop's PATH (/usr/bin), with no field codes or
  // arguments: the program reads no command line.
  const std::string exec = entry["Exec"];
  EXPECT_TRUE(fs::is_regular_file(Root() / "usr/bin" / exec)) << exec;
  EXPECT_EQ(exec.find_first_of("% "), std::string::npos) << exec;
  EXPECT_EQ(entry["TryExec"], exec);
  EXPECT_EQ(entry["Icon"], fs::path(Icon()).stem().string());
  EXPECT_EQ(entry["StartupNotify"], "true");
  EXPECT_FALSE(entry["Name"].empty());

  const std::string xml = ReadFile(Metainfo());
  EXPECT_EQ(XmlFirst(xml, "id"), kAppId);
  EXPECT_EQ(XmlFirst(xml, "launchable"), Entry().filename().string());
  EXPECT_EQ(XmlFirst(xml, "binary"), Binary().filename().string());
  // Releases are listed newest first; the newest is this package.
  EXPECT_EQ(XmlFirst(xml, "release@version"), kVersion);

  // The validator again, now over the installed tree, where it also checks
  // the metainfo against the desktop entry it launches.
  RunResult r = testsupport::RunProgram(
      {"appstreamcli", "validate-tree", "--no-net", Root().string()},
      seconds(60));
  EXPECT_TRUE(r.Succeeded()) << r.out << r.err;
}

// The header of a file made by gzip -9n (RFC 1952): no file name and no time
// of the build in it, and the best compression.
void ExpectReproducibleGzip(const fs::path& gz) {
  const std::string bytes = ReadFile(gz);
  ASSERT_GE(bytes.size(), 10u) << gz;
  EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << gz;
  EXPECT_EQ(bytes[3] & 0x08, 0) << gz << " holds a file name";
  EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << gz << " holds a time";
  EXPECT_EQ(bytes[8], 2) << gz << " is not compressed with -9";
}

std::string Gunzip(const fs::path& gz) { return Output({"gzip", "-dc", gz}); }

TEST_F(DebianPackage, DocumentsAreTheSourcesCompressedReproducibly) {
  const fs::path source(kSourceDir);
  ExpectReproducibleGzip(ManPage());
  ExpectReproducibleGzip(Doc("changelog.gz"));
  EXPECT_EQ(Gunzip(ManPage()), ReadFile(source / "data/autorefresh.1"));
  EXPECT_EQ(Gunzip(Doc("changelog.gz")),
            ReadFile(source / "packaging/changelog"));
  EXPECT_EQ(ReadFile(Doc("copyright")),
            ReadFile(source / "packaging/copyright"));
}

// A release bumped in one place and forgotten in another shows here: the
// changelog, the manual page and the metainfo name the same version and day.
TEST_F(DebianPackage, ChangelogManPageAndMetainfoNameThisRelease) {
  const fs::path changelog = Root() / "changelog";
  std::ofstream(changelog, std::ios::binary) << Gunzip(Doc("changelog.gz"));
  auto field = [&](const char* name) {
    std::string value =
        Output({"dpkg-parsechangelog", "-l", changelog.string(), "-S", name});
    value.erase(value.find_last_not_of('\n') + 1);
    return value;
  };
  EXPECT_EQ(field("Version"), kVersion);
  EXPECT_EQ(field("Source"), "autorefresh");
  std::string day = Output({"date", "-u", "-d", field("Date"), "+%Y-%m-%d"});
  day.erase(day.find_last_not_of('\n') + 1);

  const std::string xml = ReadFile(Metainfo());
  EXPECT_EQ(XmlFirst(xml, "release@date"), day);

  // .TH AUTOREFRESH 1 <day> "autorefresh <version>" ...
  std::smatch th;
  const std::string man = Gunzip(ManPage());
  ASSERT_TRUE(std::regex_search(
      man, th, std::regex(R"re((^|\n)\.TH AUTOREFRESH 1 (\S+) "([^"]*)")re")))
      << man.substr(0, 200);
  EXPECT_EQ(th[2].str(), day);
  EXPECT_EQ(th[3].str(), std::string("autorefresh ") + kVersion);
}

// The copyright file carries the licence of LICENSE word for word, under the
// name Debian gives it, and the metainfo names the same licence.
TEST_F(DebianPackage, CopyrightFileCarriesTheLicenceOfTheSource) {
  const std::string copyright = ReadFile(Doc("copyright"));
  EXPECT_TRUE(copyright.starts_with(
      "Format: https://www.debian.org/doc/packaging-manuals/"
      "copyright-format/1.0/\n"));
  EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 The autorefresh "
                           "authors\nLicense: Expat\n"),
            std::string::npos)
      << copyright;

  // LICENSE from its permission notice on, as a DEP-5 text: each line
  // indented by one space, an empty line written " .".
  const std::string license = ReadFile(fs::path(kSourceDir) / "LICENSE");
  ASSERT_TRUE(license.starts_with("MIT License\n")) << license.substr(0, 80);
  const std::size_t notice = license.find("Permission is hereby granted");
  ASSERT_NE(notice, std::string::npos);
  std::string expat = "\nLicense: Expat\n";
  for (const std::string& line : Lines(license.substr(notice))) {
    expat += line.empty() ? " .\n" : " " + line + "\n";
  }
  EXPECT_TRUE(copyright.ends_with(expat))
      << "copyright:\n"
      << copyright << "\nwanted at its end:\n"
      << expat;

  EXPECT_EQ(XmlFirst(ReadFile(Metainfo()), "project_license"), "MIT");
}

// Lines " Name: verdict" of hardening-check, by name.
std::map<std::string, std::string> HardeningVerdicts(const std::string& out) {
  std::map<std::string, std::string> verdicts;
  const std::regex line(R"(^ (\S[^:]*): (.*)$)");
  for (const std::string& text : Lines(out)) {
    std::smatch m;
    if (std::regex_match(text, m, line)) verdicts[m[1]] = m[2];
  }
  return verdicts;
}

// Whether a linked object carries the x86 CET marking (IBT and shadow
// stack), which the linker gives a program only when every input has it.
bool CarriesCetMarking(const fs::path& object) {
  return Output({"readelf", "-n", object}).find("x86 feature: IBT, SHSTK") !=
         std::string::npos;
}

std::string BuildId(const fs::path& binary) {
  std::smatch m;
  const std::string notes = Output({"readelf", "-n", binary});
  std::regex_search(notes, m, std::regex(R"(Build ID: ([0-9a-f]+))"));
  return m.empty() ? std::string() : m[1].str();
}

TEST_F(DebianPackage, BinaryIsHardenedAndStrippedAsDebianBuildsIt) {
  if (!kHardened) GTEST_SKIP() << "a build without the hardening flags";

  RunResult check = testsupport::RunProgram(
      {"hardening-check", Binary().string()}, seconds(60));
  ASSERT_TRUE(check.status) << "hardening-check timed out";
  std::map<std::string, std::string> verdicts = HardeningVerdicts(check.out);
  for (const char* name : {"Position Independent Executable", "Stack protected",
                           "Fortify Source functions", "Read-only relocations",
                           "Immediate binding"}) {
    EXPECT_TRUE(verdicts[name].starts_with("yes"))
        << name << ": " << verdicts[name] << "\n"
        << check.out;
  }
  // hardening-check recognises only the probing loop that g++ puts in a
  // function whose frame may pass a page; where no frame does, it cannot
  // tell and says "unknown". The compiler's own record below settles it.
  EXPECT_FALSE(verdicts["Stack clash protection"].starts_with("no"))
      << check.out;
  // The linker marks a program for CET only when every object it links has
  // the marking, the C library's start files included; with start files that
  // have it, so must the program.
  const bool start_files_marked = std::ranges::all_of(
      std::vector<std::string>{"Scrt1.o", "crti.o", "crtn.o"},
      [](const std::string& name) {
        std::string path = Output({kCompiler, "-print-file-name=" + name});
        path.erase(path.find_last_not_of('\n') + 1);
        return CarriesCetMarking(path);
      });
  if (start_files_marked) {
    EXPECT_TRUE(verdicts["Control flow integrity"].starts_with("yes"))
        << check.out;
  }

  // As dh_strip leaves it: no compiler identification, no .note section.
  const std::regex section(R"(\]\s+(\.\S+)\s)");
  std::set<std::string> sections;
  for (const std::string& line :
       Lines(Output({"readelf", "-S", "-W", Binary()}))) {
    std::smatch m;
    if (std::regex_search(line, m, section)) sections.insert(m[1]);
  }
  EXPECT_TRUE(sections.contains(".text")) << testing::PrintToString(sections);
  EXPECT_FALSE(sections.contains(".comment"));
  EXPECT_FALSE(sections.contains(".note"));

  // The build's unstripped binary is the packaged one, and it records how
  // each of the program's own sources was compiled.
  ASSERT_EQ(BuildId(kBuiltBinary), BuildId(Binary()));
  const std::string info =
      Output({"readelf", "--debug-dump=info", "--dwarf-depth=1", kBuiltBinary});
  const std::regex producer(R"(DW_AT_producer\s.*: (GNU .*)$)");
  const std::regex name(R"(DW_AT_name\s.*: (/\S+)$)");
  std::string flags;
  int own_units = 0;
  for (const std::string& line : Lines(info)) {
    std::smatch m;
    if (std::regex_search(line, m, producer)) {
      flags = m[1].str() + " ";
    } else if (std::regex_search(line, m, name) &&
               m[1].str().starts_with(std::string(kSourceDir) + "/")) {
      ++own_units;
      for (const char* flag :
           {" -fPIE ", " -fstack-protector-strong ",
            " -fstack-clash-protection ", " -fcf-protection"}) {
        EXPECT_NE(flags.find(flag), std::string::npos)
            << m[1] << " built without" << flag << ": " << flags;
      }
    }
  }
  if (own_units == 0) GTEST_SKIP() << "no debugging information to read";
  EXPECT_GE(own_units, 4) << info.substr(0, 2000);
}

// The packages that own the libraries the binary names in DT_NEEDED.
std::set<std::string> OwnersOfNeededLibraries(const fs::path& binary) {
  std::set<std::string> needed;
  const std::regex needed_line(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  for (const std::string& line : Lines(Output({"readelf", "-d", binary}))) {
    std::smatch m;
    if (std::regex_search(line, m, needed_line)) needed.insert(m[1]);
  }
  EXPECT_FALSE(needed.empty());

  // Where the loader finds each of them on this machine.
  std::set<std::string> owners;
  const std::regex ldd_line(R"(^\s*(\S+) => (\S+) )");
  for (const std::string& line : Lines(Output({"ldd", binary}))) {
    std::smatch m;
    if (!std::regex_search(line, m, ldd_line) || !needed.contains(m[1])) {
      continue;
    }
    const fs::path path = fs::canonical(m[2].str());
    // dpkg knows a merged-/usr file under either of its names.
    std::string owner_line;
    for (const std::string& name :
         {path.string(), "/" + fs::relative(path, "/usr").string()}) {
      RunResult r = testsupport::RunProgram({"dpkg", "-S", name}, seconds(30));
      if (r.Succeeded()) {
        owner_line = r.out;
        break;
      }
    }
    EXPECT_FALSE(owner_line.empty()) << "no package owns " << path;
    // "libgtk-3-0:amd64: /usr/lib/..." -> "libgtk-3-0"
    owners.insert(owner_line.substr(0, owner_line.find(':')));
    needed.erase(m[1].str());
  }
  EXPECT_TRUE(needed.empty())
      << "ldd did not resolve " << testing::PrintToString(needed);
  return owners;
}

TEST_F(DebianPackage, ControlFieldsDescribeThisBuildAndItsLibraries) {
  EXPECT_EQ(Field("Package"), "autorefresh");
  EXPECT_EQ(Field("Version"), kVersion);
  std::string arch = Output({"dpkg", "--print-architecture"});
  arch.erase(arch.find_last_not_of('\n') + 1);
  EXPECT_EQ(Field("Architecture"), arch);
  EXPECT_FALSE(Field("Maintainer").empty());
  EXPECT_FALSE(Field("Description").empty());

  // Computed from the binary: every library it loads is covered, with the
  // version its symbols need. Besides, the packages of the programs the
  // engine runs each page process under (it names their paths), and nothing
  // else.
  const std::string depends = Field("Depends");
  std::set<std::string> expected = OwnersOfNeededLibraries(Binary());
  for (const char* program : {"/usr/bin/bwrap", "/usr/bin/xdg-dbus-proxy"}) {
    RunResult r = testsupport::RunProgram({"dpkg", "-S", program}, seconds(30));
    ASSERT_TRUE(r.Succeeded()) << "no package owns " << program;
    expected.insert(r.out.substr(0, r.out.find(':')));
  }
  EXPECT_EQ(SplitPackageList(depends), expected) << "Depends: " << depends;
  EXPECT_NE(depends.find("libgtk-3-0 (>= "), std::string::npos) << depends;
}

// The class the taskbar groups by and the entry's StartupWMClass agree, the
// launch feedback ends when the window maps, and Escape ends the program.
TEST_F(DebianPackage, UnpackedProgramShowsTheWindowTheEntryDescribes) {
  const std::string wm_class = DesktopEntry(Entry())["StartupWMClass"];
  ASSERT_FALSE(wm_class.empty());

  XConnection x;
  desktoptest::StartupMessages feedback;
  const std::string startup_id =
      "autorefresh-test-" + std::to_string(getpid()) + "_TIME0";
  ProgramUnderTest program(
      Binary().string(),
      {.extra_env = {
           "DESKTOP_STARTUP_ID=" + startup_id,
           // The start page is on the network: send it to a closed loopback
           // port instead of out of the machine.
           "GIO_USE_PROXY_RESOLVER=libproxy",
           "http_proxy=http://127.0.0.1:9",
           "https_proxy=http://127.0.0.1:9",
       }});
  std::optional<XWindowId> window = program.WaitForWindow(x, seconds(20));
  ASSERT_TRUE(window) << "no window; stderr: " << program.Stderr();

  std::optional<testsupport::WmClass> klass = x.Class(*window);
  ASSERT_TRUE(klass);
  EXPECT_EQ(klass->klass, wm_class);
  EXPECT_EQ(klass->instance, wm_class);  // the GTK program name
  std::optional<std::pair<int, int>> icon =
      desktoptest::FirstIconSize(x, *window);
  ASSERT_TRUE(icon) << "no _NET_WM_ICON";
  EXPECT_GT(icon->first, 0);
  EXPECT_GT(icon->second, 0);

  std::optional<std::string> removed = feedback.WaitFor("remove:", seconds(10));
  ASSERT_TRUE(removed) << "launch feedback never ended; got "
                       << testing::PrintToString(feedback.messages());
  EXPECT_NE(removed->find(startup_id), std::string::npos) << *removed;

  x.SetInputFocus(*window);
  ASSERT_TRUE(x.WaitForFocusWithin(*window, seconds(5)));
  ASSERT_TRUE(testsupport::PressKey("Escape"));
  std::optional<testsupport::ExitStatus> status =
      program.WaitForExit(seconds(10));
  ASSERT_TRUE(status) << "Escape did not end the program";
  EXPECT_TRUE(status->Succeeded()) << *status << "; " << program.Stderr();
}

}  // namespace
