// The tree as `cmake --install` lays it out, installed into a folder of the test's own: the
// programs start from there and find their runtimes there, the menu entries name them, and the
// Debian package holds exactly that.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Process.h"
#include "tests/support/Require.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/support/XServer.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// What the package and the installed tree hold under the prefix (folders left out).
const std::vector<std::string> Installed = {
    "games/vimble",
    "games/zabbo",
    "games/zblaunch",
    "lib/zabbo/ddraw.so",
    "lib/zabbo/dinput.so",
    "lib/zabbo/dplayx.so",
    "lib/zabbo/libcom.so",
    "lib/zabbo/libvcl.so",
    "lib/zabbo/libwin32.so",
    "lib/zabbo/libwinmm.so",
    "lib/zabbo/libwinmm_clock.so",
    "share/applications/org.zabbo.Vimble.desktop",
    "share/applications/org.zabbo.Zabbo.desktop",
    "share/doc/zabbo/changelog.gz",
    "share/doc/zabbo/copyright",
    "share/icons/hicolor/scalable/apps/org.zabbo.Vimble.svg",
    "share/icons/hicolor/scalable/apps/org.zabbo.Zabbo.svg",
    "share/lintian/overrides/zabbo",
    "share/man/man1/vimble.1.gz",
    "share/man/man6/zabbo.6.gz",
    "share/man/man6/zblaunch.6.gz",
    "share/metainfo/org.zabbo.Vimble.metainfo.xml",
    "share/metainfo/org.zabbo.Zabbo.metainfo.xml",
    "share/zabbo/d_bang.wav",
    "share/zabbo/sbounce.wav",
};

// Where a program is installed: a games package keeps them in games/, as Debian wants.
fs::path ProgramPath(const std::string& program) {
  return fs::path("games") / program;
}

std::string Quoted(const fs::path& p) {
  return "'" + p.string() + "'";
}

std::vector<std::string> FilesUnder(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
  std::sort(files.begin(), files.end());
  return files;
}

// One install of this build tree for all the tests of the binary, under /usr.
class InstalledTree : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dest = std::make_unique<TempDir>("zb-install");
    installed = CommandSucceeds(std::string("DESTDIR=") + Quoted(dest->Path()) + " " + ZB_CMAKE +
                                " --install " + ZB_BUILD_DIR + " --prefix /usr");
  }
  static void TearDownTestSuite() { dest.reset(); }
  void SetUp() override { ASSERT_TRUE(installed) << "cmake --install failed"; }

  static fs::path Prefix() { return dest->Path() / "usr"; }

  // A program of the installed tree on an X server of the test's own, in a network namespace of
  // its own, with nothing pointing it at the build tree.
  std::unique_ptr<Child> Start(const std::string& program, const XServer& screen) {
    ChildOptions options;
    options.prefix = IsolatedPrefix();
    options.env = {screen.DisplayEnv(),  "QT_QPA_PLATFORM=xcb", "SDL_AUDIODRIVER=dummy",
                   "ZABBO_LOG_STDOUT=1", "WIN32_LIBRARY_DIR",   "LD_LIBRARY_PATH"};
    options.output = ChildOutput::Capture;
    return std::make_unique<Child>(
        std::vector<std::string>{(Prefix() / ProgramPath(program)).string()}, options);
  }

  static std::unique_ptr<TempDir> dest;
  static bool installed;
};
std::unique_ptr<TempDir> InstalledTree::dest;
bool InstalledTree::installed = false;

TEST_F(InstalledTree, HoldsTheProgramsTheirRuntimesAndTheirDesktopFiles) {
  EXPECT_EQ(FilesUnder(Prefix()), Installed);
  // The programs find their libraries beside the prefix's lib/zabbo, wherever the prefix is.
  const auto runpath = CommandOutput("readelf -d " + Quoted(Prefix() / ProgramPath("zabbo")));
  ASSERT_TRUE(runpath);
  EXPECT_NE(runpath->find("[$ORIGIN/../lib/zabbo]"), std::string::npos) << *runpath;
}

TEST_F(InstalledTree, ZabboStartsWithTheInstalledRuntimes) {
  if (!RequireTools({"Xvfb", "xdotool", "unshare"}) || !RequireNetworkNamespaces()) return;
  XServer screen;
  ASSERT_TRUE(screen.Running()) << screen.Log();
  auto zabbo = Start("zabbo", screen);
  ASSERT_TRUE(zabbo->Started());
  // A lone copy: the DirectPlay runtime searched and made a session, so it was loaded; the
  // window shows its status caption, so DirectDraw and DirectInput were too.
  const bool logged = WaitUntil([&] {
    const std::string out = zabbo->Output();
    return out.find("log: Using TCP/IP (local subnet)\nlog: Searching Sessions...\n") !=
               std::string::npos &&
           out.find("log: Creating Session ") != std::string::npos;
  });
  EXPECT_TRUE(logged) << zabbo->Output();
  std::string window;
  EXPECT_TRUE(WaitUntil([&] { return !(window = WindowNamed(screen.Display(), "^Tybo")).empty(); }))
      << zabbo->Output();
  EXPECT_EQ(zabbo->Output().find("cannot"), std::string::npos) << zabbo->Output();
  EXPECT_TRUE(zabbo->Running());
}

