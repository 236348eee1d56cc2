// The component framework's base classes: TObject, TComponent (ownership and notification),
// event handlers, TThread, TStringList and TMemoryStream.
#ifndef PLATFORM_VCL_CLASSES_H
#define PLATFORM_VCL_CLASSES_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/SysUtils.h"

class TObject {
 public:
  virtual ~TObject() = default;
  // Run after the most derived constructor and before the destructor, as the framework does.
  // Forms fire OnCreate and OnDestroy from them.
  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}
  // Destroys the object (null-safe through FreeAndNil): BeforeDestruction, then delete.
  void Free();
};

// Constructs an object and runs AfterConstruction: how every component is created.
template <class T, class... Args>
T* New(Args&&... args) {
  T* p = new T(std::forward<Args>(args)...);
  p->AfterConstruction();
  return p;
}

// An event handler: a method together with its object. Unassigned handlers are skipped.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Binds a method of an object as a handler: Method(this, &TTyboForm::TimerTick).
template <class C, class... A>
std::function<void(A...)> Method(C* object, void (C::*method)(A...)) {
  return [object, method](A... a) { (object->*method)(a...); };
}

enum class TOperation { opInsert, opRemove };

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;  // frees the owned components, the last inserted first

  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return static_cast<int>(FComponents.size()); }
  TComponent* Components(int index) const { return FComponents.at(static_cast<size_t>(index)); }
  void InsertComponent(TComponent* AComponent);  // takes ownership; notifies (opInsert)
  void RemoveComponent(TComponent* AComponent);  // gives it up; notifies (opRemove)
  // Frees the owned components now, the last inserted first. The destructor does it in any case;
  // a derived destructor calls it first when its components must go while its own parts (and
  // its Notification) still exist.
  void DestroyComponents();
  bool Destroying() const { return FDestroying; }

  std::string Name;
  intptr_t Tag = 0;

  void BeforeDestruction() override;

 protected:
  // Called on the owner when a component is inserted into or removed from it; the base passes
  // it on to every owned component (the inserted one included), so that siblings hear of each
  // other. Overrides call it first. On insertion the new component is still a bare TComponent
  // (its derived constructor has not run yet): checks of its type belong in that constructor.
  // A Notification that throws on insertion refuses the component: it leaves its owner again
  // and the exception ends its construction.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  bool FDestroying = false;
};

struct TSyncRequest;  // Thread.cpp

// A worker thread. Derived classes override Execute and call Start when their fields are ready.
// An exception leaving Execute is shown to the user on the main thread and ends the program
// (ThreadExceptionHandler lets tests catch it instead).
//
// A thread that is not FreeOnTerminate is ended by its destruction: Free (BeforeDestruction)
// terminates it and waits for it while the derived parts still exist; a plain delete does the
// same in the destructor, after the derived parts are gone. Whatever Execute waits on must be
// woken before that (or use Terminate and WaitFor first).
class TThread : public TObject {
  struct State;

 public:
  TThread();
  ~TThread() override;  // not FreeOnTerminate: Terminate, then wait for the thread to end
  void BeforeDestruction() override;  // the same, while the derived parts still exist

