// Small helpers for the 7-Zip COM-style objects: an owning interface pointer,
// a thread-safe reference count, FILETIMEs and HRESULT texts (the strings'
// UTF-16 conversion is public: archive/ArchiveEntry.h). Private to
// src/archive.
#pragma once

#include <atomic>
#include <string>
#include <utility>

#include "archive/ArchiveEntry.h"
#include "archive/detail/SevenZipInterfaces.h"

namespace kova::archive::detail {

// Objects made by the 7-Zip library carry the library's own type information,
// not ours, so UBSan's vptr check would stop every call into them although
// the calls are sound by the library's binary interface. Exactly the call
// helpers below (the only places that call into library objects) are exempt.
#if defined(__clang__) || defined(__GNUC__)
#define KOVA_LIBRARY_CALL __attribute__((no_sanitize("vptr")))
#else
#define KOVA_LIBRARY_CALL
#endif

// Owns one reference to a COM-style object; releases it on destruction.
// Move-only.
template <typename T>
class ComPtr final {
 public:
  ComPtr() = default;
  // Adopts a reference the caller already holds.
  static ComPtr Adopt(T* p) {
    ComPtr result;
    result.p_ = p;
    return result;
  }
  ~ComPtr() { Reset(); }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* Get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Hands the reference over (for an out-parameter of the library).
  T* Detach() { return std::exchange(p_, nullptr); }
  KOVA_LIBRARY_CALL void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // Calls one of the object's methods: Call(&IOutArchive::UpdateItems, ...).
  // Every call into an object of the library goes through here.
  template <typename Method, typename... Args>
  KOVA_LIBRARY_CALL HRESULT Call(Method method, Args... args) const {
    return (p_->*method)(args...);
  }
  // Asks the object for another of its interfaces; empty when it has none.
  template <typename U>
  KOVA_LIBRARY_CALL ComPtr<U> Query(const Guid& iid) const {
    void* out = nullptr;
    if (!p_ || p_->QueryInterface(iid, &out) != kOk) return {};
    return ComPtr<U>::Adopt(static_cast<U*>(out));
  }

 private:
  T* p_ = nullptr;
};

// Base of our own COM-style objects: one thread-safe reference count behind
// AddRef and Release of every interface the object implements; it starts at
// 1 (the creator's reference) and the object deletes itself at 0. Derived
// answers QueryInterface with Give<Interface> or Refuse.
template <typename Derived, typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  ULONG AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ~ComObject() = default;

  template <typename I>
  HRESULT Give(void** out) {
    *out = static_cast<I*>(static_cast<Derived*>(this));
    AddRef();
    return kOk;
  }
  static HRESULT Refuse(void** out) {
    *out = nullptr;
    return kNoInterface;
  }

 private:
  std::atomic<ULONG> count_{1};
};

// A FILETIME of the library from an entry's time.
FileTime ToFileTime(const ArchiveTime& time);

// The text of an HRESULT returned by the library (errno codes through
// strerror).
std::string HresultText(HRESULT hr);

}  // namespace kova::archive::detail