TEST_F(InstalledTree, VimbleStartsAndSaysThatThereIsNoStick) {
  if (!RequireTools({"Xvfb", "xdotool", "unshare"}) || !RequireNetworkNamespaces()) return;
  XServer screen;
  ASSERT_TRUE(screen.Running()) << screen.Log();
  auto vimble = Start("vimble", screen);
  ASSERT_TRUE(vimble->Started());
  // No joystick on this machine's emulation-free screen: its message box, from the installed
  // input runtime's enumeration.
  EXPECT_TRUE(WaitUntil([&] { return !WindowNamed(screen.Display(), "^vimble$").empty(); }))
      << vimble->Output();
  EXPECT_TRUE(vimble->Running()) << vimble->Output();
}

TEST_F(InstalledTree, MenuEntriesNameInstalledProgramsAndIconsAndValidate) {
  for (const std::string app : {"Zabbo", "Vimble"}) {
    const fs::path entry = Prefix() / ("share/applications/org.zabbo." + app + ".desktop");
    std::ifstream in(entry);
    std::string line, exec, icon;
    while (std::getline(in, line)) {
      if (line.rfind("Exec=", 0) == 0) exec = line.substr(5);
      if (line.rfind("Icon=", 0) == 0) icon = line.substr(5);
    }
    const std::string program = exec.substr(0, exec.find(' '));
    EXPECT_FALSE(program.empty()) << entry;
    EXPECT_TRUE(fs::exists(Prefix() / ProgramPath(program))) << app << ": Exec=" << exec;
    EXPECT_TRUE(fs::exists(Prefix() / ("share/icons/hicolor/scalable/apps/" + icon + ".svg")))
        << app << ": Icon=" << icon;
  }
  if (!RequireTools({"desktop-file-validate", "appstreamcli"})) return;
  const auto entries = CommandOutput("desktop-file-validate " +
                                     Quoted(Prefix() / "share/applications") + "/*.desktop 2>&1");
  EXPECT_TRUE(entries && entries->empty()) << (entries ? *entries : "failed");
  EXPECT_TRUE(CommandSucceeds("appstreamcli validate --no-net " +
                              Quoted(Prefix() / "share/metainfo") + "/*.metainfo.xml"));
}

// The package of this tree: what it installs and what it depends on.
TEST(Package, HoldsTheInstalledTreeAndItsLibrariesDependencies) {
  if (!RequireTools({"dpkg-deb", "dpkg-shlibdeps"})) return;
  TempDir out("zb-package");
  const std::string made = std::string("cd ") + Quoted(out.Path()) + " && " + ZB_CPACK +
                           " -G DEB --config " + ZB_BUILD_DIR + "/CPackConfig.cmake" + " -B " +
                           Quoted(out.Path()) + " >cpack.log 2>&1";
  ASSERT_TRUE(CommandSucceeds(made))
      << CommandOutput("cat " + Quoted(out / "cpack.log")).value_or("");
  const auto deb = CommandOutput("ls " + Quoted(out.Path()) + "/zabbo_*.deb");
  ASSERT_TRUE(deb && !deb->empty());
  const std::string file = deb->substr(0, deb->find('\n'));
  const auto contents = CommandOutput("dpkg-deb -c '" + file + "' | awk '$1 !~ /^d/ {print $6}'");
  ASSERT_TRUE(contents);
  std::vector<std::string> listed;
  std::istringstream lines(*contents);
  for (std::string l; std::getline(lines, l);) listed.push_back(l.substr(l.find("/usr/") + 5));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, Installed);
  const auto depends = CommandOutput("dpkg-deb -f '" + file + "' Depends");
  ASSERT_TRUE(depends);
  for (const char* lib :
       {"libqt6widgets6", "libsdl2-2.0-0", "libenet7", "libevdev2", "qt6-qpa-plugins"})
    EXPECT_NE(depends->find(lib), std::string::npos) << lib << " in " << *depends;
  // Debian's policy, as lintian checks it: no error and no warning (what it is told to accept
  // has its reason in dist/lintian-overrides).
  if (!RequireTools({"lintian"})) return;
  // (Its scratch files go into the test's folder: lintian leaves one behind.)
  const auto said = CommandOutput("TMPDIR=" + Quoted(out.Path()) +
                                  " lintian --tag-display-limit 0 --fail-on error,warning '" +
                                  file + "' 2>&1 | grep -E '^[EW]: ' || true");
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "");
}

}  // namespace
