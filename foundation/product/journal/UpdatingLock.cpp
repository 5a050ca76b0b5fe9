#include "foundation/product/journal/UpdatingLock.h"

#include <windows.h>

#include "foundation/system/MutexUtils.h"

namespace ProjUtils {

const wchar_t* UpdatingMutexName(ProductKind kind) {
  switch (kind) {
    case kProductKindMabeTilo:
      return L"Global\\3C8E1A47-5B2D-4F60-9E13-7A4B2C6D8E01";
    case kProductKindKestroDesk:
      return L"Global\\8F2A6D19-C4E7-4B35-A0D2-5E71B93C4F62";
    default:
      return L"Global\\D41B7E2C-9A63-4F08-B5C1-2E8D6A4F7B93";
  }
}

std::shared_ptr<void> TakeUpdatingLock(ProductKind kind) {
  HANDLE mutex = Utils::CreateSingleInstanceMutex(UpdatingMutexName(kind));
  if (!mutex) return nullptr;
  return std::shared_ptr<void>(mutex, [](void* handle) { CloseHandle(handle); });
}

}  // namespace ProjUtils
