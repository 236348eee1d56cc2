// The application object on QApplication: the message loop, focus, idle and the default
// exception handler. It feeds win32's window services: the window in front, the activation
// listeners, the quit message's handler and the cursor.
//
// A program whose display goes away (a closed session, a dropped remote display) cannot go on.
// Qt's window-system plugin then warns and calls exit() from inside the running loop, which
// would destroy the program's statics under that loop and under the worker threads. Instead the
// warning ends the program at once with a clear message, and an exit() that comes while the
// loop runs ends it without running any destructor.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/vcl/ControlImpl.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/System.h"
#include "platform/vcl/VclInternal.h"
#include "platform/vcl/VclQt.h"
#include "platform/win32/Win32.h"
#include "platform/win32/WindowServices.h"

TApplication* Application = nullptr;

namespace {

// One application at a time; its run state lives here, on the main thread. The Qt application
// belongs to the TApplication that made it: no static destructor may take it away.
QApplication* gQtApp = nullptr;  // null when someone else made Qt's application
QEventLoop* gRunLoop = nullptr;
QMetaObject::Connection gIdleConnection;
QMetaObject::Connection gStateConnection;
QMetaObject::Connection gFocusConnection;
bool gTerminated = false;
bool gRunEnded = false;  // a later Run starts afresh
bool gActive = false;
bool gInIdle = false;
// The activation listeners added through the application, which go with it.
std::vector<int> gOwnListeners;

void FollowForeground() {
  vcl_internal::FollowPointerLock(CursorHidden(), Application && gActive);
  if (!Application || !gActive) {
    SetForegroundWindowOfProgram(nullptr);
    return;
  }
  HWND front = HandleOfWidget(QApplication::activeWindow());
  // Platforms without window focus (offscreen, tests) have the main form in front when active.
  if (!front && Application->MainForm()) front = Application->MainForm()->Handle();
  SetForegroundWindowOfProgram(front);
}

// PostQuitMessage's handler: a quit posted on the main thread ends the loop at once; one from
// another thread, or before the application exists, is taken by the next Run (or the running one).
void TakeQuit() {
  if (vcl_internal::IsMainThread() && Application) {
    if (TakePendingQuit(ExitCode)) Application->Terminate();
    return;
  }
  vcl_internal::PostToMainThread([] {
    if (Application && TakePendingQuit(ExitCode)) Application->Terminate();
  });
}

// ---- The end of a program whose display is gone ----

constexpr int kDisplayLostExitCode = 1;
// How the warnings begin that Qt's X11 plugin prints before it ends the program on a broken
// connection (its own check and its handler of Xlib's I/O errors).
constexpr const char* kDisplayLostWarning = "The X11 connection broke";

// How Qt's fatal message begins when no window-system plugin could start.
constexpr const char* kNoPlatformFatal = "no Qt platform plugin could be initialized";
constexpr int kNoDisplayExitCode = 1;

const char* EnvOrNone(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : "(not set)";
}

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Plain data, readable from a message handler at any time, even while statics go away.
char gProgramName[64] = "";
QtMessageHandler gPreviousMessageHandler = nullptr;
std::atomic<bool> gLoopRunning{false};

// The program's name as its user knows it (Zabbo, Vimble): the executable's, capitalised.
void SetProgramName(const std::string& exeName) {
  std::snprintf(gProgramName, sizeof gProgramName, "%s", exeName.c_str());
  gProgramName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(gProgramName[0])));
}

void PassOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (gPreviousMessageHandler) {
    gPreviousMessageHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

// While Qt starts its window system, the main thread's messages wait here: should no display
// open, its lines of why (the plugin it could not load, advice to reinstall) give way to our
// one; otherwise they follow as they came. Only the main thread touches the list; the threads
// Qt starts meanwhile pass theirs on at once.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString message;
};
std::atomic<bool> gHoldingMessages{false};
std::thread::id gHoldingThread;
std::vector<HeldMessage>* gHeldMessages = nullptr;

bool OnHoldingThread() {
  return gHoldingMessages && std::this_thread::get_id() == gHoldingThread;
}

void StartHoldingMessages() {
  gHeldMessages = new std::vector<HeldMessage>;
  gHoldingThread = std::this_thread::get_id();
  gHoldingMessages = true;
}

