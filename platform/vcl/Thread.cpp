// TThread on std::thread, and Synchronize: a worker hands a method to the main thread and waits.
//
// Waiting calls sit in one queue guarded by one mutex. A worker wakes the main thread through an
// eventfd watched by a main-thread QSocketNotifier: every event loop on the main thread serves
// it, the nested ones of modal message boxes included, and the fd stays readable until drained,
// so a loop that opens while a wake-up is pending still sees it. Workers make no Qt calls at all
// (Qt's own locks are invisible to race checkers). A main thread waiting for a thread to end
// drains the queue itself, so a worker blocked in Synchronize can never hold it up. A thread's end
// wakes the main thread too, so that a loop waiting for Finished sees it. A worker may also hand
// a method over and wait for it later (BeginSynchronize): until it waits, the main thread's
// notice that the method has run wakes nobody and costs no system call.
#include <cxxabi.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>

#include "platform/vcl/AppObject.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/System.h"
#include "platform/vcl/VclInternal.h"
#include "platform/win32/Locks.h"

struct TThread::State {
  // The last owner of a self-freeing thread's state that nobody joined lets it run out.
  ~State() {
    if (thread.joinable()) thread.detach();
  }
  // Guarded by the Synchronize lock.
  std::thread thread;
  bool started = false;
  bool finished = false;
  bool syncCancelled = false;
  bool joinable = false;  // an end handle was taken: a self-freeing thread is not detached
};

// Guarded by the Synchronize lock.
struct TSyncRequest {
  std::function<void()> method;
  const void* owner = nullptr;  // the TThread::State of the caller, null for other threads
  std::exception_ptr error;
  bool done = false;  // the caller may go on (run, or released without running)
};

namespace {

using SyncRequest = TSyncRequest;

struct SyncGlobals {
  win32::Mutex mutex;
  std::condition_variable cv;  // a request done, a request queued, a thread finished
  std::deque<std::shared_ptr<SyncRequest>> queue ZB_GUARDED_BY(mutex);
  // Nested when a method runs a modal loop.
  std::vector<std::shared_ptr<SyncRequest>> running ZB_GUARDED_BY(mutex);
  std::deque<std::function<void()>> posted ZB_GUARDED_BY(mutex);  // PostToMainThread
  bool accepting ZB_GUARDED_BY(mutex) = false;
  int wakeFd ZB_GUARDED_BY(mutex) = -1;
  win32::Mutex handlerMutex;
  TThread::TExceptionHandler exceptionHandler ZB_GUARDED_BY(handlerMutex);
};
// Never destroyed: a self-freeing thread may still pass through here while the program exits.
SyncGlobals& Globals() {
  static SyncGlobals* globals = new SyncGlobals;
  return *globals;
}
// Short names for the globals, each guarded as its original is (taken once, before any thread).
win32::Mutex& gMutex = Globals().mutex;
std::condition_variable& gCv = Globals().cv;
std::deque<std::shared_ptr<SyncRequest>>& gQueue ZB_GUARDED_BY(gMutex) = Globals().queue;
std::vector<std::shared_ptr<SyncRequest>>& gRunning ZB_GUARDED_BY(gMutex) = Globals().running;
std::deque<std::function<void()>>& gPosted ZB_GUARDED_BY(gMutex) = Globals().posted;
bool& gAccepting ZB_GUARDED_BY(gMutex) = Globals().accepting;
int& gWakeFd ZB_GUARDED_BY(gMutex) = Globals().wakeFd;
win32::Mutex& gHandlerMutex = Globals().handlerMutex;
TThread::TExceptionHandler& gExceptionHandler ZB_GUARDED_BY(gHandlerMutex) =
    Globals().exceptionHandler;
std::atomic<std::thread::id> gMainThread{};
QSocketNotifier* gWakeNotifier = nullptr;  // main thread only

void WakeMainLocked() ZB_REQUIRES(gMutex) {
  if (gWakeFd < 0) return;
  const uint64_t one = 1;
  // Cannot fail short of a counter at 2^64 - 1, which a pending wake-up makes moot anyway.
  [[maybe_unused]] ssize_t n = ::write(gWakeFd, &one, sizeof one);
}

thread_local const TThread* tCurrentThread = nullptr;

// Lets every waiting call of `owner` go without running it; with `running`, also those the main
// thread is running right now (only when their thread is being destroyed, which would otherwise
// wait forever for the method that destroys it).
void ReleaseRequestsLocked(const void* owner, bool running) ZB_REQUIRES(gMutex) {
  for (auto it = gQueue.begin(); it != gQueue.end();) {
    if (!owner || (*it)->owner == owner) {
      (*it)->done = true;
      it = gQueue.erase(it);
    } else {
      ++it;
    }
  }
  if (running) {
    for (auto& r : gRunning) {
      if (!owner || r->owner == owner) r->done = true;
    }
  }
  gCv.notify_all();
}

void RunPostedCalls() {
  for (;;) {
    std::function<void()> call;
    {
      win32::LockGuard lock(gMutex);
      if (gPosted.empty()) return;
      call = std::move(gPosted.front());
      gPosted.pop_front();
    }
    DispatchEvent(Application, call);
  }
}

void OnWakeUp() {
  {
    win32::LockGuard lock(gMutex);
    uint64_t count = 0;
    if (gWakeFd >= 0) [[maybe_unused]]
      ssize_t n = ::read(gWakeFd, &count, sizeof count);
  }
  vcl_internal::CheckSynchronize();
  RunPostedCalls();
}

std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "An exception of unknown type left a thread.";
  }
}

