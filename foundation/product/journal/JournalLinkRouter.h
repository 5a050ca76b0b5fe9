// The link router's entries of a saved copy are shared with the sibling products, so a take-back
// puts them back only as far as this install changed them: the router files that were there
// before come back, a router file that came since goes only when it is this install's own copy
// (the router of the install's version folder) and no registration names it, and the
// registration comes back only when it names this install's own copy or no router at all; a
// sibling's router registered meanwhile stays. Stateless; one install run's thread.
#pragma once
#include <string>

#include "foundation/product/journal/SavedEntries.h"

namespace ProjUtils {

// Takes the router's store and protocol key out of <saved> (placed by the reader) and puts them
// back by that rule. <ownRouter>: the router of the version folder the install unpacked. False
// when something that was to come back could not (logged).
bool TakeBackLinkRouter(SavedInstallEntries* saved, const std::wstring& ownRouter);

}  // namespace ProjUtils
