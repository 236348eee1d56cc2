// The application object: the message loop, focus events, idle, the default exception handler.
#ifndef PLATFORM_VCL_APPOBJECT_H
#define PLATFORM_VCL_APPOBJECT_H

#include <functional>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"

class TForm;

using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;
using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;

class TApplication : public TComponent {
 public:
  TApplication(int& argc, char** argv);  // creates the Qt application; sets Application
  ~TApplication() override;

  void Initialize() {}
  // Creates a form owned by the application; the first one becomes the main form.
  template <class T>
  void CreateForm(T*& reference) {
    reference = new T(this);
    RegisterForm(reference);
    reference->AfterConstruction();
  }
  // Drives the same path as a focus change of the window system (tests, and platforms such as
  // Qt's offscreen one that have no focus changes of their own).
  void SetActive(bool active);
  // Shows the main form and runs the message loop until the main form closes, Terminate is
  // called or a quit message (PostQuitMessage, also one posted before Run) arrives.
  void Run();
  void Terminate();
  bool Terminated() const;
  void ProcessMessages();
  void HandleMessage();  // waits for and handles one round of messages

  TForm* MainForm() const { return FMainForm; }
  bool Active() const;  // the application has the focus
  std::string ExeName() const;
  std::string Title;

  // The default exception handler: OnException if set, else the message in a message box. The
  // program goes on.
  void HandleException(TObject* Sender);  // inside a catch block
  void ShowException(const std::exception& E);
  // A modal message box; returns the button pressed (IDOK and so on).
  int MessageBox(const std::string& text, const std::string& caption, int flags);

  // Others who follow the focus without taking over OnActivate and OnDeactivate: called on the
  // main thread after them, in the order added. A listener may remove itself while it is called.
  // These are win32's activation listeners (which the runtimes add there), removed when the
  // application goes.
  using TActivationListener = std::function<void(bool active)>;
  int AddActivationListener(TActivationListener listener);  // gives the id to remove it with
  void RemoveActivationListener(int id);

  // Run once as the application object goes, the last added first: after the workers' calls to
  // the main thread have been let go and before any of its components goes. Where a worker that
  // may still add a component to the application (a device it found) is waited for. Main thread.
  void AddTeardownProc(std::function<void()> proc);

  TNotifyEvent OnActivate;
  TNotifyEvent OnDeactivate;
  TIdleEvent OnIdle;
  TExceptionEvent OnException;

 protected:
  // Forgets the main form when it is destroyed (which also ends Run).
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void RegisterForm(TObject* form);
  TForm* FMainForm = nullptr;
  std::vector<std::function<void()>> FTeardownProcs;
};

extern TApplication* Application;

// The one dispatch point of every event handler: runs `handler`, and hands an exception it
// throws to Application->HandleException, so that none crosses Qt's event loop.
void DispatchEvent(TObject* sender, const std::function<void()>& handler);

#endif