void PassOnHeldMessages() {
  if (!OnHoldingThread()) return;
  gHoldingMessages = false;
  if (!gHeldMessages) return;
  for (const HeldMessage& m : *gHeldMessages)
    PassOn(m.type, QMessageLogContext(nullptr, 0, nullptr, m.category.c_str()), m.message);
  delete gHeldMessages;
  gHeldMessages = nullptr;
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg && message.contains(QLatin1String(kNoPlatformFatal))) {
    // A display that is named but cannot be opened: Qt would abort with a core.
    std::fprintf(stderr, "%s: the display could not be opened (DISPLAY=%s, WAYLAND_DISPLAY=%s).\n",
                 gProgramName, EnvOrNone("DISPLAY"), EnvOrNone("WAYLAND_DISPLAY"));
    std::fflush(nullptr);
    std::_Exit(kNoDisplayExitCode);
  }
  const bool lost = type != QtDebugMsg && type != QtInfoMsg &&
                    message.startsWith(QLatin1String(kDisplayLostWarning));
  if (OnHoldingThread() && gHeldMessages && type != QtFatalMsg && !lost) {
    gHeldMessages->push_back({type, context.category ? context.category : "", message});
    return;
  }
  // What waited goes first, in its order: a fatal message or a lost display ends the program.
  PassOnHeldMessages();
  PassOn(type, context, message);
  if (lost) {
    std::fprintf(stderr, "%s: the connection to the display was lost.\n", gProgramName);
    RunExitProcs();
    // At once: worker threads still run and the loop is still on the stack.
    std::fflush(nullptr);
    std::_Exit(kDisplayLostExitCode);
  }
}

// Qt's window system, chosen before Qt starts. Where the user has not chosen a platform: native
// Wayland in a Wayland session (sharper on scaled screens, no XWayland needed; the DirectInput
// runtime reads the window's own seat), X where XWayland is there should the compositor refuse
// us; X on an X display. With no display at all, the program says so and ends instead of Qt's
// abort. A platform the user has chosen is left alone.
void ChooseWindowSystem() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  const std::string platform = chosen ? chosen : "";
  const bool needsDisplay = platform.empty() || platform.find("xcb") != std::string::npos ||
                            platform.find("wayland") != std::string::npos;
  if (needsDisplay && !EnvSet("DISPLAY") && !EnvSet("WAYLAND_DISPLAY")) {
    std::fprintf(stderr,
                 "%s: there is no display to show the game on (neither DISPLAY nor "
                 "WAYLAND_DISPLAY is set).\n",
                 gProgramName);
    std::fflush(nullptr);
    std::_Exit(kNoDisplayExitCode);
  }
  if (!platform.empty()) return;
  if (EnvSet("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", EnvSet("DISPLAY") ? "wayland;xcb" : "wayland");
  } else if (EnvSet("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
}

// exit() from inside the loop (a library giving up): end with its status, before any static
// destructor runs behind the loop's back.
void EndDuringLoop(int status, void*) {
  if (!gLoopRunning.load()) return;
  RunExitProcs();
  std::fflush(nullptr);
  std::_Exit(status);
}

void DoIdle() {
  if (gInIdle || !Application || !Application->OnIdle) return;
  gInIdle = true;
  bool done = true;
  TIdleEvent handler = Application->OnIdle;
  DispatchEvent(Application, [&] { handler(Application, done); });
  gInIdle = false;
  // Not done: come back at once instead of waiting for the next event.
  if (!done) {
    if (auto* d = QAbstractEventDispatcher::instance()) d->wakeUp();
  }
}

void Report(TObject* sender, const std::exception& e) {
  if (!Application) {
    std::fprintf(stderr, "%s\n", e.what());
    return;
  }
  if (Application->OnException) {
    TExceptionEvent handler = Application->OnException;
    try {
      handler(sender, e);
      return;
    } catch (...) {
      // The handler failed on its own: the default still tells the user about the first one.
    }
  }
  try {
    Application->ShowException(e);
  } catch (...) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

}  // namespace

const char* vcl_internal::ProgramName() {
  return gProgramName[0] ? gProgramName : "Program";
}

TApplication::TApplication(int& argc, char** argv) : TComponent(nullptr) {
  SetProgramName(argc > 0 && argv && argv[0] ? ExtractFileName(argv[0]) : std::string("program"));
  gPreviousMessageHandler = qInstallMessageHandler(OnQtMessage);
  if (!QCoreApplication::instance()) {
    ChooseWindowSystem();
    StartHoldingMessages();
    gQtApp = new QApplication(argc, argv);
    PassOnHeldMessages();
  }
  // Only the main form's closing ends the program (a log window may be closed alone).
  QGuiApplication::setQuitOnLastWindowClosed(false);
  SetCommandLine(argc, argv);
  Title = argc > 0 && argv && argv[0] ? ExtractFileName(argv[0]) : std::string();
  Application = this;
  gTerminated = false;
  gRunEnded = false;
  if (TakePendingQuit(ExitCode)) gTerminated = true;
  SetQuitHandler(&TakeQuit);

  vcl_internal::OpenSynchronize();
  // The runtimes that read the seat need the connection before any window is shown.
  vcl_internal::FollowWaylandWindow();
  gActive = QGuiApplication::applicationState() == Qt::ApplicationActive;
  gStateConnection = QObject::connect(
      qApp, &QGuiApplication::applicationStateChanged, qApp,
      [this](Qt::ApplicationState state) { SetActive(state == Qt::ApplicationActive); });
  gFocusConnection = QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp,
                                      [](QWindow*) { FollowForeground(); });
  if (auto* d = QAbstractEventDispatcher::instance()) {
    gIdleConnection = QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, d, &DoIdle);
  }
  SetCursorFollowsCounter(true);
  SetCursorHandler([](bool hidden) { vcl_internal::FollowPointerLock(hidden, gActive); });
}

