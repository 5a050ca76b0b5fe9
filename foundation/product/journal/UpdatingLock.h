// The product's "updating" mutex: while one of the product's own processes holds it, an install
// of the product is changing its folder. The installer holds it from the old version's removal to
// the end of its run, the installed application while it updates itself; a start of the launcher
// does not start the application, nor clean up, nor take back an interrupted upgrade while such a
// process holds it. The name is one per product kind, in the global namespace so that every
// session's programs see an elevated installer's lock. Any program can make an object of that
// name, so a start asks who holds it (FindUpdatingNameHolders). Any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"

namespace ProjUtils {

const wchar_t* UpdatingMutexName(ProductKind kind);

// The lock, held until the returned object goes; empty when another process holds it already
// (or the mutex cannot be made).
std::shared_ptr<void> TakeUpdatingLock(ProductKind kind);
// The installer's hold of the name, until the returned object goes: its handle to the mutex, kept
// also when another process made the mutex first, so that a start that asks who holds the name
// finds this run among the holders. Empty only when no mutex of that name can be had (an object
// of another kind has the name).
std::shared_ptr<void> HoldUpdatingName(ProductKind kind);

// What a process that holds the updating name is to a start of the launcher.
enum class UpdatingNameUse {
  kUpdate,   // the product updates: our installer, or the installed application
  kStart,    // another start of our launcher, which holds the name only to probe it
  kForeign,  // a program of someone else: it changes nothing of the product
  kUnknown,  // its image cannot be read (a process of another user, say): it proves nothing
};

struct UpdatingNameHolder {
  uint32_t pid = 0;
  std::wstring image;  // empty when unknown
  UpdatingNameUse use = UpdatingNameUse::kUnknown;
};

struct UpdatingNameHolders {
  bool found = false;  // the holders could be looked for (the object opened, the handle list read)
  std::vector<UpdatingNameHolder> holders;
  bool AnyUpdate() const;
};

// Who holds the product's updating name besides this process, each judged against the product's
// recorded install folders and <installDir> (the caller's own) and against the caller's signature.
// Reads the system's handle list: call it only once the name was found held.
UpdatingNameHolders FindUpdatingNameHolders(const ConfigInfo& config, const std::wstring& installDir);

// "update", "start", "foreign" or "unknown", for the log.
const wchar_t* UpdatingNameUseText(UpdatingNameUse use);

}  // namespace ProjUtils
