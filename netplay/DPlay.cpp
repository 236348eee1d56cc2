/*
 * Binds the program to the DirectPlay functions of DPlayX.dll at run time and turns DirectPlay
 * result codes into English texts. The function pointers start as null; InitDPlayModule has one
 * binding fill them by export name and FinalizeDPlayModule undoes it, so calls through them belong
 * between the two. DPResultText does not need the binding: it searches a constant table first and
 * asks the system for a text only when the code is not there.
 */
#include "netplay/DPlay.h"

#include <array>
#include <cstdio>

#include "platform/win32/LibraryBinding.h"
#include "platform/win32/ResultTable.h"
#include "platform/win32/Win32.h"

HMODULE DPlayLib = nullptr;
TDirectPlayEnumerateA DirectPlayEnumerateA = nullptr;
TDirectPlayEnumerateW DirectPlayEnumerateW = nullptr;
// Bound to the A entry, so an enumeration through the plain name delivers char strings, not wide
// ones.
TDirectPlayEnumerateA DirectPlayEnumerate = nullptr;
TDirectPlayCreate DirectPlayCreate = nullptr;

namespace {

// Pairs each variable with the export that fills it. A further entry point needs a variable above
// and a pair here; the name must match the export letter for letter, as exports are looked up by
// exact spelling.
TLibraryBinding Binding("DPlayX.dll", DPlayLib,
                        {{DirectPlayEnumerateA, "DirectPlayEnumerateA"},
                         {DirectPlayEnumerateW, "DirectPlayEnumerateW"},
                         {DirectPlayEnumerate, "DirectPlayEnumerateA"},
                         {DirectPlayCreate, "DirectPlayCreate"}});

// The stated size must follow the rows: one row too many does not compile, while one too few would
// by itself compile and leave a zeroed entry at the end. Success has no row, so DP_OK is treated
// by DPResultText as an unknown code.
constexpr std::array<ResultText, 51> ResultTexts = {{
    {DPERR_UNSUPPORTED, "The function is not available in this implementation."},
    {DPERR_NOINTERFACE, "The interface is not supported."},
    {DPERR_GENERIC, "An undefined error condition occurred."},
    {CLASS_E_NOAGGREGATION,
     "A non-NULL value was passed for the pUnkOuter parameter in DirectPlayCreate, "
     "DirectPlayLobbyCreate, or IDirectPlayLobby2::Connect."},
    {DPERR_OUTOFMEMORY, "There is insufficient memory to perform the requested operation."},
    {DPERR_INVALIDPARAMS, "One or more of the parameters passed to the method are invalid."},
    {DPERR_ALREADYINITIALIZED, "This object is already initialized."},
    {DPERR_ACCESSDENIED, "The session is full or an incorrect password was supplied."},
    {DPERR_ACTIVEPLAYERS,
     "The requested operation cannot be performed because there are existing active players."},
    {DPERR_BUFFERTOOSMALL,
     "The supplied buffer is not large enough to contain the requested data."},
    {DPERR_CANTADDPLAYER, "The player cannot be added to the session."},
    {DPERR_CANTCREATEGROUP, "A new group cannot be created."},
    {DPERR_CANTCREATEPLAYER, "A new player cannot be created."},
    {DPERR_CANTCREATESESSION, "A new session cannot be created."},
    {DPERR_CAPSNOTAVAILABLEYET,
     "The capabilities of the DirectPlay object have not been determined yet. This error occurs "
     "if the DirectPlay object is implemented on a connectivity solution that requires polling "
     "to determine available bandwidth and latency."},
    {DPERR_EXCEPTION, "An exception occurred when processing the request."},
    {DPERR_INVALIDFLAGS, "The flags passed to this method are invalid."},
    {DPERR_INVALIDOBJECT, "The DirectPlay object pointer is invalid."},
    {DPERR_INVALIDPLAYER,
     "The player ID is not recognized as a valid player ID for this game session."},
    {DPERR_INVALIDGROUP,
     "The group ID is not recognized as a valid group ID for this game session."},
    {DPERR_NOCAPS,
     "The communication link that DirectPlay is attempting to use is not capable "
     "of this function."},
    {DPERR_NOCONNECTION, "No communication link was established."},
    {DPERR_NOMESSAGES, "There are no messages in the receive queue."},
    {DPERR_NONAMESERVERFOUND,
     "No name server (host) could be found or created. A host must exist to create a player."},
    {DPERR_NOPLAYERS, "There are no active players in the session."},
    {DPERR_NOSESSIONS,
     "There are no existing sessions for this game, or the session asked for does not exist."},
    {DPERR_SENDTOOBIG, "The message being sent is larger than the maximum size allowed."},
    {DPERR_TIMEOUT, "The operation could not be completed in the specified time."},
    {DPERR_UNAVAILABLE, "The requested function is not available at this time."},
    {DPERR_BUSY, "A message cannot be sent because the transmission medium is busy."},
    {DPERR_USERCANCEL,
     "The user canceled the connection process during a call to the Open method, or the "
     "enumeration was stopped while it was asynchronous."},
    {DPERR_PLAYERLOST, "A player has lost the connection to the session."},
    {DPERR_SESSIONLOST, "The connection to the session has been lost."},
    {DPERR_UNINITIALIZED, "The requested object has not been initialized."},
    {DPERR_NONEWPLAYERS, "The session is not accepting any new players."},
    {DPERR_INVALIDPASSWORD,
     "An invalid password was supplied when attempting to join a session that requires a "
     "password."},
    {DPERR_CONNECTING,
     "The method is in the process of connecting to the network. The application should keep "
     "using the method until it returns DP_OK, indicating a successful connection, or it returns "
     "a different error."},
    {DPERR_BUFFERTOOLARGE, "The data buffer is too large to store."},
    {DPERR_CANTCREATEPROCESS, "The lobby cannot start the application."},
    {DPERR_APPNOTSTARTED, "The application has not been started yet."},
    {DPERR_INVALIDINTERFACE, "The interface parameter is invalid."},
    {DPERR_UNKNOWNAPPLICATION, "An unknown application was specified."},
    {DPERR_NOTLOBBIED,
     "The application was not started by a lobby, or the connection settings were not "
     "accepted."},
    {DPERR_AUTHENTICATIONFAILED,
     "The password or credentials supplied could not be authenticated."},
    {DPERR_CANTLOADSSPI,
     "No credentials were supplied and the security support provider interface (SSPI) that "
     "would prompt for them cannot be loaded."},
    {DPERR_ENCRYPTIONFAILED,
     "The requested information could not be digitally encrypted. Encryption is used for "
     "message privacy."},
    {DPERR_SIGNFAILED,
     "The requested information could not be digitally signed. Digital signatures are used to "
     "establish the authenticity of messages."},
    {DPERR_CANTLOADSECURITYPACKAGE, "The software security package cannot be loaded."},
    {DPERR_CANTLOADCAPI,
     "The cryptographic application programming interface (CryptoAPI) cannot be loaded."},
    {DPERR_NOTLOGGEDIN,
     "An action cannot be performed because a player or client application is not logged in."},
    {DPERR_LOGONDENIED,
     "The log-on attempt was denied because the credentials supplied were not valid."},
}};

// Runs on the whole table while compiling, so a table that it rejects stops the build instead of
// giving a wrong text at run time.
static_assert(ResultTableComplete(ResultTexts));

}  // namespace

