// Owners for BCrypt's algorithm providers and keys, on top of ScopedHandle. Move-only; one
// caller at a time.
#pragma once
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "foundation/base/ScopedHandle.h"

struct BcryptAlgProviderTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { BCryptCloseAlgorithmProvider(h, 0); }
};
struct BcryptKeyTraits {
  using Handle = BCRYPT_KEY_HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { BCryptDestroyKey(h); }
};
using UniqueAlgProvider = ScopedHandle<BcryptAlgProviderTraits>;
using UniqueBcryptKey = ScopedHandle<BcryptKeyTraits>;
