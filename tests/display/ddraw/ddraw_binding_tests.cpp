// The DDraw module: binding "DDraw.dll" at start-up, and the result texts.
//
// This binary lies in a folder without the runtime beside it, so that only WIN32_LIBRARY_DIR
// decides whether the library is found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "display/DDraw.h"
#include "display/DDrawWrap.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The build's bin folder, where the runtime is.
std::string RuntimeFolder() {
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin").string();
}

// Binding runs once per process, so each case runs in a child process of its own.
void InFreshProcess(const std::function<void()>& body) {
  EXPECT_EXIT(
      {
        body();
        std::exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DDrawBinding, MissingLibraryLeavesTheEntriesNullAndInitDDrawThrows) {
  const TempDir empty("ddraw-binding-empty");
  ASSERT_FALSE(empty.Path().empty());
  InFreshProcess([&] {
    setenv("WIN32_LIBRARY_DIR", empty.Path().c_str(), 1);
    InitDDrawModule();
    EXPECT_EQ(DDrawLib, nullptr);
    EXPECT_EQ(DirectDrawCreate, nullptr);
    EXPECT_EQ(DirectDrawCreateClipper, nullptr);
    EXPECT_EQ(DirectDrawEnumerate, nullptr);
    try {
      InitDDraw(nullptr, DDSCL_NORMAL, nullptr, false, false);
      ADD_FAILURE() << "no exception";
    } catch (const DDrawException& e) {
      EXPECT_EQ(e.Message().rfind("DirectDrawCreate: ", 0), 0u) << e.Message();
    }
    FinalizeDDrawWrapModule();
    FinalizeDDrawModule();
  });
}

TEST(DDrawBinding, BindsEveryEntryOnceAndFreesTheLibrary) {
  InFreshProcess([] {
    setenv("WIN32_LIBRARY_DIR", RuntimeFolder().c_str(), 1);
    InitDDrawModule();
    ASSERT_NE(DDrawLib, nullptr);
    EXPECT_NE(DirectDrawEnumerateA, nullptr);
    EXPECT_NE(DirectDrawEnumerateW, nullptr);
    EXPECT_NE(DirectDrawEnumerateExA, nullptr);
    EXPECT_NE(DirectDrawEnumerateExW, nullptr);
    EXPECT_NE(DirectDrawCreate, nullptr);
    EXPECT_NE(DirectDrawCreateClipper, nullptr);
    EXPECT_EQ(DirectDrawEnumerate, DirectDrawEnumerateA);
    EXPECT_EQ(DirectDrawEnumerateEx, DirectDrawEnumerateExA);
    const HMODULE first = DDrawLib;
    InitDDrawModule();  // a second request changes nothing
    EXPECT_EQ(DDrawLib, first);
    FinalizeDDrawModule();
    EXPECT_EQ(DDrawLib, nullptr);
    EXPECT_EQ(DirectDrawCreate, nullptr);
  });
}

// The guard looks at the running executable's own file name, so the probe below runs in a copy
// of this binary under the name in question.
TEST(DDrawBinding, StartedFromTheDevelopmentEnvironmentNothingIsLoaded) {
  const TempDir folder("ddraw-binding-guard");
  ASSERT_FALSE(folder.Path().empty());
  struct Case {
    const char* name;
    const char* expect;
  };
  const Case cases[] = {{"zbworkbench.exe", "unloaded"},  // compared in upper case
                        {"zbworkbench", "loaded"}};
  for (const Case& c : cases) {
    const fs::path copy = folder / c.name;
    fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
    const std::string command = "WIN32_LIBRARY_DIR='" + RuntimeFolder() +
                                "' DDRAW_GUARD_EXPECT=" + c.expect + " '" + copy.string() +
                                "' --gtest_filter=DDrawBinding.GuardProbe >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << c.name;
  }
}

TEST(DDrawBinding, GuardProbe) {
  const char* expect = std::getenv("DDRAW_GUARD_EXPECT");
  if (!expect) GTEST_SKIP() << "run by StartedFromTheDevelopmentEnvironmentNothingIsLoaded";
  InitDDrawModule();
  EXPECT_EQ(DDrawLib != nullptr, std::string(expect) == "loaded");
  EXPECT_EQ(DirectDrawCreate != nullptr, std::string(expect) == "loaded");
}

// ---- Result texts -------------------------------------------------------------------------------

TEST(DDResultText, QuotedTextsAndTheFallback) {
  struct Case {
    HRESULT code;
    const char* text;
  };
  const Case cases[] = {
      {DD_OK, "The request completed successfully."},
      {DDERR_GENERIC, "Generic failure."},
      {DDERR_UNSUPPORTED, "Action not supported."},
      {DDERR_INVALIDPARAMS, "One or more of the parameters passed to the function are incorrect."},
      {DDERR_NOTINITIALIZED,
       "An attempt was made to invoke an interface member of a DirectDraw object created by "
       "CoCreateInstance() before it was initialized."},
      {DDERR_OUTOFMEMORY, "DirectDraw does not have enough memory to perform the operation."},
      {DDERR_OUTOFVIDEOMEMORY, "DirectDraw does not have enough memory to perform the operation."},
      {DDERR_SURFACELOST,
       "Access to this surface is being refused because the surface memory is gone. The "
       "DirectDrawSurface object representing this surface should have Restore called on it."},
      {DDERR_WRONGMODE,
       "This surface can not be restored because it was created in a different mode."},
      {DDERR_NOCOOPERATIVELEVELSET,
       "Create function called without DirectDraw object method SetCooperativeLevel being "
       "called."},
      {DDERR_DCALREADYCREATED,
       "A DC has already been returned for this surface. Only one DC can be retrieved per "
       "surface."},
      {DDERR_NOALPHAHW,
       "Operation could not be carried out because there is no alpha accleration hardware "
       "present or available."},
      {DDERR_OVERLAYCOLORKEYONLYONEACTIVE,
       "Can only have ony color key active at one time for overlays."},
      {DDERR_WASSTILLDRAWING,
       "Informs DirectDraw that the previous Blt which is transfering information to or from "
       "this Surface is incomplete."},
      {DDERR_NOTLOCKED,
       "Surface was not locked.  An attempt to unlock a surface that was not locked at all, or "
       "by this process, has been attempted."},
      {DDERR_BLTFASTCANTCLIP,
       " if a clipper object is attached to the source surface passed into a BltFast call."},
      {DDERR_NOMIRRORHW,
       "Operation could not be carried out because there is no hardware present or available."},
      {DDERR_NOCOLORKEYHW,
       "Operation could not be carried out because there is no hardware support of the "
       "destination color key."},
      {DDERR_NOSTRETCHHW,
       "Operation could not be carried out because there is no hardware support for "
       "stretching."},
      {DDERR_NOVSYNCHW,
       "Operation could not be carried out because there is no hardware support for vertical "
       "blank synchronized operations."},
      {DDERR_NOZBUFFERHW,
       "Operation could not be carried out because there is no hardware support for zbuffer "
       "blitting."},
      // Not in the table: a positive success code and two codes DirectDraw also defines.
      {DD_FALSE, "Unrecognized Error"},
      {DDERR_NODIRECTDRAWSUPPORT, "Unrecognized Error"},
      {DDERR_CANTLOCKSURFACE, "Unrecognized Error"},
      {static_cast<HRESULT>(0x88760000u + 9999), "Unrecognized Error"},
  };
  for (const Case& c : cases) EXPECT_EQ(DDResultText(c.code), c.text) << std::hex << c.code;
}

TEST(DDResultText, TheHardwareAbsenceRowsShareTheirWording) {
  const HRESULT rows[] = {DDERR_NOALPHAHW,   DDERR_NOCOLORCONVHW, DDERR_NOMIRRORHW,
                          DDERR_NOOVERLAYHW, DDERR_NORASTEROPHW,  DDERR_NOROTATIONHW,
                          DDERR_NOTEXTUREHW, DDERR_NOMIPMAPHW};
  const std::string head = "Operation could not be carried out because there is no";
  const std::string tail = "present or available.";
  for (HRESULT code : rows) {
    const std::string text = DDResultText(code);
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
}

}  // namespace
