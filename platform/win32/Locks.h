// Locks whose rules the compiler checks. clang's thread-safety analysis (-Wthread-safety, the
// clang tree of ./test) reads the attributes below: a field marked ZB_GUARDED_BY(m_) read or
// written without m_ held, or a function marked ZB_REQUIRES(m_) called without it, fails to
// compile there. Other compilers see plain locks.
//
// libstdc++'s std::mutex carries no such attributes, so the runtimes lock through these small
// wrappers. The attributes exist only in GNU spelling, hence the macros (the one exception to
// "no macros beyond include guards").
#ifndef PLATFORM_WIN32_LOCKS_H
#define PLATFORM_WIN32_LOCKS_H

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define ZB_TSA(x) __attribute__((x))
#else
#define ZB_TSA(x)
#endif

#define ZB_CAPABILITY(x) ZB_TSA(capability(x))
#define ZB_SCOPED_CAPABILITY ZB_TSA(scoped_lockable)
#define ZB_GUARDED_BY(x) ZB_TSA(guarded_by(x))
#define ZB_PT_GUARDED_BY(x) ZB_TSA(pt_guarded_by(x))
#define ZB_ACQUIRED_BEFORE(...) ZB_TSA(acquired_before(__VA_ARGS__))
#define ZB_ACQUIRED_AFTER(...) ZB_TSA(acquired_after(__VA_ARGS__))
#define ZB_REQUIRES(...) ZB_TSA(requires_capability(__VA_ARGS__))
#define ZB_ACQUIRE(...) ZB_TSA(acquire_capability(__VA_ARGS__))
#define ZB_RELEASE(...) ZB_TSA(release_capability(__VA_ARGS__))
#define ZB_TRY_ACQUIRE(...) ZB_TSA(try_acquire_capability(__VA_ARGS__))
#define ZB_EXCLUDES(...) ZB_TSA(locks_excluded(__VA_ARGS__))
#define ZB_ASSERT_CAPABILITY(x) ZB_TSA(assert_capability(x))
#define ZB_RETURN_CAPABILITY(x) ZB_TSA(lock_returned(x))
#define ZB_NO_THREAD_SAFETY_ANALYSIS ZB_TSA(no_thread_safety_analysis)

namespace win32 {

// A std::mutex the analysis knows as a capability.
class ZB_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ZB_ACQUIRE() { m_.lock(); }
  void unlock() ZB_RELEASE() { m_.unlock(); }
  bool try_lock() ZB_TRY_ACQUIRE(true) { return m_.try_lock(); }

  // For code the analysis cannot follow (a callback known to run under the lock).
  void AssertHeld() const ZB_ASSERT_CAPABILITY(this) {}

  // The plain mutex, for a condition variable (through UniqueLock::Std()).
  std::mutex& Native() { return m_; }

 private:
  std::mutex m_;
};

// A std::recursive_mutex the analysis knows as a capability. It follows each scope's lock and
// unlock, not the count: a method that takes it again through a call made under it is fine at run
// time, and the analysis checks the callee by the callee's own lock.
class ZB_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() ZB_ACQUIRE() { m_.lock(); }
  void unlock() ZB_RELEASE() { m_.unlock(); }
  bool try_lock() ZB_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

// std::lock_guard for RecursiveMutex.
class ZB_SCOPED_CAPABILITY RecursiveLockGuard {
 public:
  explicit RecursiveLockGuard(RecursiveMutex& m) ZB_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~RecursiveLockGuard() ZB_RELEASE() { m_.unlock(); }
  RecursiveLockGuard(const RecursiveLockGuard&) = delete;
  RecursiveLockGuard& operator=(const RecursiveLockGuard&) = delete;

 private:
  RecursiveMutex& m_;
};

// std::lock_guard for Mutex.
class ZB_SCOPED_CAPABILITY LockGuard {
 public:
  explicit LockGuard(Mutex& m) ZB_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~LockGuard() ZB_RELEASE() { m_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  Mutex& m_;
};

// std::unique_lock for Mutex: can be let go and taken again, and waited on with a
// std::condition_variable through Std() (the wait takes the lock back before it returns, so the
// analysis' view, held throughout, stays true). A wait's predicate is a lambda, which the
// analysis reads on its own: mark it, as in cv.wait(l.Std(), [&]() ZB_REQUIRES(m_) {...}).
class ZB_SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(Mutex& m) ZB_ACQUIRE(m) : l_(m.Native()) {}
  ~UniqueLock() ZB_RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  void lock() ZB_ACQUIRE() { l_.lock(); }
  void unlock() ZB_RELEASE() { l_.unlock(); }
  std::unique_lock<std::mutex>& Std() { return l_; }

 private:
  std::unique_lock<std::mutex> l_;
};

}  // namespace win32

#endif
