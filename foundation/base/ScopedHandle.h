// Small owners for Windows handles: each closes its handle on every path. Not thread-safe; an
// owner belongs to one caller at a time. Move-only.
#pragma once
#include <windows.h>
#include <unknwn.h>

#include <utility>

// Owns one handle; Traits supplies what differs between the kinds: the empty value, the validity
// test and the closing call. A value the test rejects, such as the INVALID_HANDLE_VALUE of a
// failed CreateFileW, may be held but is never closed.
template <class Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;
  ScopedHandle() = default;
  explicit ScopedHandle(Handle h) : h_(h) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : h_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Handle get() const { return h_; }
  bool valid() const { return Traits::IsValid(h_); }
  explicit operator bool() const { return valid(); }
  // Gives the handle up without closing it; that is then the caller's duty.
  Handle release() { return std::exchange(h_, Traits::Invalid()); }
  // The new handle must not be the one already held, which would be closed and then kept.
  void reset(Handle h = Traits::Invalid()) {
    if (Traits::IsValid(h_)) Traits::Close(h_);
    h_ = h;
  }
  // For out-parameters: closes the current handle first.
  Handle* put() {
    reset();
    return &h_;
  }

 private:
  Handle h_ = Traits::Invalid();
};

struct KernelHandleTraits {  // CreateFile (INVALID_HANDLE_VALUE) and the null-on-failure kinds
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { CloseHandle(h); }
};
// Search handles need FindClose, not CloseHandle, and FindFirstFile reports failure as
// INVALID_HANDLE_VALUE.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Handle h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }
  static void Close(Handle h) { FindClose(h); }
};
struct RegKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { RegCloseKey(h); }
};
// For modules that were loaded: GetModuleHandle adds no reference, so its result must not be owned
// here.
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { FreeLibrary(h); }
};

using UniqueHandle = ScopedHandle<KernelHandleTraits>;
using UniqueFindHandle = ScopedHandle<FindHandleTraits>;
using UniqueHKey = ScopedHandle<RegKeyTraits>;
using UniqueModule = ScopedHandle<ModuleTraits>;

// Owner of one COM interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) {
      // The new reference is taken before the old one is dropped, so the object stays alive even
      // if the old one was holding it.
      if (other.p_) other.p_->AddRef();
      reset();
      p_ = other.p_;
    }
    return *this;
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    // The pointer is cleared before Release, so a release that leads back here finds null and does
    // not release twice.
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // For calls that return an interface with its reference already counted; this owner takes that
  // reference over without AddRef.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  template <class U>
  HRESULT As(ComPtr<U>& out) const {
    // An empty owner gives E_POINTER and leaves <out> as it was; otherwise <out> is cleared before
    // the query.
    return p_ ? p_->QueryInterface(__uuidof(U), out.put_void()) : E_POINTER;
  }

 private:
  T* p_ = nullptr;
};
