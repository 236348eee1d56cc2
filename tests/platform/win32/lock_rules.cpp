// Compiled by LockRules.cmake with clang's -Wthread-safety -Werror, once per case (CASE_...): the
// cases that break a lock's rule must fail to compile, the others must compile.
#include "platform/win32/Locks.h"

struct Counter {
  win32::Mutex lock;
  int value ZB_GUARDED_BY(lock) = 0;
  void BumpLocked() ZB_REQUIRES(lock) { ++value; }
};

struct Nested {
  win32::RecursiveMutex lock;
  int value ZB_GUARDED_BY(lock) = 0;
};

int Run(Counter& c, Nested& n) {
#if defined(CASE_READ_HELD)
  win32::LockGuard g(c.lock);
  return c.value;
#elif defined(CASE_READ_UNHELD)
  return c.value;
#elif defined(CASE_CALL_HELD)
  win32::UniqueLock l(c.lock);
  c.BumpLocked();
  return 0;
#elif defined(CASE_CALL_AFTER_UNLOCK)
  win32::UniqueLock l(c.lock);
  l.unlock();
  c.BumpLocked();
  return 0;
#elif defined(CASE_RECURSIVE_HELD)
  win32::RecursiveLockGuard g(n.lock);
  return n.value;
#elif defined(CASE_RECURSIVE_UNHELD)
  return n.value;
#endif
}

int main() {
  Counter c;
  Nested n;
  return Run(c, n);
}
