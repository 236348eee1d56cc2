// DPlay and DPLobby: the start-up binding to "DPlayX.dll" and the result texts.
#include <gtest/gtest.h>

#include <set>

#include "netplay/DPLobby.h"
#include "netplay/DPlay.h"
#include "platform/win32/Win32.h"

namespace {

// Checks the sentence that DPResultText gives for a result code, and the library handles and entry
// pointers that the DPlay and DPLobby modules set up and clear. Codes in the table are compared
// with exact sentences and then tested for being distinct; other codes take a fallback made of the
// code in hex and the system's own text. The text tests call DPResultText without initialising the
// modules. The binding test needs the runtime to be loadable, and finalizes what it initialised.
TEST(DPResultText, QuotedRowsReadExactly) {
  const struct {
    HRESULT code;
    const char* text;
  } rows[] = {
      {DPERR_GENERIC, "An undefined error condition occurred."},
      {E_FAIL, "An undefined error condition occurred."},  // the same code
      {CLASS_E_NOAGGREGATION,
       "A non-NULL value was passed for the pUnkOuter parameter in DirectPlayCreate, "
       "DirectPlayLobbyCreate, or IDirectPlayLobby2::Connect."},
      {DPERR_ACCESSDENIED, "The session is full or an incorrect password was supplied."},
      {DPERR_CANTCREATEPLAYER, "A new player cannot be created."},
      {DPERR_INVALIDPLAYER,
       "The player ID is not recognized as a valid player ID for this game session."},
      {static_cast<HRESULT>(0x887700AAu), "No communication link was established."},
      {DPERR_NONAMESERVERFOUND,
       "No name server (host) could be found or created. A host must exist to create a player."},
      {DPERR_UNAVAILABLE, "The requested function is not available at this time."},
      {DPERR_SESSIONLOST, "The connection to the session has been lost."},
  };
  for (const auto& r : rows) EXPECT_EQ(DPResultText(r.code), r.text) << std::hex << r.code;
}

TEST(DPResultText, EveryTableCodeHasASentenceOfItsOwn) {
  // E_FAIL is left out because it has the same value as DPERR_GENERIC; listing both would add a
  // code without adding a sentence.
  const HRESULT codes[] = {
      DPERR_UNSUPPORTED,
      DPERR_NOINTERFACE,
      DPERR_GENERIC,
      CLASS_E_NOAGGREGATION,
      DPERR_OUTOFMEMORY,
      DPERR_INVALIDPARAMS,
      DPERR_ALREADYINITIALIZED,
      DPERR_ACCESSDENIED,
      DPERR_ACTIVEPLAYERS,
      DPERR_BUFFERTOOSMALL,
      DPERR_CANTADDPLAYER,
      DPERR_CANTCREATEGROUP,
      DPERR_CANTCREATEPLAYER,
      DPERR_CANTCREATESESSION,
      DPERR_CAPSNOTAVAILABLEYET,
      DPERR_EXCEPTION,
      DPERR_INVALIDFLAGS,
      DPERR_INVALIDOBJECT,
      DPERR_INVALIDPLAYER,
      DPERR_INVALIDGROUP,
      DPERR_NOCAPS,
      DPERR_NOCONNECTION,
      DPERR_NOMESSAGES,
      DPERR_NONAMESERVERFOUND,
      DPERR_NOPLAYERS,
      DPERR_NOSESSIONS,
      DPERR_SENDTOOBIG,
      DPERR_TIMEOUT,
      DPERR_UNAVAILABLE,
      DPERR_BUSY,
      DPERR_USERCANCEL,
      DPERR_PLAYERLOST,
      DPERR_SESSIONLOST,
      DPERR_UNINITIALIZED,
      DPERR_NONEWPLAYERS,
      DPERR_INVALIDPASSWORD,
      DPERR_CONNECTING,
      DPERR_BUFFERTOOLARGE,
      DPERR_CANTCREATEPROCESS,
      DPERR_APPNOTSTARTED,
      DPERR_INVALIDINTERFACE,
      DPERR_UNKNOWNAPPLICATION,
      DPERR_NOTLOBBIED,
      DPERR_AUTHENTICATIONFAILED,
      DPERR_CANTLOADSSPI,
      DPERR_ENCRYPTIONFAILED,
      DPERR_SIGNFAILED,
      DPERR_CANTLOADSECURITYPACKAGE,
      DPERR_CANTLOADCAPI,
      DPERR_NOTLOGGEDIN,
      DPERR_LOGONDENIED,
  };
  // Ties the list to the count expected of the set below, so a new code means changing both
  // numbers.
  static_assert(std::size(codes) == 51);
  std::set<std::string> texts;
  for (HRESULT c : codes) {
    const std::string t = DPResultText(c);
    // The fallback text begins with this word, so finding it at the start means the code is
    // missing from the table.
    EXPECT_EQ(t.rfind("Unrecognized", 0), std::string::npos) << std::hex << c;
    EXPECT_EQ(t.back(), '.') << t;
    texts.insert(t);
  }
  // A set keeps equal strings once: two codes sharing a sentence would leave 50.
  EXPECT_EQ(texts.size(), 51u);
}

TEST(DPResultText, OtherCodesFallBackToTheSystemsTextTrimmed) {
  // Not in the table, and the system has no text for it.
  EXPECT_EQ(DPResultText(static_cast<HRESULT>(0x88770168u)),
            "Unrecognized Error: $88770168 - probably ");
  // One the system has a text for: appended without trailing blanks or full stops.
  char system[256];
  // The expected text is asked of the system for the same code, 2, so the test does not depend on
  // its wording.
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, system, sizeof system, nullptr);
  std::string expected = system;
  // Everything up to and including the blank counts as trailing, so a text ending in ".\r\n" loses
  // all three characters.
  while (!expected.empty() && (expected.back() <= ' ' || expected.back() == '.'))
    expected.pop_back();
  // With an empty text the next check would pass without showing that anything was appended.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(DPResultText(2), "Unrecognized Error: $00000002 - probably " + expected);
  // The first 30 characters end with the blank after the code; what follows depends on the system.
  // The code is negative as an HRESULT but still shows as eight plain hex digits.
  EXPECT_EQ(DPResultText(static_cast<HRESULT>(0xABCDEF01u)).substr(0, 30),
            "Unrecognized Error: $ABCDEF01 ");
}

