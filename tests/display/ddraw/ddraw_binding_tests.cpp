// The DDraw module: binding "DDraw.dll" at start-up, and the result texts.
//
// This binary lies in a folder without the runtime beside it, so that only WIN32_LIBRARY_DIR
// decides whether the library is found.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "display/DDraw.h"
#include "display/DDrawWrap.h"
#include "platform/ddraw/DDrawTest.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// The variable and the module's pointers are process-wide state, so the body runs through
// InFreshProcess and leaves the other tests' binding alone.
TEST(DDrawBinding, MissingLibraryLeavesTheEntriesNullAndInitDDrawThrows) {
  const TempDir empty("ddraw-binding-empty");
  // With an empty path the variable would name no folder, and the null checks below would say
  // nothing about a folder without the library.
  ASSERT_FALSE(empty.Path().empty());
  InFreshProcess([&] {
    // Set before InitDDrawModule, which does the binding; the final 1 replaces a value inherited
    // from the caller's environment.
    setenv("WIN32_LIBRARY_DIR", empty.Path().c_str(), 1);
    InitDDrawModule();
    EXPECT_EQ(DDrawLib, nullptr);
    EXPECT_EQ(DirectDrawCreate, nullptr);
    EXPECT_EQ(DirectDrawCreateClipper, nullptr);
    EXPECT_EQ(DirectDrawEnumerate, nullptr);
    try {
      // InitDDrawModule reports nothing when the library is missing: the failure surfaces here, at
      // the first attempt to create a DirectDraw object.
      InitDDraw(nullptr, DDSCL_NORMAL, nullptr, false, false);
      // Reached only when InitDDraw returns. The failure is not fatal, so the finalizers below
      // still run.
      ADD_FAILURE() << "no exception";
    } catch (const DDrawException& e) {
      // rfind from position 0 can match only at the start, so this checks the prefix naming the
      // failed call and leaves the rest of the message free.
      EXPECT_EQ(e.Message().rfind("DirectDrawCreate: ", 0), 0u) << e.Message();
    }
    // Both finalizers run here after a bind that found nothing, so they have to cope with a null
    // DDrawLib.
    FinalizeDDrawWrapModule();
    FinalizeDDrawModule();
  });
}

TEST(DDrawBinding, BindsEveryEntryOnceAndFreesTheLibrary) {
  InFreshProcess([] {
    setenv("WIN32_LIBRARY_DIR", RuntimeFolder().c_str(), 1);
    InitDDrawModule();
    // Fatal, as everything below needs the handle; in a lambda it leaves only the lambda.
    ASSERT_NE(DDrawLib, nullptr);
    EXPECT_NE(DirectDrawEnumerateA, nullptr);
    EXPECT_NE(DirectDrawEnumerateW, nullptr);
    EXPECT_NE(DirectDrawEnumerateExA, nullptr);
    EXPECT_NE(DirectDrawEnumerateExW, nullptr);
    EXPECT_NE(DirectDrawCreate, nullptr);
    EXPECT_NE(DirectDrawCreateClipper, nullptr);
    // The names without a suffix stand for the A variants. Two null pointers would compare equal
    // too, which is why the non-null checks come first.
    EXPECT_EQ(DirectDrawEnumerate, DirectDrawEnumerateA);
    EXPECT_EQ(DirectDrawEnumerateEx, DirectDrawEnumerateExA);
    // The test controls come whole through their one entry; the programs never bind them.
    const DDrawTestControl* control = DDrawTestControlOf(DDrawLib);
    // Fatal, because the next check reads members through this pointer.
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->SimulateDisplay && control->UseRealDisplay && control->DriveClock &&
                control->ClockNs && control->UseRealClock);
    EXPECT_EQ(DDrawTestControlOf(nullptr), nullptr);
    const HMODULE first = DDrawLib;
    InitDDrawModule();  // a second request changes nothing
    EXPECT_EQ(DDrawLib, first);
    // Two inits are followed by this single finalize, and the handle must be null afterwards:
    // requests are not counted.
    FinalizeDDrawModule();
    EXPECT_EQ(DDrawLib, nullptr);
    EXPECT_EQ(DirectDrawCreate, nullptr);
  });
}

