// DirectPlay's and the DirectPlay lobby's types, interfaces and constants, as the platform
// publishes them: the runtime ("DPlayX.dll") implements them, the binding modules DPlay and
// DPLobby call them. Interfaces list their methods in the documented order.
//
// Records are laid out as declared and dwSize is sizeof the record; the byte counts of 32-bit
// Windows (80 for DPSESSIONDESC2, 16 for DPNAME) hold only where no pointer is inside.
//
// Threads: a DirectPlay object takes calls from any thread, several at once (one lock inside
// each object, its session's, which the service thread takes too; the receive queue has its own,
// and Receive takes only that). Each object has a service thread of its own, started by
// InitializeConnection in the caller's network, which sleeps until a packet comes or a deadline
// is due; it sets the players' events when messages arrive and never calls the application.
// EnumSessions calls its callback on the calling thread, with no lock held, so the callback may
// call the object. A lobby object takes calls from any thread too.
#ifndef PLATFORM_DPLAY_DPLAYAPI_H
#define PLATFORM_DPLAY_DPLAYAPI_H

#include "platform/com/Com.h"
#include "platform/win32/Types.h"

using DPID = DWORD;
using LPDPID = DPID*;
using LPDWORD = DWORD*;
using LPCGUID = const GUID*;
using LPWSTR = char16_t*;

// ---- Classes and interfaces -------------------------------------------------------------------
// {D1EB6D20-8923-11D0-9D97-00A0C90A43CB}
constexpr CLSID CLSID_DirectPlay = {
    0xD1EB6D20, 0x8923, 0x11D0, {0x9D, 0x97, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}};
// {2FE8F810-B2A5-11D0-A787-0000F803ABFC}
constexpr CLSID CLSID_DirectPlayLobby = {
    0x2FE8F810, 0xB2A5, 0x11D0, {0xA7, 0x87, 0x00, 0x00, 0xF8, 0x03, 0xAB, 0xFC}};
// {0AB1C531-4745-11D1-A7A1-0000F803ABFC}
constexpr IID IID_IDirectPlay4A = {
    0x0AB1C531, 0x4745, 0x11D1, {0xA7, 0xA1, 0x00, 0x00, 0xF8, 0x03, 0xAB, 0xFC}};
// {2DB72491-652C-11D1-A7A8-0000F803ABFC}
constexpr IID IID_IDirectPlayLobby3A = {
    0x2DB72491, 0x652C, 0x11D1, {0xA7, 0xA8, 0x00, 0x00, 0xF8, 0x03, 0xAB, 0xFC}};

// ---- Service providers and address types ------------------------------------------------------
// {36E95EE0-8577-11CF-960C-0080C7534E82}
constexpr GUID DPSPGUID_TCPIP = {
    0x36E95EE0, 0x8577, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82}};
// {685BC400-9D2C-11CF-A9CD-00AA006886E3}
constexpr GUID DPSPGUID_IPX = {
    0x685BC400, 0x9D2C, 0x11CF, {0xA9, 0xCD, 0x00, 0xAA, 0x00, 0x68, 0x86, 0xE3}};