void InitDPlayModule() {
  Binding.Bind();
}

void FinalizeDPlayModule() {
  Binding.Unbind();
}

// Gives a listed code its table text alone, without the number. Any other code keeps its number
// and gets the system's guess: with the system text "The handle is invalid." the code 0x80070006
// becomes "Unrecognized Error: $80070006 - probably The handle is invalid". Meant for failures,
// since 0 would also come out as an unrecognized error.
std::string DPResultText(HRESULT code) {
  if (const char* text = FindResultText(ResultTexts, code)) return text;
  // Starts zeroed because the result of FormatMessageA is not checked: when the system knows no
  // text, the buffer stays empty and the answer simply ends after "probably".
  char system[256] = {};
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr,
                 static_cast<DWORD>(code), 0, system, sizeof system, nullptr);
  // Guarantees an end for the string conversion below, however much of the buffer was filled.
  system[sizeof system - 1] = 0;
  std::string text = system;
  // System messages usually end with a full stop and a line break; both go, along with trailing
  // spaces. The cast matters for localized texts: where char is signed, a byte above 127 would be
  // negative, pass the "<= 32" test and be cut off as well.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= 32 || text.back() == '.'))
    text.pop_back();
  // The fixed words take 33 characters and the number eight, 41 in all, so 64 leaves room for the
  // terminator.
  char head[64];
  // The precision pads the number to eight digits, so that short codes keep their leading zeros: 5
  // is shown as $00000005.
  std::snprintf(head, sizeof head, "Unrecognized Error: $%.08X - probably ",
                static_cast<unsigned>(code));
  return head + text;
}