TEST(DPlayBinding, LoadsTheRuntimeAndLooksUpItsEntries) {
  InitDPlayModule();
  InitDPLobbyModule();
  // Stops here if the library did not load, as the entry checks below would then only repeat that
  // failure.
  ASSERT_NE(DPlayLib, nullptr);
  EXPECT_NE(DirectPlayEnumerateA, nullptr);
  EXPECT_NE(DirectPlayEnumerateW, nullptr);
  // The name without a suffix stands for the ANSI entry, not the wide one.
  EXPECT_EQ(DirectPlayEnumerate, DirectPlayEnumerateA);
  EXPECT_NE(DirectPlayCreate, nullptr);
  ASSERT_NE(DPLobbyLib, nullptr);
  EXPECT_NE(DirectPlayLobbyCreateA, nullptr);
  EXPECT_NE(DirectPlayLobbyCreateW, nullptr);
  EXPECT_EQ(DirectPlayLobbyCreate, DirectPlayLobbyCreateA);
  // Finalized in the reverse order of the initialisation.
  FinalizeDPLobbyModule();
  FinalizeDPlayModule();
  // The handle and the entries have to be null again, since a pointer kept past the unloading
  // could lead into code that is no longer mapped.
  EXPECT_EQ(DPlayLib, nullptr);
  EXPECT_EQ(DirectPlayCreate, nullptr);
  EXPECT_EQ(DirectPlayLobbyCreateA, nullptr);
}

}  // namespace
