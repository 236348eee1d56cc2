// The modal message box on QMessageBox, and the hook through which tests answer it.
#include "platform/vcl/Dialogs.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <cstdio>

#include "platform/vcl/AppObject.h"
#include "platform/vcl/VclInternal.h"
#include "platform/win32/Locks.h"

namespace {

// Shows a modal box and returns the button's ID. RunMessageBox takes a call from whichever thread,
// moves it to the main thread, and there lets the hook answer if one is set, asks through Qt if
// there is a QApplication, or else prints the text to stderr. Both the hook and the Qt box run
// inside a nested event loop, so other events, further boxes among them, can be handled before the
// call returns.
win32::Mutex gHookMutex;
TMessageBoxHook gHook ZB_GUARDED_BY(gHookMutex);
std::atomic<int> gOpenBoxes{0};

// The low four bits of the flags choose the buttons, the next four the icon: MB_YESNO with
// MB_ICONWARNING is 0x34, which splits into 0x4 and 0x30.
constexpr int MB_TYPEMASK = 0x0F;
constexpr int MB_ICONMASK = 0xF0;
constexpr int MB_YESNOCANCEL = 0x3;
constexpr int MB_ICONQUESTION = 0x20;

// Counts a box for as long as the object lives, also when a hook leaves by an exception.
struct OpenBox {
  OpenBox() { ++gOpenBoxes; }
  ~OpenBox() { --gOpenBoxes; }
};

void PrintBox(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
}

int AskQt(const std::string& text, const std::string& caption, int flags) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR:
      icon = QMessageBox::Critical;
      break;
    case MB_ICONQUESTION:
      icon = QMessageBox::Question;
      break;
    case MB_ICONWARNING:
      icon = QMessageBox::Warning;
      break;
    case MB_ICONINFORMATION:
      icon = QMessageBox::Information;
      break;
    default:
      break;
  }
  QMessageBox::StandardButtons buttons = QMessageBox::Ok;
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL:
      buttons = QMessageBox::Ok | QMessageBox::Cancel;
      break;
    case MB_YESNOCANCEL:
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      break;
    case MB_YESNO:
      buttons = QMessageBox::Yes | QMessageBox::No;
      break;
    default:
      break;
  }
  QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons);
  OpenBox open;
  switch (box.exec()) {
    case QMessageBox::Cancel:
      return IDCANCEL;
    case QMessageBox::Yes:
      return IDYES;
    case QMessageBox::No:
      return IDNO;
    case QMessageBox::Ok:
      return IDOK;
    default:
      return (flags & MB_TYPEMASK) == MB_OK ? IDOK : IDCANCEL;  // closed with Escape
  }
}

// The hook answers from inside a running modal loop, as a person would with the box open.
int AskHook(const TMessageBoxHook& hook, const TMessageBoxCall& call) {
  OpenBox open;
  // Without a Qt application there is no event loop to run, so the hook is called directly.
  if (!QCoreApplication::instance()) return hook(call);
  int result = 0;
  std::exception_ptr error;
  QEventLoop loop;
  // Fires once loop.exec() is running. The references it captures stay valid because this function
  // does not return before the loop has quit.
  QTimer::singleShot(0, &loop, [&] {
    try {
      result = hook(call);
    } catch (...) {
      error = std::current_exception();  // must not cross the loop
    }
    loop.quit();
  });
  loop.exec();
  if (error) std::rethrow_exception(error);
  return result;
}

}  // namespace

namespace vcl_internal {

int RunMessageBox(const std::string& text, const std::string& caption, int flags) {
  if (!IsMainThread()) {
    // Windows belong to the main thread.
    int result = 0;
    bool shown = false;
    TThread::Synchronize(nullptr, [&] {
      result = RunMessageBox(text, caption, flags);
      shown = true;
    });
    // Synchronize returned without running the method, as it does once the application is gone.
    // The text still reaches stderr and the result stays 0.
    if (!shown) PrintBox(text, caption);
    return result;
  }
  TMessageBoxHook hook;
  {
    win32::LockGuard lock(gHookMutex);
    // Copied so that the lock is not held while the hook runs: the hook may open another box or
    // set another hook, and both take this lock.
    hook = gHook;
  }
  if (hook) return AskHook(hook, TMessageBoxCall{text, caption, flags});
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
    // Nobody to ask: 0, as a box that could not be created.
    PrintBox(text, caption);
    return 0;
  }
  return AskQt(text, caption, flags);
}

}  // namespace vcl_internal

void ShowMessage(const std::string& text) {
  vcl_internal::RunMessageBox(text, Application ? Application->Title : std::string(), MB_OK);
}

void SetMessageBoxHook(TMessageBoxHook hook) {
  win32::LockGuard lock(gHookMutex);
  // An empty hook brings back the real boxes. A box already being answered keeps the copy it took.
  gHook = std::move(hook);
}

int OpenMessageBoxCount() {
  return gOpenBoxes.load();
}
