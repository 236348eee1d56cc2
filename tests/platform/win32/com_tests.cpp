#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/com/Com.h"
#include "platform/win32/Win32.h"
#include "tests/platform/win32/probe.h"

namespace {

// {5A0B0E13-...}: a class nothing registers.
constexpr CLSID kUnknownClass = {0x5A0B0E13, 0x0000, 0x4000, {0x80, 0, 0, 0, 0, 0, 0xC0, 0xDE}};

class Com : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override {
    CoUninitialize();
    CoRevokeClassEntries();
  }
};

HRESULT Create(REFCLSID clsid, IZbProbe** out) {
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IZbProbe,
                          reinterpret_cast<void**>(out));
}

}  // namespace

TEST_F(Com, InitialisationNestsPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  // Another thread has its own count: not initialised, then S_OK of its own.
  HRESULT other = S_OK, first = E_FAIL;
  IZbProbe* p = nullptr;
  CoRegisterClassEntry(CLSID_ZbProbe, "ZbProbe.dll");
  std::thread([&] {
    other = Create(CLSID_ZbProbe, &p);
    first = CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, CO_E_NOTINITIALIZED);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(first, S_OK);
}

TEST_F(Com, UnknownClassIsNotRegistered) {
  IZbProbe* p = reinterpret_cast<IZbProbe*>(this);  // must be cleared
  EXPECT_EQ(Create(kUnknownClass, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  // Revoking empties the table.
  CoRegisterClassEntry(kUnknownClass, "ZbProbe.dll");
  CoRevokeClassEntries();
  EXPECT_EQ(Create(kUnknownClass, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(Com, RegisteredClassComesFromItsRuntime) {
  CoRegisterClassEntry(CLSID_ZbProbe, "ZbProbe.dll");
  ComPtr<IZbProbe> probe;
  ASSERT_EQ(Create(CLSID_ZbProbe, &probe), S_OK);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->Where(), 1);
  ComPtr<IUnknown> unk;
  EXPECT_EQ(probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  EXPECT_EQ(CoCreateInstance(CLSID_ZbProbe, nullptr, CLSCTX_ALL, kUnknownClass,
                             reinterpret_cast<void**>(&unk)),
            E_NOINTERFACE);
  EXPECT_EQ(unk, nullptr);
}

TEST_F(Com, MissingRuntimeOrEntryFails) {
  IZbProbe* p = nullptr;
  CoRegisterClassEntry(CLSID_ZbProbe, "NoSuchRuntime.dll");
  EXPECT_EQ(Create(CLSID_ZbProbe, &p), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  CoRegisterClassEntry(CLSID_ZbProbe, "ZbProbe.dll", "NoSuchEntry");
  EXPECT_EQ(Create(CLSID_ZbProbe, &p), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_ZbProbe, nullptr, CLSCTX_ALL, IID_IZbProbe, nullptr), E_POINTER);
}

TEST_F(Com, ComPtrCountsReferences) {
  CoRegisterClassEntry(CLSID_ZbProbe, "ZbProbe.dll");
  ComPtr<IZbProbe> a;
  ASSERT_EQ(Create(CLSID_ZbProbe, &a), S_OK);
  auto refs = [](IZbProbe* p) {
    p->AddRef();
    return p->Release();
  };
  EXPECT_EQ(refs(a.Get()), 1u);
  ComPtr<IZbProbe> b = a;
  EXPECT_EQ(refs(a.Get()), 2u);
  ComPtr<IZbProbe> c = std::move(b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(refs(a.Get()), 2u);
  ComPtr<IZbProbe>& self = c;  // (through a reference: the compiler warns at a plain self-move)
  c = std::move(self);         // moving onto itself keeps the reference
  ASSERT_TRUE(c);
  EXPECT_EQ(refs(a.Get()), 2u);
  c = a;
  EXPECT_EQ(refs(a.Get()), 2u);
  c = nullptr;
  EXPECT_EQ(refs(a.Get()), 1u);
  IZbProbe* raw = a.Detach();
  EXPECT_EQ(a, nullptr);
  auto again = ComPtr<IZbProbe>::Attach(raw);
  EXPECT_EQ(refs(again.Get()), 1u);
}

TEST_F(Com, SystemClassesComeFromTheRuntimeTheTableNames) {
  // {D1EB6D20-8923-11D0-9D97-00A0C90A43CB}: the table says "DPlayX.dll" serves it. A folder with
  // a probe under that name stands in for the runtime.
  constexpr CLSID kDirectPlay = {
      0xD1EB6D20, 0x8923, 0x11D0, {0x9D, 0x97, 0x00, 0xA0, 0xC9, 0x0A, 0x43, 0xCB}};
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("zb-com-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path probe = fs::path(LibraryPathFor("ZbProbe.dll"));
  fs::copy_file(probe, dir / "dplayx.so", fs::copy_options::overwrite_existing);
  setenv("WIN32_LIBRARY_DIR", dir.c_str(), 1);
  ComPtr<IZbProbe> p;
  const HRESULT hr = Create(kDirectPlay, &p);
  unsetenv("WIN32_LIBRARY_DIR");
  fs::remove_all(dir);
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(p->Where(), 1);
  // A revoke keeps the system's classes.
  CoRevokeClassEntries();
  ComPtr<IZbProbe> again;
  EXPECT_EQ(Create(kDirectPlay, &again), S_OK);
}

TEST_F(Com, TheTableIsNotLockedWhileARuntimeLoads) {
  // The probe's start-up registers a class from another thread and waits for it: a table locked
  // across the load would keep that registration out.
  CoRegisterClassEntry(CLSID_ZbProbe, "ZbProbe.dll");
  ComPtr<IZbProbe> p;
  ASSERT_EQ(Create(CLSID_ZbProbe, &p), S_OK);
  HMODULE lib = LoadLibraryA("ZbProbe.dll");
  auto registered =
      GetProcAddressAs<ProbeRegisteredWhileLoadingFn>(lib, "ProbeRegisteredWhileLoading");
  ASSERT_NE(registered, nullptr);
  EXPECT_TRUE(registered());
  FreeLibrary(lib);
}
