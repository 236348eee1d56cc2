// The DInput module binding "DInput.dll" at start-up, and the device module without it.
//
// This binary lies in a folder without the runtime beside it, so that only WIN32_LIBRARY_DIR
// decides whether the library is found.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "input/DInput.h"
#include "input/DInputWrap.h"
#include "platform/vcl/SysUtils.h"
#include "tests/support/FreshProcess.h"

namespace {

namespace fs = std::filesystem;

TEST(DInputBinding, WithoutTheLibraryNothingIsBoundAndNothingIsSaid) {
  InFreshProcess([] {
    const fs::path empty =
        fs::temp_directory_path() / ("dinput_binding_" + std::to_string(getpid()));
    fs::create_directories(empty);
    setenv("WIN32_LIBRARY_DIR", empty.c_str(), 1);
    InitDInputModule();
    fs::remove_all(empty);
    EXPECT_EQ(DInputLib, nullptr);
    EXPECT_EQ(DirectInputCreate, nullptr);
    EXPECT_EQ(DirectInputCreateA, nullptr);
    EXPECT_EQ(DirectInputCreateW, nullptr);
    // The formats are there all the same.
    EXPECT_TRUE(*c_dfDIKeyboard.rgodf[DIK_UP].pguid == GUID_Key);
    InitDInputWrapModule();
    EXPECT_FALSE(DIObject);
    EXPECT_EQ(DIKeyboard, nullptr);
    EXPECT_EQ(DIMouse, nullptr);
    EXPECT_EQ(CreateJoysticks(), 0);
    TDIJoy* joy = New<TDIJoy>(nullptr);
    try {
      joy->InitJoy(GUID_Joystick);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "DirectInput not initialized");
    }
    joy->Free();
    FinalizeDInputWrapModule();
    FinalizeDInputModule();
  });
}

TEST(DInputBinding, BindsTheEntriesAndFreesTheLibrary) {
  InFreshProcess([] {
    setenv("WIN32_LIBRARY_DIR", RuntimeFolder().c_str(), 1);
    InitDInputModule();
    ASSERT_NE(DInputLib, nullptr);
    EXPECT_NE(DirectInputCreateA, nullptr);
    EXPECT_NE(DirectInputCreateW, nullptr);
    EXPECT_EQ(DirectInputCreate, DirectInputCreateA);
    const HMODULE first = DInputLib;
    InitDInputModule();  // a second request changes nothing
    EXPECT_EQ(DInputLib, first);
    FinalizeDInputModule();
    EXPECT_EQ(DInputLib, nullptr);
    EXPECT_EQ(DirectInputCreate, nullptr);
  });
}

}  // namespace