void DefaultThreadExceptionHandler(TThread*, std::exception_ptr error) {
  std::string message = MessageOf(std::move(error));
  std::fprintf(stderr, "Exception in a thread: %s\n", message.c_str());
  vcl_internal::RunMessageBox(message, "Exception", MB_OK | MB_ICONERROR);
  // Ends the program from here: static destructors would run under the feet of the other threads.
  RunExitProcs();
  std::fflush(nullptr);
  std::_Exit(1);
}

void HandleThreadException(TThread* thread, std::exception_ptr error) {
  TThread::TExceptionHandler handler;
  {
    win32::LockGuard lock(gHandlerMutex);
    handler = gExceptionHandler;
  }
  if (!handler) handler = DefaultThreadExceptionHandler;
  try {
    handler(thread, std::move(error));
  } catch (...) {
    std::fprintf(stderr, "The thread exception handler threw.\n");
  }
}

}  // namespace

namespace vcl_internal {

bool IsMainThread() {
  return gMainThread.load() == std::this_thread::get_id();
}

bool PostToMainThread(std::function<void()> fn) {
  win32::LockGuard lock(gMutex);
  if (!gAccepting) return false;
  gPosted.push_back(std::move(fn));
  WakeMainLocked();
  return true;
}

void OpenSynchronize() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    win32::LockGuard lock(gMutex);
    gMainThread.store(std::this_thread::get_id());
    gWakeFd = fd;
    gAccepting = fd >= 0;
  }
  if (fd < 0) {
    std::perror("eventfd");  // no worker can reach the main thread: they are let go at once
    return;
  }
  gWakeNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
  QObject::connect(gWakeNotifier, &QSocketNotifier::activated, gWakeNotifier, [] { OnWakeUp(); });
}

void CloseSynchronize() {
  int fd;
  {
    win32::LockGuard lock(gMutex);
    gAccepting = false;
    fd = gWakeFd;
    gWakeFd = -1;
    gPosted.clear();
    ReleaseRequestsLocked(nullptr, true);
  }
  delete gWakeNotifier;
  gWakeNotifier = nullptr;
  if (fd >= 0) ::close(fd);
}

void CheckSynchronize() {
  for (;;) {
    std::shared_ptr<SyncRequest> request;
    {
      win32::LockGuard lock(gMutex);
      if (gQueue.empty()) return;
      request = gQueue.front();
      gQueue.pop_front();
      gRunning.push_back(request);
    }
    std::exception_ptr error;
    try {
      request->method();
    } catch (...) {
      error = std::current_exception();
    }
    win32::LockGuard lock(gMutex);
    gRunning.erase(std::find(gRunning.begin(), gRunning.end(), request));
    if (!request->done) {
      // Moved, here and by the caller: the exception then lives on one thread at a time, whose
      // last reference frees it (its count is invisible to race checkers).
      request->error = std::move(error);
      request->done = true;
    }
    gCv.notify_all();
  }
}

bool SynchronizeWaiting() {
  win32::LockGuard lock(gMutex);
  return !gQueue.empty();
}

}  // namespace vcl_internal

TThread::TThread() : FState(std::make_shared<State>()) {}

TThread::~TThread() {
  // A FreeOnTerminate thread deletes itself on its own thread: nothing to wait for.
  if (tCurrentThread == this) return;
  Terminate();
  WaitFor();
}

void TThread::BeforeDestruction() {
  if (tCurrentThread == this) return;
  Terminate();
  {
    // We may be running inside one of its Synchronize calls: let it go, or the wait below
    // never ends.
    win32::LockGuard lock(gMutex);
    ReleaseRequestsLocked(FState.get(), true);
  }
  WaitFor();
}