// Run as "<copy of this binary> --guard-probe", the binary binds the runtime and tells by its
// exit code what the guard did; it is a mode of the binary, not a test of its own.
constexpr const char* kGuardProbe = "--guard-probe";
// These codes differ from the 0 or 1 of RUN_ALL_TESTS and from the shell's 126 and 127, so a copy
// that ran the tests, or did not start, cannot pass for a probe result.
constexpr int kProbeLoaded = 10, kProbeUnloaded = 11, kProbeMixed = 12;

// The library handle and one entry must agree: both set means loaded, both null means unloaded.
// One without the other gives kProbeMixed, which no case expects, so a half-done bind fails the
// test.
int GuardProbe() {
  InitDDrawModule();
  if (DDrawLib && DirectDrawCreate) return kProbeLoaded;
  if (!DDrawLib && !DirectDrawCreate) return kProbeUnloaded;
  return kProbeMixed;
}

// The guard looks at the running executable's own file name, so the probe runs in a copy of this
// binary under the name in question.
TEST(DDrawBinding, StartedFromTheDevelopmentEnvironmentNothingIsLoaded) {
  const TempDir folder("ddraw-binding-guard");
  ASSERT_FALSE(folder.Path().empty());
  struct Case {
    const char* name;
    int probe;
  };
  // The whole file name has to match, extension included: "zbworkbench.exe" and its upper-case
  // form are refused, while a missing ".exe" or an added ".old" makes it another name and the
  // runtime loads.
  const Case cases[] = {{"zbworkbench.exe", kProbeUnloaded},  // compared in upper case
                        {"ZBWORKBENCH.EXE", kProbeUnloaded},
                        {"zbworkbench", kProbeLoaded},
                        {"zbworkbench.exe.old", kProbeLoaded}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = folder / c.name;
    // /proc/self/exe is the running binary; copy_file follows the link and keeps the permissions,
    // so the copy can be executed.
    fs::copy_file("/proc/self/exe", copy, fs::copy_options::overwrite_existing);
    // The assignment before the command holds for the probe alone and leaves this process's
    // environment as it was. The single quotes keep paths with spaces in one piece.
    const std::string command = "WIN32_LIBRARY_DIR='" + RuntimeFolder() + "' '" + copy.string() +
                                "' " + kGuardProbe + " >/dev/null 2>&1";
    // system() returns a wait status, not an exit code, so WIFEXITED has to hold before
    // WEXITSTATUS means anything.
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.probe);
    fs::remove(copy);
  }
}

// ---- Result texts -------------------------------------------------------------------------------

TEST(DDResultText, QuotedTextsAndTheFallback) {
  struct Case {
    HRESULT code;
    const char* text;
  };
  // Texts need not be unique: both out-of-memory codes share one, so a text cannot be turned back
  // into its code. The last row's value, 0x8876270F, does not fit a positive HRESULT, hence its
  // cast.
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
  // A mismatch does not end the loop, so one run lists every differing row, with its code in hex.
  for (const Case& c : cases) EXPECT_EQ(DDResultText(c.code), c.text) << std::hex << c.code;
}

TEST(DDResultText, TheHardwareAbsenceRowsShareTheirWording) {
  // Only rows whose text ends in the common tail belong here; DDERR_NOSTRETCHHW, for one, starts
  // alike but ends in "for stretching."
  const HRESULT rows[] = {DDERR_NOALPHAHW,   DDERR_NOCOLORCONVHW, DDERR_NOMIRRORHW,
                          DDERR_NOOVERLAYHW, DDERR_NORASTEROPHW,  DDERR_NOROTATIONHW,
                          DDERR_NOTEXTUREHW, DDERR_NOMIPMAPHW};
  // The head stops after "no" because the wording then varies: DDERR_NOMIRRORHW goes on with
  // "hardware", DDERR_NOALPHAHW names the feature first.
  const std::string head = "Operation could not be carried out because there is no";
  const std::string tail = "present or available.";
  for (HRESULT code : rows) {
    const std::string text = DDResultText(code);
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before GoogleTest sees the arguments, so a probe runs no tests and its exit code is
  // GuardProbe's result alone.
  if (argc == 2 && std::strcmp(argv[1], kGuardProbe) == 0) return GuardProbe();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
