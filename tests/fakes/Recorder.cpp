/*
 * Logs the fakes' calls and picks their results from two maps, one of queues that drain and one of
 * lasting values. Call does both under one hold of the lock, so queued results go out in the order
 * the log shows, even across threads. ClearCalls drops the log alone, so results set beforehand
 * still apply.
 */
#include "tests/fakes/Recorder.h"

#include <algorithm>

HRESULT FakeRecorder::Call(const std::string& object, const std::string& method) {
  const std::string call = object.empty() ? method : object + "." + method;
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back(call);
  return NextLocked(call, method);
}

void FakeRecorder::Log(const std::string& call) {
  std::lock_guard<std::mutex> g(lock_);
  calls_.push_back(call);
}

// The caller must hold lock_, which is not recursive. A queued result for the bare method beats a
// fixed one for the full name: after Queue("Blt", {E_FAIL}) and Set("surface2.Blt", S_OK), the
// first surface2.Blt gives E_FAIL and the next S_OK.
HRESULT FakeRecorder::NextLocked(const std::string& call, const std::string& method) {
  for (const std::string* key : {&call, &method}) {
    auto q = queued_.find(*key);
    // A drained queue stays in the map, so finding the key is not enough: front() on an empty
    // deque is undefined.
    if (q != queued_.end() && !q->second.empty()) {
      const HRESULT hr = q->second.front();
      q->second.pop_front();
      return hr;
    }
  }
  for (const std::string* key : {&call, &method}) {
    auto f = fixed_.find(*key);
    if (f != fixed_.end()) return f->second;
  }
  return S_OK;
}

void FakeRecorder::Set(const std::string& what, HRESULT hr) {
  std::lock_guard<std::mutex> g(lock_);
  fixed_[what] = hr;
}

void FakeRecorder::Queue(const std::string& what, std::initializer_list<HRESULT> results) {
  std::lock_guard<std::mutex> g(lock_);
  for (HRESULT hr : results) queued_[what].push_back(hr);
}

std::vector<std::string> FakeRecorder::Calls() const {
  std::lock_guard<std::mutex> g(lock_);
  return calls_;
}

int FakeRecorder::Count(const std::string& call) const {
  std::lock_guard<std::mutex> g(lock_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

std::vector<std::string> FakeRecorder::CallsOf(const std::string& prefix) const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<std::string> out;
  for (const std::string& c : calls_)
    if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
  return out;
}

void FakeRecorder::Reset() {
  std::lock_guard<std::mutex> g(lock_);
  calls_.clear();
  fixed_.clear();
  queued_.clear();
}

void FakeRecorder::ClearCalls() {
  std::lock_guard<std::mutex> g(lock_);
  calls_.clear();
}

FakeRecorder& Recorder() {
  static FakeRecorder* recorder = new FakeRecorder;  // fakes may outlive the statics
  return *recorder;
}
