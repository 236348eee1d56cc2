// The one recorder behind every recording fake: a log of the calls made, in order, shared by all
// fakes ("surface2.ReleaseDC", "player.SendEx"), and the results to hand out, fixed for every
// call or queued for the next few. Fakes may be called from worker threads (a receive thread, an
// enumerator): every member locks.
#ifndef TESTS_FAKES_RECORDER_H
#define TESTS_FAKES_RECORDER_H

#include <deque>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/Types.h"

class FakeRecorder {
 public:
  // Logs "object.method" and gives the result set for it: first what was queued for the whole
  // call name, then for the method of any object, then the fixed one (call name before method),
  // else S_OK.
  HRESULT Call(const std::string& object, const std::string& method);
  void Log(const std::string& call);  // a call that gives no result

  // `what` is a call name ("surface2.Blt") or a method of any fake ("Blt").
  void Set(const std::string& what, HRESULT hr);
  void Queue(const std::string& what, std::initializer_list<HRESULT> results);

  std::vector<std::string> Calls() const;
  int Count(const std::string& call) const;
  // The calls whose name starts with `prefix` ("surface2.").
  std::vector<std::string> CallsOf(const std::string& prefix) const;
  // Forgets the log and every result set.
  void Reset();
  void ClearCalls();

 private:
  HRESULT NextLocked(const std::string& call, const std::string& method);
  mutable std::mutex lock_;
  std::vector<std::string> calls_;
  std::map<std::string, HRESULT> fixed_;
  std::map<std::string, std::deque<HRESULT>> queued_;
};

// The recorder all fakes share.
FakeRecorder& Recorder();

#endif