void TThread::Start() {
  win32::LockGuard lock(gMutex);
  if (FState->started) return;
  FState->started = true;
  std::shared_ptr<State> state = FState;
  // The thread carries its class's name (the 15 characters Linux keeps), so that the system's
  // tools (top -H, /proc/<pid>/task/*/comm) tell the program's threads apart. Taken here: the
  // new thread must not read the object's type while a constructor may still be running.
  std::string name = typeid(*this).name();
  int demangled = -1;
  if (char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &demangled)) {
    if (demangled == 0) name = readable;
    std::free(readable);
  }
  if (const size_t scope = name.rfind("::"); scope != std::string::npos) name.erase(0, scope + 2);
  name = name.substr(0, 15);
  FState->thread = std::thread([this, state, name] {
    pthread_setname_np(pthread_self(), name.c_str());
    {
      // Start has stored the thread object before we go on.
      win32::LockGuard started(gMutex);
    }
    tCurrentThread = this;
    try {
      Execute();
    } catch (...) {
      HandleThreadException(this, std::current_exception());
    }
    // Decided before finishing: once `finished` is seen, the owner may delete us.
    bool freeSelf = FFreeOnTerminate;
    if (freeSelf) Free();
    tCurrentThread = nullptr;
    win32::LockGuard done(gMutex);
    state->finished = true;
    if (freeSelf && !state->joinable) state->thread.detach();
    gCv.notify_all();
    // A main thread waiting in its message loop for our end has no other event to come.
    WakeMainLocked();
  });
}

void TThread::Terminate() {
  FTerminated.store(true);
  win32::LockGuard lock(gMutex);
  FState->syncCancelled = true;
  ReleaseRequestsLocked(FState.get(), false);
}

bool TThread::Finished() const {
  win32::LockGuard lock(gMutex);
  return FState->finished;
}

void TThread::WaitFor() {
  if (tCurrentThread == this) return;  // would wait forever
  win32::UniqueLock lock(gMutex);
  if (!FState->started) return;
  if (vcl_internal::IsMainThread()) {
    while (!FState->finished) {
      if (!gQueue.empty()) {
        lock.unlock();
        vcl_internal::CheckSynchronize();
        lock.lock();
        continue;
      }
      gCv.wait(lock.Std());
    }
  } else {
    gCv.wait(lock.Std(), [&] { return FState->finished; });
  }
  // Taken out under the lock so that two waiters never join the same thread.
  std::thread thread = std::move(FState->thread);
  lock.unlock();
  if (thread.joinable()) thread.join();
}

TThread::TEndHandle TThread::EndHandle() {
  win32::LockGuard lock(gMutex);
  FState->joinable = true;
  TEndHandle handle;
  handle.FState = FState;
  return handle;
}

void TThread::TEndHandle::Join() {
  const std::shared_ptr<State> state = std::move(FState);
  if (!state) return;
  std::thread thread;
  {
    win32::UniqueLock lock(gMutex);
    if (!state->started) return;
    gCv.wait(lock.Std(), [&] { return state->finished; });
    // Taken out under the lock so that two waiters never join the same thread.
    thread = std::move(state->thread);
  }
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

void TThread::Synchronize(const std::function<void()>& method) {
  Synchronize(this, method);
}

void TThread::Synchronize(TThread* thread, const std::function<void()>& method) {
  TPendingCall call = BeginSynchronize(thread, method);
  call.Wait();
}

TThread::TPendingCall TThread::BeginSynchronize(const std::function<void()>& method) {
  return BeginSynchronize(this, method);
}

TThread::TPendingCall TThread::BeginSynchronize(TThread* thread,
                                                const std::function<void()>& method) {
  TPendingCall call;
  if (!method) return call;
  auto request = std::make_shared<SyncRequest>();
  if (vcl_internal::IsMainThread()) {
    // Run at once; what it throws comes out of Wait, as it would from a queued call.
    try {
      method();
    } catch (...) {
      request->error = std::current_exception();
    }
    request->done = true;
    call.FRequest = std::move(request);
    return call;
  }
  request->method = method;
  request->owner = thread ? thread->FState.get() : nullptr;
  win32::LockGuard lock(gMutex);
  if (!gAccepting || (thread && thread->FState->syncCancelled)) return call;
  gQueue.push_back(request);
  WakeMainLocked();
  gCv.notify_all();  // a main thread inside WaitFor serves it from there
  call.FRequest = std::move(request);
  return call;
}

bool TThread::TPendingCall::Done() const {
  if (!FRequest) return true;
  win32::LockGuard lock(gMutex);
  return FRequest->done;
}

void TThread::TPendingCall::Wait() {
  if (!FRequest) return;
  std::shared_ptr<SyncRequest> request = std::move(FRequest);
  win32::UniqueLock lock(gMutex);
  gCv.wait(lock.Std(), [&] { return request->done; });
  std::exception_ptr error = std::move(request->error);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

void TThread::SetThreadExceptionHandler(TExceptionHandler handler) {
  win32::LockGuard lock(gHandlerMutex);
  gExceptionHandler = std::move(handler);
}
