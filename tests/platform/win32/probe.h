// The test runtime's one object: an IUnknown that counts its references.
#ifndef TESTS_PLATFORM_WIN32_PROBE_H
#define TESTS_PLATFORM_WIN32_PROBE_H

#include "platform/com/Com.h"

// {5A0B0E11-0000-4000-8000-00000000C0DE}
constexpr CLSID CLSID_ZbProbe = {0x5A0B0E11, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xC0, 0xDE}};

struct IZbProbe : IUnknown {
  virtual int Where() = 0;  // 1: the runtime beside the executable, 2: the one in testlibs/

 protected:
  ~IZbProbe() = default;
};
// {5A0B0E12-0000-4000-8000-00000000C0DE}
constexpr IID IID_IZbProbe = {0x5A0B0E12, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xC0, 0xDE}};

// {5A0B0E14-0000-4000-8000-00000000C0DE}: registered by the runtime beside the executable while
// it is being loaded.
constexpr CLSID CLSID_ZbProbeLoaded = {
    0x5A0B0E14, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xC0, 0xDE}};

// The runtime's extern "C" entry points: ProbeWhere and ProbeRegisteredWhileLoading (these
// types) and DllGetClassObject (a TDllGetClassObject).
using ProbeWhereFn = int (*)();
using ProbeRegisteredWhileLoadingFn = bool (*)();

#endif
