// The product's "updating" mutex: while any process holds it, an install of the product is
// changing its folder. The installer holds it from the old version's removal to the end of its
// run; the launcher does not start the application, nor clean up, nor take back an interrupted
// upgrade while another process holds it. The name is one per product kind, in the global
// namespace so that every session's programs see an elevated installer's lock.
#pragma once
#include <memory>

#include "foundation/product/ConfigInfo.h"

namespace ProjUtils {

const wchar_t* UpdatingMutexName(ProductKind kind);

// The lock, held until the returned object goes; empty when another process holds it already
// (or the mutex cannot be made).
std::shared_ptr<void> TakeUpdatingLock(ProductKind kind);

}  // namespace ProjUtils
