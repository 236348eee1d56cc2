// Ownership and notification of components, string lists, memory streams, string helpers and
// the random generator.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "platform/vcl/System.h"

namespace {

// Records its own destruction and the notifications it receives as an owner.
class TProbe : public TComponent {
 public:
  TProbe(TComponent* owner, std::string name, std::vector<std::string>* log)
      : TComponent(owner), FLog(log) {
    Name = std::move(name);
  }
  ~TProbe() override { FLog->push_back("~" + Name); }
  void BeforeDestruction() override {
    TComponent::BeforeDestruction();
    FLog->push_back("before " + Name + (Destroying() ? " destroying" : ""));
  }

 protected:
  void Notification(TComponent* c, TOperation op) override {
    // A component is inserted before its own constructor names it.
    FLog->push_back(Name + (op == TOperation::opInsert ? " +" : " -") + c->Name);
    TComponent::Notification(c, op);
  }

 private:
  std::vector<std::string>* FLog;
};

using Log = std::vector<std::string>;

TEST(Components, OwnerFreesItsComponentsLastInsertedFirst) {
  Log log;
  auto* owner = New<TProbe>(nullptr, "owner", &log);
  auto* a = New<TProbe>(owner, "a", &log);
  New<TProbe>(owner, "b", &log);
  New<TProbe>(a, "a1", &log);  // grandchild: goes with a
  ASSERT_EQ(owner->ComponentCount(), 2);
  EXPECT_EQ(owner->Components(0), a);
  log.clear();

  owner->Free();
  // The owner's own part is gone before its components go, so only they hear of each leaving.
  EXPECT_EQ(log, (Log{"before owner destroying", "~owner", "b -b", "a -b", "a1 -b",
                      "before b destroying", "~b", "a -a", "a1 -a", "before a destroying", "~a",
                      "a1 -a1", "before a1 destroying", "~a1"}));
}

// A destructor that frees its components first still hears of each one leaving, and passes it
// on to the others.
class TEagerOwner : public TProbe {
 public:
  using TProbe::TProbe;
  ~TEagerOwner() override { DestroyComponents(); }
};

TEST(Components, DestroyComponentsInDestructorKeepsNotifications) {
  Log log;
  auto* owner = New<TEagerOwner>(nullptr, "owner", &log);
  New<TProbe>(owner, "a", &log);
  New<TProbe>(owner, "b", &log);
  log.clear();
  owner->Free();
  EXPECT_EQ(log, (Log{"before owner destroying", "owner -b", "b -b", "a -b", "before b destroying",
                      "~b", "owner -a", "a -a", "before a destroying", "~a", "~owner"}));
}

TEST(Components, ComponentFreedFirstLeavesItsOwner) {
  Log log;
  auto* owner = New<TProbe>(nullptr, "owner", &log);
  auto* a = New<TProbe>(owner, "a", &log);
  auto* b = New<TProbe>(owner, "b", &log);
  EXPECT_EQ(log, (Log{"owner +", "owner +", "a +"}));  // b's insertion reaches a as well
  EXPECT_EQ(a->Owner(), owner);

  log.clear();
  a->Free();
  ASSERT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), b);
  // Told while a's own part is gone (it hears nothing), b still hears it.
  EXPECT_EQ(log, (Log{"before a destroying", "~a", "owner -a", "b -a"}));

  delete b;  // without Free the owner hears of it too
  EXPECT_EQ(owner->ComponentCount(), 0);
  log.clear();
  owner->Free();
  EXPECT_EQ(log, (Log{"before owner destroying", "~owner"}));  // nothing freed twice
}

TEST(Components, InsertComponentMovesBetweenOwners) {
  Log log;
  auto* first = New<TProbe>(nullptr, "first", &log);
  auto* second = New<TProbe>(nullptr, "second", &log);
  auto* c = New<TProbe>(first, "c", &log);
  second->InsertComponent(c);
  EXPECT_EQ(c->Owner(), second);
  EXPECT_EQ(first->ComponentCount(), 0);
  EXPECT_EQ(log, (Log{"first +", "first -c", "c -c", "second +c", "c +c"}));

  second->RemoveComponent(c);  // given up: no owner frees it now
  EXPECT_EQ(c->Owner(), nullptr);
  second->Free();
  first->Free();
  EXPECT_EQ(log.back(), "~first");
  c->Free();
}

// Refuses any later sibling: the owner passes every insertion on to its components.
class TOnlyOne : public TComponent {
 public:
  using TComponent::TComponent;
  std::vector<TOperation> seen;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    seen.push_back(op);
    if (op == TOperation::opInsert && c != this) throw Exception("only one");
  }
};

