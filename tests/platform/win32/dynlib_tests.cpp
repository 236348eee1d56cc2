#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/LibraryBinding.h"
#include "platform/win32/Win32.h"
#include "tests/platform/win32/probe.h"

namespace {

// Where the test runtimes are: bin/ (beside this program) and bin/testlibs/.
std::string ExeDir() {
  const std::string p = LibraryPathFor("x.dll");
  return p.substr(0, p.rfind('/') + 1);
}

class DynLib : public ::testing::Test {
 protected:
  void SetUp() override { unsetenv("WIN32_LIBRARY_DIR"); }
  void TearDown() override { unsetenv("WIN32_LIBRARY_DIR"); }
};

int WhereOf(HMODULE lib) {
  auto where = GetProcAddressAs<ProbeWhereFn>(lib, "ProbeWhere");
  return where ? where() : 0;
}

}  // namespace

TEST_F(DynLib, NamesMapToSharedObjectsBesideTheExecutable) {
  const std::string dir = ExeDir();
  EXPECT_EQ(LibraryPathFor("DDraw.dll"), dir + "ddraw.so");
  EXPECT_EQ(LibraryPathFor("DPLAYX.DLL"), dir + "dplayx.so");
  EXPECT_EQ(LibraryPathFor("DInput"), dir + "dinput.so");  // no extension: as if ".dll"
  EXPECT_EQ(LibraryPathFor("/opt/x/Thing.so"), "/opt/x/Thing.so");
}

TEST_F(DynLib, MissingLibraryGivesZeroAndNullEntries) {
  SetLastError(0);
  HMODULE lib = LoadLibraryA("NoSuchRuntime.dll");
  EXPECT_EQ(lib, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  // The binding modules look up entries in the handle they got, whatever it is.
  EXPECT_EQ(GetProcAddress(lib, "DirectDrawCreate"), nullptr);
  EXPECT_EQ(FreeLibrary(lib), FALSE);
  // A bare name is never looked up in the system's folders: libc is not ours.
  EXPECT_EQ(LoadLibraryA("libc.so.6"), nullptr);
}

TEST_F(DynLib, LoadsARuntimeAndFindsItsEntries) {
  HMODULE lib = LoadLibraryA("ZbProbe.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(WhereOf(lib), 1);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(lib, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(FreeLibrary(lib), TRUE);
}

TEST_F(DynLib, SettingNamesAFolderSearchedFirst) {
  const std::string testlibs = ExeDir() + "testlibs";
  setenv("WIN32_LIBRARY_DIR", testlibs.c_str(), 1);
  HMODULE lib = LoadLibraryA("ZbProbe.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(WhereOf(lib), 2);
  FreeLibrary(lib);
  // A library the folder does not have still comes from beside the executable.
  setenv("WIN32_LIBRARY_DIR", "/nonexistent-folder", 1);
  lib = LoadLibraryA("ZbProbe.dll");
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(WhereOf(lib), 1);
  FreeLibrary(lib);
}

namespace {

std::string SystemText(DWORD code) {
  char buf[1024];
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buf, sizeof(buf), nullptr);
  return buf;
}

}  // namespace

TEST_F(DynLib, ALibraryThatIsThereButBrokenSaysWhy) {
  // Missing: the plain text. Needing a library that is not installed, or not a shared object at
  // all: a code of its own and the loader's reason, so a user can tell the cases apart.
  LoadLibraryA("NoSuchRuntime.dll");
  EXPECT_EQ(SystemText(GetLastError()), "The specified module could not be found.");

  EXPECT_EQ(LoadLibraryA("ZbNeedsDep.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_DLL_NOT_FOUND);
  EXPECT_NE(SystemText(ERROR_DLL_NOT_FOUND).find("libzbprobe_dep.so"), std::string::npos)
      << SystemText(ERROR_DLL_NOT_FOUND);

  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zb-dynlib-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "garbage.so") << "not a shared object";
  setenv("WIN32_LIBRARY_DIR", dir.c_str(), 1);
  EXPECT_EQ(LoadLibraryA("Garbage.dll"), nullptr);
  const DWORD code = GetLastError();
  const std::string text = SystemText(code);
  fs::remove_all(dir);
  EXPECT_EQ(code, ERROR_BAD_EXE_FORMAT);
  EXPECT_NE(text.find("garbage.so"), std::string::npos) << text;
}

// A binding module's table: aliases share their export, a missing entry stays null, the library
// goes once its entries are cleared, and a let-go binding loads nothing again.
TEST_F(DynLib, ABindingFillsItsTableOnceAndClearsItBeforeTheLibraryGoes) {
  HMODULE module = nullptr;
  ProbeWhereFn where = nullptr, alias = nullptr, missing = nullptr;
  TLibraryBinding binding("ZbProbe.dll", module,
                          {{where, "ProbeWhere"}, {alias, "ProbeWhere"}, {missing, "NoSuchEntry"}});
  binding.Unbind();  // before Bind: nothing to let go, and Bind still loads
  binding.Bind();
  ASSERT_NE(module, nullptr);
  ASSERT_NE(where, nullptr);
  EXPECT_EQ(where(), 1);
  EXPECT_EQ(alias, where);
  EXPECT_EQ(missing, nullptr);
  const HMODULE first = module;
  binding.Bind();
  EXPECT_EQ(module, first);
  binding.Unbind();
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(where, nullptr);
  EXPECT_EQ(alias, nullptr);
  binding.Bind();
  EXPECT_EQ(module, nullptr);

  HMODULE none = nullptr;
  ProbeWhereFn notLoaded = nullptr;
  TLibraryBinding held("ZbProbe.dll", none, {{notLoaded, "ProbeWhere"}});
  held.Bind(false);  // the development environment keeps the library
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(notLoaded, nullptr);
}
