// Without the runtime: the bindings stay null and making a DirectPlay object fails with a code
// the program can show, nothing worse. (This binary lives away from the runtime.)
#include <gtest/gtest.h>

#include "netplay/DPLobby.h"
#include "netplay/DPlay.h"
#include "platform/com/Com.h"
#include "platform/win32/Win32.h"

namespace {

TEST(DPlayWithoutRuntime, EntriesStayNullAndObjectsCannotBeMade) {
  InitDPlayModule();
  InitDPLobbyModule();
  EXPECT_EQ(DPlayLib, nullptr);
  EXPECT_EQ(DirectPlayCreate, nullptr);
  EXPECT_EQ(DirectPlayEnumerate, nullptr);
  EXPECT_EQ(DPLobbyLib, nullptr);
  EXPECT_EQ(DirectPlayLobbyCreate, nullptr);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  void* dp = nullptr;
  const HRESULT hr =
      CoCreateInstance(CLSID_DirectPlay, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectPlay4A, &dp);
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(dp, nullptr);
  EXPECT_EQ(DPResultText(hr).rfind("Unrecognized Error: $8007007E - probably ", 0), 0u);
  CoUninitialize();
  FinalizeDPLobbyModule();
  FinalizeDPlayModule();
}

}  // namespace