TEST(Components, SiblingHearsOfInsertionAndCanRefuseIt) {
  auto* owner = New<TComponent>(nullptr);
  auto* first = New<TOnlyOne>(owner);
  auto* other = New<TComponent>(nullptr);
  EXPECT_THROW(New<TComponent>(owner), Exception);
  EXPECT_THROW(owner->InsertComponent(other), Exception);
  // The refused ones are not left behind in the owner (it frees what it holds).
  ASSERT_EQ(owner->ComponentCount(), 1);
  EXPECT_EQ(owner->Components(0), first);
  // Its own insertion came while it was a bare TComponent: it heard only the refused ones.
  EXPECT_EQ(first->seen, (std::vector<TOperation>{TOperation::opInsert, TOperation::opRemove,
                                                  TOperation::opInsert, TOperation::opRemove}));
  owner->Free();
  other->Free();
}

TEST(Strings, ListKeepsTextsAndObjects) {
  TStringList list;
  TStringList other;
  EXPECT_EQ(list.Add("one"), 0);
  EXPECT_EQ(list.AddObject("two", &other), 1);
  list.Insert(0, "zero");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list[0], "zero");
  EXPECT_EQ(list.Objects(2), &other);
  EXPECT_EQ(list.IndexOf("two"), 2);
  EXPECT_EQ(list.IndexOf("three"), -1);
  list.Delete(1);
  EXPECT_EQ(list.Strings(1), "two");
  EXPECT_THROW(list.Delete(5), Exception);
  EXPECT_THROW(list.Strings(5), std::out_of_range);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(MemoryStream, LoadFromMissingFileNamesTheFile) {
  TMemoryStream stream;
  uint8_t byte = 7;
  stream.Write(&byte, 1);
  const std::string name = "/nonexistent-dir/sbounce.wav";
  try {
    stream.LoadFromFile(name);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(name), std::string::npos) << e.Message();
  }
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_EQ(stream.Memory(), nullptr);
  EXPECT_THROW(stream.LoadFromFile("/tmp"), EFOpenError);  // a directory is no file
}

TEST(MemoryStream, LoadsWholeFileAndReadsFromPosition) {
  const std::string name = testing::TempDir() + "vcl_core_stream.bin";
  {
    std::ofstream out(name, std::ios::binary);
    out << std::string("RIFF\0data", 9);
  }
  TMemoryStream stream;
  stream.LoadFromFile(name);
  std::remove(name.c_str());
  ASSERT_EQ(stream.Size(), 9u);
  EXPECT_EQ(stream.Position(), 0u);
  char buf[16] = {};
  EXPECT_EQ(stream.Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "RIFF");
  EXPECT_EQ(stream.Read(buf, 16), 5u);  // only what is left
  EXPECT_EQ(stream.Read(buf, 16), 0u);
  stream.SetPosition(100);  // beyond the end: reads nothing, writes extend
  EXPECT_EQ(stream.Read(buf, 1), 0u);
  EXPECT_EQ(stream.Write("x", 1), 1u);
  EXPECT_EQ(stream.Size(), 101u);
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3u);
}

TEST(SysUtils, PathsAndStrings) {
  struct Case {
    std::string file, path, name;
  };
  for (const Case& c : std::vector<Case>{{"/opt/zabbo/zabbo", "/opt/zabbo/", "zabbo"},
                                         {"zabbo", "", "zabbo"},
                                         {"/sbounce.wav", "/", "sbounce.wav"},
                                         {"dir/", "dir/", ""},
                                         {"", "", ""}}) {
    EXPECT_EQ(ExtractFilePath(c.file), c.path) << c.file;
    EXPECT_EQ(ExtractFileName(c.file), c.name) << c.file;
  }
  EXPECT_EQ(UpperCase("com1 Ipx-ä"), "COM1 IPX-ä");
  EXPECT_EQ(IntToStr(-2147483648LL), "-2147483648");
  EXPECT_EQ(Format("Tybo [%d:%d]", 3, 11), "Tybo [3:11]");
}

TEST(System, RandomReplaysFromItsSeedAndStaysInRange) {
  RandSeed = 12345;
  std::vector<int> first;
  for (int i = 0; i < 100; ++i) first.push_back(Random(6));
  RandSeed = 12345;
  std::vector<int> again;
  for (int i = 0; i < 100; ++i) again.push_back(Random(6));
  EXPECT_EQ(first, again);
  bool seen[6] = {};
  for (int v : first) {
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 6);
    seen[v] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  EXPECT_EQ(Random(0), 0);
  EXPECT_EQ(Random(-3), 0);
  RandSeed = 0xFFFFFFFFu;
  for (int i = 0; i < 1000; ++i) {
    double f = RandomFloat();
    ASSERT_GE(f, 0.0);
    ASSERT_LT(f, 1.0);
  }
}

TEST(System, CommandLine) {
  char a0[] = "zabbo", a1[] = "COM1";
  char* argv[] = {a0, a1, nullptr};
  SetCommandLine(2, argv);
  EXPECT_EQ(ParamCount(), 1);
  EXPECT_EQ(ParamStr(1), "COM1");
  EXPECT_EQ(ParamStr(2), "");
  EXPECT_EQ(ParamStr(-1), "");
  EXPECT_EQ(ParamStr(0).front(), '/');  // the full path, not what it was called
}

}  // namespace
