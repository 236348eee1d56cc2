// Reference counting and QueryInterface for the objects of the runtimes and of the test fakes,
// written once: an object names its interfaces and the ids each answers, and ComObject does the
// rest.
//
//   class Clipper final : public ComObject<Clipper, ComAnswers<IDirectDrawClipper,
//                                                              IID_IUnknown,
//                                                              IID_IDirectDrawClipper>> {
//     ...
//   };
//
// Objects start with one reference (the creator's) and are deleted by the last Release.
#ifndef PLATFORM_COM_COMOBJECT_H
#define PLATFORM_COM_COMOBJECT_H

#include <atomic>

#include "platform/com/Com.h"

// One interface the object derives from, and the ids QueryInterface answers with it.
template <class Interface, IID... Ids>
struct ComAnswers {
  using type = Interface;
  static bool Answers(REFIID riid) { return ((riid == Ids) || ...); }
};

template <class Derived, class... Entries>
class ComObject : public Entries::type... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = Find(riid);
    if (!*ppvObject) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }
  // The count as it stands (tests).
  ULONG RefCount() const { return refs_.load(std::memory_order_relaxed); }

 protected:
  ComObject() = default;
  ~ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // Asked for an id no entry answers: a derived object may answer more (a private id, say).
  virtual void* QueryMore(REFIID riid) { return nullptr; }

 private:
  void* Find(REFIID riid) {
    void* found = nullptr;
    // The first entry that answers wins, so IID_IUnknown always gives the same pointer.
    ((found = found ? found
              : Entries::Answers(riid)
                  ? static_cast<typename Entries::type*>(static_cast<Derived*>(this))
                  : nullptr),
     ...);
    return found ? found : QueryMore(riid);
  }

  std::atomic<ULONG> refs_{1};
};

#endif
