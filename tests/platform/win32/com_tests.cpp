#include <gtest/gtest.h>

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
  CoRegisterClassEntry(CLSID_ZbProbe, "ZbProbe.dll", "ProbeCreate");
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
  CoRegisterClassEntry(kUnknownClass, "ZbProbe.dll", "ProbeCreate");
  CoRevokeClassEntries();
  EXPECT_EQ(Create(kUnknownClass, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(Com, RegisteredClassComesFromItsRuntime) {
  CoRegisterClassEntry(CLSID_ZbProbe, "ZbProbe.dll", "ProbeCreate");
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
  CoRegisterClassEntry(CLSID_ZbProbe, "NoSuchRuntime.dll", "ProbeCreate");
  EXPECT_EQ(Create(CLSID_ZbProbe, &p), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  CoRegisterClassEntry(CLSID_ZbProbe, "ZbProbe.dll", "NoSuchEntry");
  EXPECT_EQ(Create(CLSID_ZbProbe, &p), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_ZbProbe, nullptr, CLSCTX_ALL, IID_IZbProbe, nullptr), E_POINTER);
}

TEST_F(Com, ComPtrCountsReferences) {
  CoRegisterClassEntry(CLSID_ZbProbe, "ZbProbe.dll", "ProbeCreate");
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
  c = std::move(c);  // moving onto itself keeps the reference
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