// {0F1D6860-88D9-11CF-9C4E-00A0C905425E}
constexpr GUID DPSPGUID_SERIAL = {
    0x0F1D6860, 0x88D9, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
// {44EAA760-CB68-11CF-9C4E-00A0C905425E}
constexpr GUID DPSPGUID_MODEM = {
    0x44EAA760, 0xCB68, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// {1318F560-912C-11D0-9DAA-00A0C90A43CB}
constexpr GUID DPAID_TotalSize = {
    0x1318F560, 0x912C, 0x11D0, {0x9D, 0xAA, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}};
// {07D916C0-E0AF-11CF-9C4E-00A0C905425E}
constexpr GUID DPAID_ServiceProvider = {
    0x07D916C0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
// {C4A54DA0-E0AF-11CF-9C4E-00A0C905425E}
constexpr GUID DPAID_INet = {
    0xC4A54DA0, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};
// {E4524541-8EA5-11D1-8A96-006097B01411}
constexpr GUID DPAID_INetPort = {
    0xE4524541, 0x8EA5, 0x11D1, {0x8A, 0x96, 0x00, 0x60, 0x97, 0xB0, 0x14, 0x11}};
// {F2F0CE00-E0AF-11CF-9C4E-00A0C905425E}
constexpr GUID DPAID_ComPort = {
    0xF2F0CE00, 0xE0AF, 0x11CF, {0x9C, 0x4E, 0x00, 0xA0, 0xC9, 0x05, 0x42, 0x5E}};

// ---- Result codes -----------------------------------------------------------------------------
constexpr HRESULT MAKE_DPHRESULT(uint32_t code) {
  // Severity 1 sets the top bit, 0x877 is the facility and the code fills the low 16 bits:
  // MAKE_DPHRESULT(5) is 0x88770005. The codes below are written in decimal, so 120 appears as
  // 0x78 in a logged value.
  return MAKE_HRESULT(1, 0x877, code);
}
// The same value as COM's S_OK, so results of this API and of QueryInterface can be tested alike.
constexpr HRESULT DP_OK = S_OK;
constexpr HRESULT DPERR_ALREADYINITIALIZED = MAKE_DPHRESULT(5);
constexpr HRESULT DPERR_ACCESSDENIED = MAKE_DPHRESULT(10);
constexpr HRESULT DPERR_ACTIVEPLAYERS = MAKE_DPHRESULT(20);
constexpr HRESULT DPERR_BUFFERTOOSMALL = MAKE_DPHRESULT(30);
constexpr HRESULT DPERR_CANTADDPLAYER = MAKE_DPHRESULT(40);
constexpr HRESULT DPERR_CANTCREATEGROUP = MAKE_DPHRESULT(50);
constexpr HRESULT DPERR_CANTCREATEPLAYER = MAKE_DPHRESULT(60);
constexpr HRESULT DPERR_CANTCREATESESSION = MAKE_DPHRESULT(70);
constexpr HRESULT DPERR_CAPSNOTAVAILABLEYET = MAKE_DPHRESULT(80);
constexpr HRESULT DPERR_EXCEPTION = MAKE_DPHRESULT(90);
// A general COM code, not one of facility 0x877. A test for DirectPlay errors by facility alone
// would miss this one and the other aliases of E_ codes in this list.
constexpr HRESULT DPERR_GENERIC = E_FAIL;
constexpr HRESULT DPERR_INVALIDFLAGS = MAKE_DPHRESULT(120);
constexpr HRESULT DPERR_INVALIDOBJECT = MAKE_DPHRESULT(130);
constexpr HRESULT DPERR_INVALIDPARAM = E_INVALIDARG;
// The two spellings are one value, so they cannot both be case labels in a switch. ParseConnection
// returns this one for a malformed address.
constexpr HRESULT DPERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DPERR_INVALIDPLAYER = MAKE_DPHRESULT(150);
constexpr HRESULT DPERR_INVALIDGROUP = MAKE_DPHRESULT(155);
constexpr HRESULT DPERR_NOCAPS = MAKE_DPHRESULT(160);
constexpr HRESULT DPERR_NOCONNECTION = MAKE_DPHRESULT(170);
constexpr HRESULT DPERR_NOMEMORY = E_OUTOFMEMORY;
// Equal to DPERR_NOMEMORY: a caller cannot tell which of the two names was returned.
constexpr HRESULT DPERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DPERR_NOMESSAGES = MAKE_DPHRESULT(190);
constexpr HRESULT DPERR_NONAMESERVERFOUND = MAKE_DPHRESULT(200);
constexpr HRESULT DPERR_NOPLAYERS = MAKE_DPHRESULT(210);
constexpr HRESULT DPERR_NOSESSIONS = MAKE_DPHRESULT(220);
// The literal is above the largest signed 32-bit value, so it is an unsigned number; the cast
// makes it the negative HRESULT that failure tests look for. Its facility is 0, not 0x877.
constexpr HRESULT DPERR_PENDING = static_cast<HRESULT>(0x8000000Au);  // E_PENDING
constexpr HRESULT DPERR_SENDTOOBIG = MAKE_DPHRESULT(230);
constexpr HRESULT DPERR_TIMEOUT = MAKE_DPHRESULT(240);
constexpr HRESULT DPERR_UNAVAILABLE = MAKE_DPHRESULT(250);
// COM's general answer for a method that is not implemented, so it can also come from code that
// knows nothing of DirectPlay.
constexpr HRESULT DPERR_UNSUPPORTED = E_NOTIMPL;
constexpr HRESULT DPERR_BUSY = MAKE_DPHRESULT(270);
constexpr HRESULT DPERR_USERCANCEL = MAKE_DPHRESULT(280);
// The same code that QueryInterface gives for an interface the object does not have.
constexpr HRESULT DPERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DPERR_CANNOTCREATESERVER = MAKE_DPHRESULT(290);
constexpr HRESULT DPERR_PLAYERLOST = MAKE_DPHRESULT(300);
constexpr HRESULT DPERR_SESSIONLOST = MAKE_DPHRESULT(310);
constexpr HRESULT DPERR_UNINITIALIZED = MAKE_DPHRESULT(320);
constexpr HRESULT DPERR_NONEWPLAYERS = MAKE_DPHRESULT(330);
constexpr HRESULT DPERR_INVALIDPASSWORD = MAKE_DPHRESULT(340);
constexpr HRESULT DPERR_CONNECTING = MAKE_DPHRESULT(350);
constexpr HRESULT DPERR_CONNECTIONLOST = MAKE_DPHRESULT(360);
constexpr HRESULT DPERR_UNKNOWNMESSAGE = MAKE_DPHRESULT(370);
constexpr HRESULT DPERR_CANCELFAILED = MAKE_DPHRESULT(380);
constexpr HRESULT DPERR_INVALIDPRIORITY = MAKE_DPHRESULT(390);
constexpr HRESULT DPERR_NOTHANDLED = MAKE_DPHRESULT(400);
constexpr HRESULT DPERR_CANCELLED = MAKE_DPHRESULT(410);
constexpr HRESULT DPERR_ABORTED = MAKE_DPHRESULT(420);
// From here on the codes start again at 1000, and the security ones at 2000. They still fit the
// 16-bit code field: 1000 gives 0x887703E8.
constexpr HRESULT DPERR_BUFFERTOOLARGE = MAKE_DPHRESULT(1000);
constexpr HRESULT DPERR_CANTCREATEPROCESS = MAKE_DPHRESULT(1010);
constexpr HRESULT DPERR_APPNOTSTARTED = MAKE_DPHRESULT(1020);
constexpr HRESULT DPERR_INVALIDINTERFACE = MAKE_DPHRESULT(1030);
constexpr HRESULT DPERR_NOSERVICEPROVIDER = MAKE_DPHRESULT(1040);
constexpr HRESULT DPERR_UNKNOWNAPPLICATION = MAKE_DPHRESULT(1050);
constexpr HRESULT DPERR_NOTLOBBIED = MAKE_DPHRESULT(1070);
constexpr HRESULT DPERR_SERVICEPROVIDERLOADED = MAKE_DPHRESULT(1080);
constexpr HRESULT DPERR_ALREADYREGISTERED = MAKE_DPHRESULT(1090);
constexpr HRESULT DPERR_NOTREGISTERED = MAKE_DPHRESULT(1100);
constexpr HRESULT DPERR_AUTHENTICATIONFAILED = MAKE_DPHRESULT(2000);
constexpr HRESULT DPERR_CANTLOADSSPI = MAKE_DPHRESULT(2010);
constexpr HRESULT DPERR_ENCRYPTIONFAILED = MAKE_DPHRESULT(2020);
constexpr HRESULT DPERR_SIGNFAILED = MAKE_DPHRESULT(2030);
constexpr HRESULT DPERR_CANTLOADSECURITYPACKAGE = MAKE_DPHRESULT(2040);
constexpr HRESULT DPERR_ENCRYPTIONNOTSUPPORTED = MAKE_DPHRESULT(2050);
constexpr HRESULT DPERR_CANTLOADCAPI = MAKE_DPHRESULT(2060);
constexpr HRESULT DPERR_NOTLOGGEDIN = MAKE_DPHRESULT(2070);
constexpr HRESULT DPERR_LOGONDENIED = MAKE_DPHRESULT(2080);

// ---- Ids and flags ----------------------------------------------------------------------------
constexpr DPID DPID_SYSMSG = 0;
// Shares 0 with DPID_SYSMSG, and the place decides the meaning: as a sender it is the system, as a
// recipient it is everyone. So 0 cannot serve as the id of one player.
constexpr DPID DPID_ALLPLAYERS = 0;
// A fixed id, so a client can address the server player without enumerating first.
constexpr DPID DPID_SERVERPLAYER = 1;
constexpr DPID DPID_UNKNOWN = 0xFFFFFFFFu;

// These DPCAPS_ bits are combined in DPCAPS::dwFlags. The values are the platform's and leave
// gaps, so a bit cannot be derived from its place in the list.
constexpr DWORD DPCAPS_ISHOST = 0x00000002;
constexpr DWORD DPCAPS_GROUPOPTIMIZED = 0x00000008;
constexpr DWORD DPCAPS_KEEPALIVEOPTIMIZED = 0x00000010;
constexpr DWORD DPCAPS_GUARANTEEDOPTIMIZED = 0x00000020;
constexpr DWORD DPCAPS_GUARANTEEDSUPPORTED = 0x00000040;
constexpr DWORD DPCAPS_SIGNINGSUPPORTED = 0x00000080;
constexpr DWORD DPCAPS_ENCRYPTIONSUPPORTED = 0x00000100;
constexpr DWORD DPCAPS_ASYNCCANCELSUPPORTED = 0x00001000;
constexpr DWORD DPCAPS_ASYNCCANCELALLSUPPORTED = 0x00002000;
constexpr DWORD DPCAPS_SENDTIMEOUTSUPPORTED = 0x00004000;
constexpr DWORD DPCAPS_SENDPRIORITYSUPPORTED = 0x00008000;
constexpr DWORD DPCAPS_ASYNCSUPPORTED = 0x00010000;
// An argument for the dwFlags of GetCaps and GetPlayerCaps, not a bit found in DPCAPS::dwFlags,
// although its name looks much like the ones above.
constexpr DWORD DPGETCAPS_GUARANTEED = 0x00000001;

// The DPCONNECTION_ bits are the dwFlags of EnumConnections and may be combined: 3 asks for both
// kinds.
constexpr DWORD DPCONNECTION_DIRECTPLAY = 0x00000001;
constexpr DWORD DPCONNECTION_DIRECTPLAYLOBBY = 0x00000002;

// Zero, so it means that no filter is set and cannot be tested with &. `flags & DPENUMPLAYERS_ALL`
// is 0 whatever flags holds.
constexpr DWORD DPENUMPLAYERS_ALL = 0x00000000;
constexpr DWORD DPENUMPLAYERS_LOCAL = 0x00000008;
constexpr DWORD DPENUMPLAYERS_REMOTE = 0x00000010;
constexpr DWORD DPENUMPLAYERS_SERVERPLAYER = 0x00000100;

// The DPENUMSESSIONS_ values are separate bits for the dwFlags of EnumSessions. ASYNC and
// STOPASYNC are two bits, so ending a background search takes a call with STOPASYNC; a call that
// merely lacks ASYNC does not say the same.
constexpr DWORD DPENUMSESSIONS_AVAILABLE = 0x00000001;
constexpr DWORD DPENUMSESSIONS_ALL = 0x00000002;
constexpr DWORD DPENUMSESSIONS_ASYNC = 0x00000010;
constexpr DWORD DPENUMSESSIONS_STOPASYNC = 0x00000020;
constexpr DWORD DPENUMSESSIONS_PASSWORDREQUIRED = 0x00000040;
constexpr DWORD DPENUMSESSIONS_RETURNSTATUS = 0x00000080;
// Goes the other way: the callback receives it in its own dwFlags. It shares the value 1 with
// DPENUMSESSIONS_AVAILABLE, so the two must not be mixed. By DirectPlay's contract no session
// comes with it, so the callback must test this flag before it reads lpThisSD.
constexpr DWORD DPESC_TIMEDOUT = 0x00000001;

constexpr DWORD DPOPEN_JOIN = 0x00000001;
constexpr DWORD DPOPEN_CREATE = 0x00000002;
// One bit, 0x80, for both calls, so a program can pass the same status flag to EnumSessions and
// Open.
constexpr DWORD DPOPEN_RETURNSTATUS = DPENUMSESSIONS_RETURNSTATUS;

// Defined through the enumeration flag, so that the bit which describes a player is the bit which
// selects it: a filter can be compared with a player's flags directly. DPPLAYER_LOCAL does the
// same.
constexpr DWORD DPPLAYER_SERVERPLAYER = DPENUMPLAYERS_SERVERPLAYER;
constexpr DWORD DPPLAYER_SPECTATOR = 0x00000200;
constexpr DWORD DPPLAYER_LOCAL = DPENUMPLAYERS_LOCAL;
// The two DPPLAYERTYPE_ values are alternatives, not bits. A group is 0, so test with ==. They
// appear as dwPlayerType in the player callbacks and in the create and destroy messages.
constexpr DWORD DPPLAYERTYPE_GROUP = 0x00000000;
constexpr DWORD DPPLAYERTYPE_PLAYER = 0x00000001;

// Nonzero, unlike DPENUMPLAYERS_ALL.
constexpr DWORD DPRECEIVE_ALL = 0x00000001;
// With this bit the id that lpidTo points to is an input which selects messages, and
// DPRECEIVE_FROMPLAYER does the same for lpidFrom. Both together are 6 and narrow the choice to
// one pair of players.
constexpr DWORD DPRECEIVE_TOPLAYER = 0x00000002;
constexpr DWORD DPRECEIVE_FROMPLAYER = 0x00000004;
// Reads a message without removing it, so a loop that receives with this bit alone would get the
// same message again.
constexpr DWORD DPRECEIVE_PEEK = 0x00000008;

constexpr DWORD DPSEND_GUARANTEED = 0x00000001;
constexpr DWORD DPSEND_HIGHPRIORITY = 0x00000002;
constexpr DWORD DPSEND_OPENSTREAM = 0x00000008;
constexpr DWORD DPSEND_CLOSESTREAM = 0x00000010;
constexpr DWORD DPSEND_SIGNED = 0x00000020;
constexpr DWORD DPSEND_ENCRYPTED = 0x00000040;
constexpr DWORD DPSEND_LOBBYSYSTEMMESSAGE = 0x00000080;
constexpr DWORD DPSEND_ASYNC = 0x00000200;
// Goes with DPSEND_ASYNC: it asks that no DPMSG_SENDCOMPLETE be delivered for the send. A program
// that counts its outstanding sends by those messages must leave it out.
constexpr DWORD DPSEND_NOSENDCOMPLETEMSG = 0x00000400;
// A limit and not a flag, although it stands among the flags: it bounds the dwPriority of SendEx.
// Joined to dwFlags, its 16 set bits would turn on the send flags above.
constexpr DWORD DPSEND_MAX_PRIORITY = 65535;

// The DPSESSION_ bits live in DPSESSIONDESC2::dwFlags and describe the session itself, while the
// DPOPEN_ bits are passed beside the record to Open.
constexpr DWORD DPSESSION_NEWPLAYERSDISABLED = 0x00000001;
constexpr DWORD DPSESSION_MIGRATEHOST = 0x00000004;
constexpr DWORD DPSESSION_NOMESSAGEID = 0x00000008;
constexpr DWORD DPSESSION_JOINDISABLED = 0x00000020;
constexpr DWORD DPSESSION_KEEPALIVE = 0x00000040;
constexpr DWORD DPSESSION_NODATAMESSAGES = 0x00000080;
constexpr DWORD DPSESSION_SECURESERVER = 0x00000100;
constexpr DWORD DPSESSION_PRIVATE = 0x00000200;
// Not the value of DPENUMSESSIONS_PASSWORDREQUIRED, which is 0x40. In a session's flags 0x40 is
// DPSESSION_KEEPALIVE, so exchanging the two constants compiles and silently means something else.
constexpr DWORD DPSESSION_PASSWORDREQUIRED = 0x00000400;
constexpr DWORD DPSESSION_MULTICASTSERVER = 0x00000800;
constexpr DWORD DPSESSION_CLIENTSERVER = 0x00001000;
constexpr DWORD DPSESSION_DIRECTPLAYPROTOCOL = 0x00002000;
constexpr DWORD DPSESSION_NOPRESERVEORDER = 0x00004000;
constexpr DWORD DPSESSION_OPTIMIZELATENCY = 0x00008000;

// ---- System messages --------------------------------------------------------------------------
constexpr DWORD DPSYS_CREATEPLAYERORGROUP = 0x0003;
// The DPSYS_ numbers are values of dwType, not bits: 0x0007 is a type of its own and not a sum of
// 0x0003 and others. Compare them with ==.
constexpr DWORD DPSYS_DESTROYPLAYERORGROUP = 0x0005;
constexpr DWORD DPSYS_ADDPLAYERTOGROUP = 0x0007;
constexpr DWORD DPSYS_DELETEPLAYERFROMGROUP = 0x0021;
constexpr DWORD DPSYS_SESSIONLOST = 0x0031;
constexpr DWORD DPSYS_HOST = 0x0101;
constexpr DWORD DPSYS_SETPLAYERORGROUPDATA = 0x0102;
constexpr DWORD DPSYS_SETPLAYERORGROUPNAME = 0x0103;
constexpr DWORD DPSYS_SETSESSIONDESC = 0x0104;
constexpr DWORD DPSYS_ADDGROUPTOGROUP = 0x0105;
constexpr DWORD DPSYS_DELETEGROUPFROMGROUP = 0x0106;
constexpr DWORD DPSYS_SECUREMESSAGE = 0x0107;
constexpr DWORD DPSYS_STARTSESSION = 0x0108;
constexpr DWORD DPSYS_CHAT = 0x0109;
constexpr DWORD DPSYS_SETGROUPOWNER = 0x010A;
constexpr DWORD DPSYS_SENDCOMPLETE = 0x010D;

// ---- Records ----------------------------------------------------------------------------------
struct DPNAME {
  // To be set to sizeof(DPNAME) by whoever fills the record. That is 4 + 4 + 8 + 8 = 24 with
  // 64-bit pointers, so a literal 16 is wrong there.
  DWORD dwSize;
  DWORD dwFlags;
  // One pointer under two types, and nothing in the record says which is meant: the interface in
  // use decides. The A interfaces take the char member; reading it through the other would take
  // two characters as one.
  union {
    LPWSTR lpszShortName;
    LPSTR lpszShortNameA;
  };
  union {
    LPWSTR lpszLongName;
    LPSTR lpszLongNameA;
  };
};
using LPDPNAME = DPNAME*;
using LPCDPNAME = const DPNAME*;

// With 64-bit pointers the record takes 48 bytes up to the name, 16 for the two pointers and 24
// for the last six fields, 88 in all. Code that copies or checks it must use sizeof and not the 80
// of 32-bit Windows.
struct DPSESSIONDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  GUID guidInstance;
  GUID guidApplication;
  DWORD dwMaxPlayers;
  DWORD dwCurrentPlayers;
  // Like the name in DPNAME, this is a pointer to text outside the record, so copying the
  // structure copies no text, and the copy is usable only as long as the original's strings live.
  union {
    LPWSTR lpszSessionName;
    LPSTR lpszSessionNameA;
  };
  union {
    LPWSTR lpszPassword;
    LPSTR lpszPasswordA;
  };
  DWORD dwReserved1;
  DWORD dwReserved2;
  // The dwUser fields belong to the application, which can publish its own numbers here with the
  // session.
  DWORD dwUser1;
  DWORD dwUser2;
  DWORD dwUser3;
  DWORD dwUser4;
};
using LPDPSESSIONDESC2 = DPSESSIONDESC2*;
using LPCDPSESSIONDESC2 = const DPSESSIONDESC2*;

// The caller sets dwSize before the call, as DirectPlay's contract asks. With no pointers inside,
// the layout is the same for 32-bit and 64-bit programs.
struct DPCAPS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMaxBufferSize;
  DWORD dwMaxQueueSize;
  DWORD dwMaxPlayers;
  DWORD dwHundredBaud;
  DWORD dwLatency;
  DWORD dwMaxLocalPlayers;
  DWORD dwHeaderLength;
  DWORD dwTimeout;
};
// Ten fields of 4 bytes. A failure here means that a field was added or changed its width, which
// would break programs that pass 40 as dwSize.
static_assert(sizeof(DPCAPS) == 40);
using LPDPCAPS = DPCAPS*;

// Gathers what a lobby hands to a program: whether to create or join, the session, the player's
// name and the address. With 64-bit pointers the fields end at byte 52 and alignment rounds the
// record up to 56; on 32-bit Windows it has 40.
struct DPLCONNECTION {
  DWORD dwSize;
  DWORD dwFlags;
  LPDPSESSIONDESC2 lpSessionDesc;
  LPDPNAME lpPlayerName;
  GUID guidSP;
  // A compound address of dwAddressSize bytes. The pointers in this record lead out of it, so
  // passing the record to another process takes more than copying its bytes.
  LPVOID lpAddress;
  DWORD dwAddressSize;
};
using LPDPLCONNECTION = DPLCONNECTION*;
// The same bits as for Open, so dwFlags of a connection can be handed on as open flags without
// translation.
constexpr DWORD DPLCONNECTION_CREATESESSION = DPOPEN_CREATE;
constexpr DWORD DPLCONNECTION_JOINSESSION = DPOPEN_JOIN;

// The in-memory input for building an address, not its stored form: with 64-bit pointers there are
// 4 bytes of padding before lpData. BuildCompoundAddress therefore writes type, size and data one
// by one, packed.
struct DPCOMPOUNDADDRESSELEMENT {
  GUID guidDataType;
  DWORD dwDataSize;
  // May be null only when dwDataSize is 0; otherwise CompoundAddressSize reports the elements as
  // malformed.
  LPVOID lpData;
};
using LPDPCOMPOUNDADDRESSELEMENT = DPCOMPOUNDADDRESSELEMENT*;
using LPCDPCOMPOUNDADDRESSELEMENT = const DPCOMPOUNDADDRESSELEMENT*;

// This record is the data of a DPAID_ComPort chunk, byte for byte: ParseConnection copies it whole
// and refuses a chunk of another size. Its field order is thus part of the address format.
struct DPCOMPORTADDRESS {
  DWORD dwComPort;
  DWORD dwBaudRate;
  DWORD dwStopBits;
  DWORD dwParity;
  DWORD dwFlowControl;
};
static_assert(sizeof(DPCOMPORTADDRESS) == 20);
// A code for dwStopBits and not a count: one stop bit is 0, one and a half is 1 and two is 2. A
// zeroed DPCOMPORTADDRESS therefore already means one stop bit, no parity and no flow control.
constexpr DWORD ONESTOPBIT = 0;
constexpr DWORD ONE5STOPBITS = 1;
constexpr DWORD TWOSTOPBITS = 2;
constexpr DWORD NOPARITY = 0;
constexpr DWORD ODDPARITY = 1;
constexpr DWORD EVENPARITY = 2;
constexpr DWORD MARKPARITY = 3;
constexpr DWORD SPACEPARITY = 4;
constexpr DWORD DPCPA_NOFLOW = 0;
constexpr DWORD DPCPA_XONXOFFFLOW = 1;
constexpr DWORD DPCPA_RTSFLOW = 2;
constexpr DWORD DPCPA_DTRFLOW = 3;
// The flow control values are alternatives and not bits: combining RTS and DTR with | gives 2 | 3
// = 3, which is DTR alone. Both together have this value of their own.
constexpr DWORD DPCPA_RTSDTRFLOW = 4;

// Used by SecureOpen alone among the methods here, together with DPCREDENTIALS. Both hold only the
// ANSI strings.
struct DPSECURITYDESC {
  DWORD dwSize;
  DWORD dwFlags;
  LPSTR lpszSSPIProviderA;
  LPSTR lpszCAPIProviderA;
  DWORD dwCAPIProviderType;
  DWORD dwEncryptionAlgorithm;
};
using LPCDPSECURITYDESC = const DPSECURITYDESC*;
struct DPCREDENTIALS {
  DWORD dwSize;
  DWORD dwFlags;
  LPSTR lpszUsernameA;
  LPSTR lpszPasswordA;
  LPSTR lpszDomainA;
};
using LPCDPCREDENTIALS = const DPCREDENTIALS*;
// The argument of SendChatMessage. The text is reached through a pointer, so dwSize covers the
// record and not the message's length.
struct DPCHAT {
  DWORD dwSize;
  DWORD dwFlags;
  LPSTR lpszMessageA;
};
using LPDPCHAT = DPCHAT*;

// The system messages, as Receive writes them into the caller's buffer; their strings and data
// follow in the same buffer, and the pointers point there.
struct DPMSG_GENERIC {
  // The DPMSG_ records below all begin with dwType, so a received system message can be looked at
  // through this one first and then through the record its type calls for. That holds only when
  // the sender is DPID_SYSMSG; a player's message has the application's own layout.
  DWORD dwType;
};
struct DPMSG_CREATEPLAYERORGROUP {
  DWORD dwType;
  DWORD dwPlayerType;
  DPID dpId;
  DWORD dwCurrentPlayers;
  // Leads into the buffer given to Receive. It ends with that buffer, and copying the buffer
  // elsewhere leaves the pointer aimed at the old one. The two string pointers inside dpnName
  // behave the same.
  LPVOID lpData;
  DWORD dwDataSize;
  DPNAME dpnName;
  DPID dpIdParent;
  DWORD dwFlags;
};
// Unlike the create message it carries two data blocks, local and remote, each with its own size.
// The fields after dwPlayerType and dpId therefore stand at other offsets, and one record cannot
// be read as the other.
struct DPMSG_DESTROYPLAYERORGROUP {
  DWORD dwType;
  DWORD dwPlayerType;
  DPID dpId;
  LPVOID lpLocalData;
  DWORD dwLocalDataSize;
  LPVOID lpRemoteData;
  DWORD dwRemoteDataSize;
  DPNAME dpnName;
  DPID dpIdParent;
  DWORD dwFlags;
};
// Carries nothing but its type: the arrival itself is the news. DPMSG_SESSIONLOST is the same.
struct DPMSG_HOST {
  DWORD dwType;
};
struct DPMSG_SESSIONLOST {
  DWORD dwType;
};
// Reports the end of an asynchronous send. dwMsgID is the number SendEx gave through lpdwMsgID and
// lpvContext is its lpContext, so a program can match the report to its send by either; hr tells
// how it ended.
struct DPMSG_SENDCOMPLETE {
  DWORD dwType;
  DPID idFrom;
  DPID idTo;
  DWORD dwFlags;
  DWORD dwPriority;
  DWORD dwTimeout;
  LPVOID lpvContext;
  DWORD dwMsgID;
  HRESULT hr;
  DWORD dwSendTime;
};

// ---- Callbacks --------------------------------------------------------------------------------
using LPDPENUMSESSIONSCALLBACK2 = BOOL (*)(LPCDPSESSIONDESC2 lpThisSD, LPDWORD lpdwTimeOut,
                                           DWORD dwFlags, LPVOID lpContext);
using LPDPENUMPLAYERSCALLBACK2 = BOOL (*)(DPID dpId, DWORD dwPlayerType, LPCDPNAME lpName,
                                          DWORD dwFlags, LPVOID lpContext);
using LPDPENUMCONNECTIONSCALLBACK = BOOL (*)(LPCGUID lpguidSP, LPVOID lpConnection,
                                             DWORD dwConnectionSize, LPCDPNAME lpName,
                                             DWORD dwFlags, LPVOID lpContext);
using LPDPENUMDPCALLBACKA = BOOL (*)(LPGUID lpguidSP, LPSTR lpSPName, DWORD dwMajorVersion,
                                     DWORD dwMinorVersion, LPVOID lpContext);
using LPDPENUMDPCALLBACK = BOOL (*)(LPGUID lpguidSP, LPWSTR lpSPName, DWORD dwMajorVersion,
                                    DWORD dwMinorVersion, LPVOID lpContext);
using LPDPENUMADDRESSCALLBACK = BOOL (*)(REFGUID guidDataType, DWORD dwDataSize, LPCVOID lpData,
                                         LPVOID lpContext);
using LPDPLENUMADDRESSTYPESCALLBACK = BOOL (*)(REFGUID guidDataType, LPVOID lpContext,
                                               DWORD dwFlags);
using LPDPLENUMLOCALAPPLICATIONSCALLBACK = BOOL (*)(const void* lpAppInfo, LPVOID lpContext,
                                                    DWORD dwFlags);

// ---- IDirectPlay4A and its ancestors ----------------------------------------------------------
// The first-generation interface that DirectPlayCreate hands out: the object behind it answers
// QueryInterface for IDirectPlay4A, the interface everything else is reached through.
struct IDirectPlay : IUnknown {
 protected:
  // Protected and not virtual: `delete` on an interface pointer does not compile, so objects end
  // through Release, and the destructor takes no slot in the method table. The other interfaces
  // here do the same.
  ~IDirectPlay() = default;
};
using LPDIRECTPLAY = IDirectPlay*;

// Derives from IUnknown and not from IDirectPlay, so a pointer from DirectPlayCreate cannot be
// cast to it; QueryInterface is the way. The order of the methods is the binary contract: callers
// find them by position, so inserting or moving one redirects the calls after it.
struct IDirectPlay2A : IUnknown {
  virtual HRESULT AddPlayerToGroup(DPID idGroup, DPID idPlayer) = 0;
  virtual HRESULT Close() = 0;
  virtual HRESULT CreateGroup(LPDPID lpidGroup, LPDPNAME lpGroupName, LPVOID lpData,
                              DWORD dwDataSize, DWORD dwFlags) = 0;
  // hEvent belongs to this player: the service thread sets it when messages arrive, and the
  // program then calls Receive. The new id is written through lpidPlayer.
  virtual HRESULT CreatePlayer(LPDPID lpidPlayer, LPDPNAME lpPlayerName, HANDLE hEvent,
                               LPVOID lpData, DWORD dwDataSize, DWORD dwFlags) = 0;
  virtual HRESULT DeletePlayerFromGroup(DPID idGroup, DPID idPlayer) = 0;
  virtual HRESULT DestroyGroup(DPID idGroup) = 0;
  virtual HRESULT DestroyPlayer(DPID idPlayer) = 0;
  // lpguidInstance names the session to look in; by DirectPlay's contract null means the one that
  // is open. The other enumerations of players and groups take it in the same sense.
  virtual HRESULT EnumGroupPlayers(DPID idGroup, LPGUID lpguidInstance,
                                   LPDPENUMPLAYERSCALLBACK2 lpEnumPlayersCallback2,
                                   LPVOID lpContext, DWORD dwFlags) = 0;
  virtual HRESULT EnumGroups(LPGUID lpguidInstance, LPDPENUMPLAYERSCALLBACK2 lpEnumCallback,
                             LPVOID lpContext, DWORD dwFlags) = 0;
  virtual HRESULT EnumPlayers(LPGUID lpguidInstance, LPDPENUMPLAYERSCALLBACK2 lpEnumCallback,
                              LPVOID lpContext, DWORD dwFlags) = 0;
  virtual HRESULT EnumSessions(LPDPSESSIONDESC2 lpsd, DWORD dwTimeout,
                               LPDPENUMSESSIONSCALLBACK2 lpEnumSessionsCallback2, LPVOID lpContext,
                               DWORD dwFlags) = 0;
  virtual HRESULT GetCaps(LPDPCAPS lpDPCaps, DWORD dwFlags) = 0;
  // The pattern of the getters that take lpdwDataSize: it holds the buffer's size on entry and the
  // size needed on return. A null or short buffer gives DPERR_BUFFERTOOSMALL, so a caller asks
  // once for the size, allocates and calls again.
  virtual HRESULT GetGroupData(DPID idGroup, LPVOID lpData, LPDWORD lpdwDataSize,
                               DWORD dwFlags) = 0;
  virtual HRESULT GetGroupName(DPID idGroup, LPVOID lpData, LPDWORD lpdwDataSize) = 0;
  virtual HRESULT GetMessageCount(DPID idPlayer, LPDWORD lpdwCount) = 0;
  virtual HRESULT GetPlayerAddress(DPID idPlayer, LPVOID lpData, LPDWORD lpdwDataSize) = 0;
  virtual HRESULT GetPlayerCaps(DPID idPlayer, LPDPCAPS lpPlayerCaps, DWORD dwFlags) = 0;
  virtual HRESULT GetPlayerData(DPID idPlayer, LPVOID lpData, LPDWORD lpdwDataSize,
                                DWORD dwFlags) = 0;
  virtual HRESULT GetPlayerName(DPID idPlayer, LPVOID lpData, LPDWORD lpdwDataSize) = 0;
  virtual HRESULT GetSessionDesc(LPVOID lpData, LPDWORD lpdwDataSize) = 0;
  virtual HRESULT Initialize(LPGUID lpGUID) = 0;
  virtual HRESULT Open(LPDPSESSIONDESC2 lpsd, DWORD dwFlags) = 0;
  // Both ids are pointers because they work in two directions: they return the sender and the
  // recipient, and with DPRECEIVE_FROMPLAYER or DPRECEIVE_TOPLAYER they first say whose messages
  // are wanted. Takes only the queue's lock, so it does not wait for calls that hold the
  // session's.
  virtual HRESULT Receive(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags, LPVOID lpData,
                          LPDWORD lpdwDataSize) = 0;
  virtual HRESULT Send(DPID idFrom, DPID idTo, DWORD dwFlags, LPVOID lpData, DWORD dwDataSize) = 0;
  virtual HRESULT SetGroupData(DPID idGroup, LPVOID lpData, DWORD dwDataSize, DWORD dwFlags) = 0;
  virtual HRESULT SetGroupName(DPID idGroup, LPDPNAME lpGroupName, DWORD dwFlags) = 0;
  virtual HRESULT SetPlayerData(DPID idPlayer, LPVOID lpData, DWORD dwDataSize, DWORD dwFlags) = 0;
  virtual HRESULT SetPlayerName(DPID idPlayer, LPDPNAME lpPlayerName, DWORD dwFlags) = 0;
  virtual HRESULT SetSessionDesc(LPDPSESSIONDESC2 lpSessDesc, DWORD dwFlags) = 0;

 protected:
  ~IDirectPlay2A() = default;
};

// Single inheritance appends to the older table, so a pointer to this interface also serves as an
// IDirectPlay2A. After IUnknown's three methods the 29 of IDirectPlay2A take slots 3 to 31, and
// AddGroupToGroup is slot 32. New methods belong at the end of a new interface.
struct IDirectPlay3A : IDirectPlay2A {
  virtual HRESULT AddGroupToGroup(DPID idParentGroup, DPID idGroup) = 0;
  virtual HRESULT CreateGroupInGroup(DPID idParentGroup, LPDPID lpidGroup, LPDPNAME lpGroupName,
                                     LPVOID lpData, DWORD dwDataSize, DWORD dwFlags) = 0;
  virtual HRESULT DeleteGroupFromGroup(DPID idParentGroup, DPID idGroup) = 0;
  // The callback gets an lpConnection block for each connection; that block is what
  // InitializeConnection takes, so the callback must copy it if the choice is made later.
  virtual HRESULT EnumConnections(LPCGUID lpguidApplication,
                                  LPDPENUMCONNECTIONSCALLBACK lpEnumCallback, LPVOID lpContext,
                                  DWORD dwFlags) = 0;
  virtual HRESULT EnumGroupsInGroup(DPID idGroup, LPGUID lpguidInstance,
                                    LPDPENUMPLAYERSCALLBACK2 lpEnumCallback, LPVOID lpContext,
                                    DWORD dwFlags) = 0;
  virtual HRESULT GetGroupConnectionSettings(DWORD dwFlags, DPID idGroup, LPVOID lpData,
                                             LPDWORD lpdwDataSize) = 0;
  // Comes with no size: the block's leading DPAID_TotalSize chunk tells where it ends. This call
  // also starts the object's service thread.
  virtual HRESULT InitializeConnection(LPVOID lpConnection, DWORD dwFlags) = 0;
  virtual HRESULT SecureOpen(LPCDPSESSIONDESC2 lpsd, DWORD dwFlags, LPCDPSECURITYDESC lpSecurity,
                             LPCDPCREDENTIALS lpCredentials) = 0;
  virtual HRESULT SendChatMessage(DPID idFrom, DPID idTo, DWORD dwFlags,
                                  LPDPCHAT lpChatMessage) = 0;
  virtual HRESULT SetGroupConnectionSettings(DWORD dwFlags, DPID idGroup,
                                             LPDPLCONNECTION lpConnection) = 0;
  virtual HRESULT StartSession(DWORD dwFlags, DPID idGroup) = 0;
  virtual HRESULT GetGroupFlags(DPID idGroup, LPDWORD lpdwFlags) = 0;
  virtual HRESULT GetGroupParent(DPID idGroup, LPDPID lpidParent) = 0;
  virtual HRESULT GetPlayerAccount(DPID idPlayer, DWORD dwFlags, LPVOID lpData,
                                   LPDWORD lpdwDataSize) = 0;
  virtual HRESULT GetPlayerFlags(DPID idPlayer, LPDWORD lpdwFlags) = 0;

 protected:
  ~IDirectPlay3A() = default;
};

struct IDirectPlay4A : IDirectPlay3A {
  virtual HRESULT GetGroupOwner(DPID idGroup, LPDPID lpidGroupOwner) = 0;
  virtual HRESULT SetGroupOwner(DPID idGroup, DPID idGroupOwner) = 0;
  // Send with more control. dwPriority runs up to DPSEND_MAX_PRIORITY, and dwTimeout is in
  // milliseconds. The number stored through lpdwMsgID is what CancelMessage takes and what
  // DPMSG_SENDCOMPLETE repeats.
  virtual HRESULT SendEx(DPID idFrom, DPID idTo, DWORD dwFlags, LPVOID lpData, DWORD dwDataSize,
                         DWORD dwPriority, DWORD dwTimeout, LPVOID lpContext,
                         LPDWORD lpdwMsgID) = 0;
  virtual HRESULT GetMessageQueue(DPID idFrom, DPID idTo, DWORD dwFlags, LPDWORD lpdwNumMsgs,
                                  LPDWORD lpdwNumBytes) = 0;
  virtual HRESULT CancelMessage(DWORD dwMsgID, DWORD dwFlags) = 0;
  virtual HRESULT CancelPriority(DWORD dwMinPriority, DWORD dwMaxPriority, DWORD dwFlags) = 0;

 protected:
  ~IDirectPlay4A() = default;
};
using LPDIRECTPLAY4A = IDirectPlay4A*;

// ---- Arrival times ----------------------------------------------------------------------------
// This platform's own, beside the interfaces above: the DirectPlay object also answers
// QueryInterface for it. A reader that is held up between two messages (a receive thread handing
// the previous one to a busy main thread) still learns when the next one came in, which is what
// a latency measured by the program needs.
// {6B1C2E47-3D58-4F0A-9C21-7E4D05A3B8F1}
constexpr IID IID_IDirectPlayArrival = {
    0x6B1C2E47, 0x3D58, 0x4F0A, {0x9C, 0x21, 0x7E, 0x4D, 0x05, 0xA3, 0xB8, 0xF1}};

// Kept apart from IDirectPlay4A so that the documented method tables stay as programs expect them.
// A program that runs elsewhere must be ready for QueryInterface to refuse it and fall back to
// Receive.
struct IDirectPlayArrival : IUnknown {
  // Receive, which on success also gives how many milliseconds ago the object took the message
  // in (from the network, the line or a local sender).
  virtual HRESULT ReceiveWithAge(LPDPID lpidFrom, LPDPID lpidTo, DWORD dwFlags, LPVOID lpData,
                                 LPDWORD lpdwDataSize, LPDWORD lpdwAgeMs) = 0;

 protected:
  ~IDirectPlayArrival() = default;
};

// ---- IDirectPlayLobby3A and its ancestors -----------------------------------------------------
struct IDirectPlayLobbyA : IUnknown {
  // Hands out the object as an IDirectPlay2A. For the newer methods the caller needs a
  // QueryInterface afterwards, or ConnectEx.
  virtual HRESULT Connect(DWORD dwFlags, IDirectPlay2A** lplpDP, IUnknown* pUnk) = 0;
  virtual HRESULT CreateAddress(REFGUID guidSP, REFGUID guidDataType, LPCVOID lpData,
                                DWORD dwDataSize, LPVOID lpAddress, LPDWORD lpdwAddressSize) = 0;
  virtual HRESULT EnumAddress(LPDPENUMADDRESSCALLBACK lpEnumAddressCallback, LPCVOID lpAddress,
                              DWORD dwAddressSize, LPVOID lpContext) = 0;
  virtual HRESULT EnumAddressTypes(LPDPLENUMADDRESSTYPESCALLBACK lpEnumAddressTypeCallback,
                                   REFGUID guidSP, LPVOID lpContext, DWORD dwFlags) = 0;
  virtual HRESULT EnumLocalApplications(LPDPLENUMLOCALAPPLICATIONSCALLBACK lpEnumLocalAppCallback,
                                        LPVOID lpContext, DWORD dwFlags) = 0;
  virtual HRESULT GetConnectionSettings(DWORD dwAppID, LPVOID lpData, LPDWORD lpdwDataSize) = 0;
  virtual HRESULT ReceiveLobbyMessage(DWORD dwFlags, DWORD dwAppID, LPDWORD lpdwMessageFlags,
                                      LPVOID lpData, LPDWORD lpdwDataSize) = 0;
  virtual HRESULT RunApplication(DWORD dwFlags, LPDWORD lpdwAppId, LPDPLCONNECTION lpConn,
                                 HANDLE hReceiveEvent) = 0;
  virtual HRESULT SendLobbyMessage(DWORD dwFlags, DWORD dwAppID, LPVOID lpData,
                                   DWORD dwDataSize) = 0;
  virtual HRESULT SetConnectionSettings(DWORD dwFlags, DWORD dwAppID, LPDPLCONNECTION lpConn) = 0;
  virtual HRESULT SetLobbyMessageEvent(DWORD dwFlags, DWORD dwAppID, HANDLE hReceiveEvent) = 0;

 protected:
  ~IDirectPlayLobbyA() = default;
};
using LPDIRECTPLAYLOBBYA = IDirectPlayLobbyA*;

struct IDirectPlayLobby2A : IDirectPlayLobbyA {
  // lpdwAddressSize works as in the getters, in and out. Sizes come from the elements: a provider
  // and a 2-byte port need 82 bytes.
  virtual HRESULT CreateCompoundAddress(LPCDPCOMPOUNDADDRESSELEMENT lpElements,
                                        DWORD dwElementCount, LPVOID lpAddress,
                                        LPDWORD lpdwAddressSize) = 0;

 protected:
  ~IDirectPlayLobby2A() = default;
};

struct IDirectPlayLobby3A : IDirectPlayLobby2A {
  // The untyped lplpDP receives the interface named by riid, and the compiler cannot check that
  // they agree: passing IID_IDirectPlay4A needs the address of an IDirectPlay4A pointer.
  virtual HRESULT ConnectEx(DWORD dwFlags, REFIID riid, LPVOID* lplpDP, IUnknown* pUnk) = 0;
  // lpAppDesc is untyped, but a DPAPPLICATIONDESC is meant; its guidApplication is the key that
  // UnregisterApplication takes later.
  virtual HRESULT RegisterApplication(DWORD dwFlags, LPVOID lpAppDesc) = 0;
  virtual HRESULT UnregisterApplication(DWORD dwFlags, REFGUID guidApplication) = 0;
  virtual HRESULT WaitForConnectionSettings(DWORD dwFlags) = 0;

 protected:
  ~IDirectPlayLobby3A() = default;
};
using LPDIRECTPLAYLOBBY3A = IDirectPlayLobby3A*;

// The wide lobby interface has the ANSI one's shape; this runtime keeps its strings in ANSI and
// serves both with one object.
using IDirectPlayLobby = IDirectPlayLobbyA;
using LPDIRECTPLAYLOBBY = IDirectPlayLobby*;

// RegisterApplication's description of a program that RunApplication may start: its file in its
// folder, and the arguments it is started with. (This runtime keeps the register for the life of
// the process, in which a lobby registers what it then runs.)
struct DPAPPLICATIONDESC {
  // Set to sizeof the record, which grows with the pointers: 52 bytes with 32-bit ones and 80 with
  // 64-bit ones.
  DWORD dwSize;
  DWORD dwFlags;
  LPSTR lpszApplicationNameA;
  GUID guidApplication;
  LPSTR lpszFilenameA;
  LPSTR lpszCommandLineA;  // arguments, separated by blanks
  LPSTR lpszPathA;
  LPSTR lpszCurrentDirectoryA;
  LPSTR lpszDescriptionA;
  LPVOID lpszDescriptionW;
};
using LPDPAPPLICATIONDESC = DPAPPLICATIONDESC*;

// ---- Launch settings --------------------------------------------------------------------------
// This platform's own, beside the lobby interfaces: the lobby object also answers QueryInterface
// for it. RunApplication hands the program it starts its connection settings in one environment
// entry; this gives that entry ("NAME=value", zero-terminated) without starting anything, for a
// lobby that shows it or starts the program by other means.
// {3F9A6D21-8B47-4C05-A1E3-5D2C7B90E46A}
constexpr IID IID_IDirectPlayLobbyLaunch = {
    0x3F9A6D21, 0x8B47, 0x4C05, {0xA1, 0xE3, 0x5D, 0x2C, 0x7B, 0x90, 0xE4, 0x6A}};

// An interface of its own for the same reason as IDirectPlayArrival: adding a method to
// IDirectPlayLobby3A would change a published table. Callers ask first with a null lpText, then
// allocate *lpdwSize bytes and call again.
struct IDirectPlayLobbyLaunch : IUnknown {
  // DPERR_BUFFERTOOSMALL with the size needed (the zero included) when lpText is short or null.
  virtual HRESULT GetLaunchSetting(LPDPLCONNECTION lpConn, LPSTR lpText, LPDWORD lpdwSize) = 0;

 protected:
  ~IDirectPlayLobbyLaunch() = default;
};

// ---- Entry points of "DPlayX.dll" -------------------------------------------------------------
using TDirectPlayEnumerateA = HRESULT (*)(LPDPENUMDPCALLBACKA lpEnumDPCallback, LPVOID lpContext);
using TDirectPlayEnumerateW = HRESULT (*)(LPDPENUMDPCALLBACK lpEnumDPCallback, LPVOID lpContext);
using TDirectPlayCreate = HRESULT (*)(LPGUID lpGUID, LPDIRECTPLAY* lplpDP, IUnknown* pUnk);
using TDirectPlayLobbyCreateA = HRESULT (*)(LPGUID lpGUIDDSP, LPDIRECTPLAYLOBBYA* lplpDPL,
                                            IUnknown* lpUnk, LPVOID lpData, DWORD dwDataSize);
using TDirectPlayLobbyCreateW = HRESULT (*)(LPGUID lpGUIDDSP, LPDIRECTPLAYLOBBY* lplpDPL,
                                            IUnknown* lpUnk, LPVOID lpData, DWORD dwDataSize);

#endif