  void Start();
  // Asks Execute to end. A Synchronize call of this thread that the main thread has not begun
  // to run yet, and every later one, returns without running: what it would run may be going.
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }
  bool FreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool value) { FFreeOnTerminate = value; }
  void WaitFor();  // not for FreeOnTerminate threads
  bool Finished() const;

  // Runs `method` on the main thread and waits until it has returned; an exception it throws is
  // rethrown here. Served by the main loop and by every modal loop (message boxes). Called on
  // the main thread it runs at once. Once the application is gone it returns without running.
  // The same as BeginSynchronize followed by EndSynchronize.
  void Synchronize(const std::function<void()>& method);
  static void Synchronize(TThread* thread, const std::function<void()>& method);

  // A method handed to the main thread that its caller has not waited for yet. Threads: the
  // thread that began it keeps it; the main thread only runs the method. Dropping a call that
  // is not done lets it go unwaited: it may still run, and what it throws is lost.
  class TPendingCall {
   public:
    TPendingCall() = default;  // holds no call
    TPendingCall(TPendingCall&&) noexcept = default;
    TPendingCall& operator=(TPendingCall&&) noexcept = default;
    ~TPendingCall() = default;

    // A call is held: begun and not waited for yet.
    explicit operator bool() const { return FRequest != nullptr; }
    // It has run, or was let go without running (Terminate, the application gone); true when
    // none is held. Never blocks on the method.
    bool Done() const;
    // Waits until Done, then holds no call; rethrows what the method threw. Never call it on
    // the main thread for a call still queued there: nothing would run it.
    void Wait();

   private:
    friend class TThread;
    std::shared_ptr<TSyncRequest> FRequest;
  };
  // Queues `method` for the main thread exactly as Synchronize does (the same queue, wake-up,
  // cancellation and rules) and returns without waiting for it. The main thread's finishing it
  // costs no system call while nobody waits for it yet.
  TPendingCall BeginSynchronize(const std::function<void()>& method);
  static TPendingCall BeginSynchronize(TThread* thread, const std::function<void()>& method);
  static void EndSynchronize(TPendingCall& call) { call.Wait(); }

  // What happens to an exception that leaves Execute. The default shows the message in a
  // message box on the main thread and then ends the program with exit code 1.
  using TExceptionHandler = std::function<void(TThread* thread, std::exception_ptr error)>;
  static void SetThreadExceptionHandler(TExceptionHandler handler);

  // A FreeOnTerminate thread's system thread, which outlives the object: once the object has
  // gone, the thread still frees its thread-locals (those of loaded modules too) and unwinds. A
  // program must not end meanwhile, so whoever waits for the thread's end holds one of these
  // and joins the thread with it. One that is never joined lets the thread run out on its own.
  class TEndHandle {
   public:
    TEndHandle() = default;  // no thread
    // Waits until the system thread has ended for good; at once without a started thread, and
    // never on the thread itself. Only after Execute has returned: it does not serve Synchronize.
    void Join();

   private:
    friend class TThread;
    std::shared_ptr<State> FState;
  };
  // Before Start, or while the thread runs.
  TEndHandle EndHandle();

 protected:
  virtual void Execute() = 0;

 private:
  std::shared_ptr<State> FState;
  std::atomic<bool> FTerminated{false};
  bool FFreeOnTerminate = false;
};

// A list of strings, each with an attached object (not owned).
class TStrings {
 public:
  virtual ~TStrings() = default;
  int Count() const { return static_cast<int>(FItems.size()); }
  const std::string& Strings(int index) const { return FItems.at(static_cast<size_t>(index)).text; }
  const std::string& operator[](int index) const { return Strings(index); }
  void SetString(int index, const std::string& s);
  TObject* Objects(int index) const { return FItems.at(static_cast<size_t>(index)).object; }
  void SetObject(int index, TObject* object);
  int Add(const std::string& s) { return AddObject(s, nullptr); }
  int AddObject(const std::string& s, TObject* object);
  void Insert(int index, const std::string& s);
  void Delete(int index);
  void Clear();
  int IndexOf(const std::string& s) const;

 protected:
  virtual void Changed() {}  // list boxes repaint

 private:
  struct Item {
    std::string text;
    TObject* object;
  };
  std::vector<Item> FItems;
};

class TStringList : public TStrings, public TObject {};

// A block of memory with a position, loadable from a file.
class TMemoryStream : public TObject {
 public:
  // Reads the whole file; throws EFOpenError naming the file when it cannot be read (the stream
  // is then empty).
  void LoadFromFile(const std::string& fileName);
  void Clear();
  void SetSize(size_t size);
  size_t Size() const { return FData.size(); }
  size_t Position() const { return FPosition; }
  void SetPosition(size_t pos) { FPosition = pos; }
  size_t Read(void* buffer, size_t count);
  size_t Write(const void* buffer, size_t count);
  void* Memory() { return FData.empty() ? nullptr : FData.data(); }
  const void* Memory() const { return FData.empty() ? nullptr : FData.data(); }

 private:
  std::vector<uint8_t> FData;
  size_t FPosition = 0;
};

#endif