TApplication::~TApplication() {
  // From here on no worker gets in, and those waiting are let go.
  vcl_internal::CloseSynchronize();
  // A worker still adding to us is waited for now, while nothing of ours has gone yet; it cannot
  // be waiting for the main thread any more.
  std::vector<std::function<void()>> teardown;
  teardown.swap(FTeardownProcs);
  for (auto it = teardown.rbegin(); it != teardown.rend(); ++it) {
    try {
      (*it)();
    } catch (...) {
      // The application goes all the same.
    }
  }
  QObject::disconnect(gIdleConnection);
  QObject::disconnect(gStateConnection);
  QObject::disconnect(gFocusConnection);
  SetQuitHandler(nullptr);
  for (int id : gOwnListeners) RemoveActivationListener(id);
  gOwnListeners.clear();
  // The forms go while Qt is still there; the last created first.
  DestroyComponents();
  FMainForm = nullptr;
  SetCursorFollowsCounter(false);
  SetCursorHandler(nullptr);
  vcl_internal::EndPointerLock();
  Application = nullptr;
  SetForegroundWindowOfProgram(nullptr);
  delete gQtApp;
  gQtApp = nullptr;
  qInstallMessageHandler(gPreviousMessageHandler);
  gPreviousMessageHandler = nullptr;
}

void TApplication::AddTeardownProc(std::function<void()> proc) {
  if (proc) FTeardownProcs.push_back(std::move(proc));
}

void TApplication::RegisterForm(TObject* form) {
  auto* f = dynamic_cast<TForm*>(form);
  if (f && !FMainForm) {
    FMainForm = f;
    SetMenuShortcutsApplicationWide(f->Menu(), true);
  }
}

void TApplication::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == TOperation::opRemove && FMainForm &&
      AComponent == static_cast<TComponent*>(FMainForm)) {
    FMainForm = nullptr;
    FollowForeground();
    Terminate();
  }
}

void TApplication::SetActive(bool active) {
  if (active == gActive) return;
  gActive = active;
  FollowForeground();
  TNotifyEvent handler = active ? OnActivate : OnDeactivate;
  if (handler) DispatchEvent(this, [&] { handler(this); });
  NotifyActivationListeners(
      active, [this](const std::function<void()>& call) { DispatchEvent(this, call); });
}

int TApplication::AddActivationListener(TActivationListener listener) {
  const int id = ::AddActivationListener(std::move(listener));
  gOwnListeners.push_back(id);
  return id;
}

void TApplication::RemoveActivationListener(int id) {
  ::RemoveActivationListener(id);
  gOwnListeners.erase(std::remove(gOwnListeners.begin(), gOwnListeners.end(), id),
                      gOwnListeners.end());
}

bool TApplication::Active() const {
  return gActive;
}

void TApplication::Run() {
  if (gRunEnded) {
    gRunEnded = false;
    gTerminated = false;
  }
  if (TakePendingQuit(ExitCode)) gTerminated = true;
  if (FMainForm) {
    TForm* form = FMainForm;
    DispatchEvent(this, [form] { form->Show(); });
  }
  if (gTerminated) {
    // A quit that came before the loop: the loop runs once and ends.
    QCoreApplication::processEvents();
  } else {
    static std::once_flag guardExit;
    std::call_once(guardExit, [] { on_exit(EndDuringLoop, nullptr); });
    QEventLoop loop;
    gRunLoop = &loop;
    gLoopRunning = true;
    loop.exec();
    gLoopRunning = false;
    gRunLoop = nullptr;
  }
  gTerminated = true;
  gRunEnded = true;
}

void TApplication::Terminate() {
  gTerminated = true;
  gRunEnded = false;
  if (gRunLoop) gRunLoop->quit();
}

bool TApplication::Terminated() const {
  return gTerminated;
}

void TApplication::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::HandleMessage() {
  QEventLoop loop;
  loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

std::string TApplication::ExeName() const {
  return ParamStr(0);
}

void TApplication::HandleException(TObject* Sender) {
  std::exception_ptr error = std::current_exception();
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    Report(Sender, e);
  } catch (...) {
    Report(Sender, Exception("An exception of unknown type occurred."));
  }
}

void TApplication::ShowException(const std::exception& E) {
  MessageBox(E.what(), Title, MB_OK | MB_ICONERROR);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, int flags) {
  return vcl_internal::RunMessageBox(text, caption, flags);
}

void DispatchEvent(TObject* sender, const std::function<void()>& handler) {
  if (!handler) return;
  try {
    handler();
  } catch (...) {
    if (Application) {
      Application->HandleException(sender);
    } else {
      try {
        throw;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "An exception of unknown type occurred.\n");
      }
    }
  }
}
