// The offer to close the running application before an install, one rule for the install window
// and the quiet install: which processes count, what is logged, and that a yes closes them all.
// How the question is asked (the buttons, the box's owner) is the caller's. Main thread.
#pragma once
#include <functional>
#include <string>

#include "foundation/product/ConfigInfo.h"

namespace InstallUtils {

enum class RunningAppAnswer { kNoneRunning, kClosed, kKept };

// Finds the running processes of <product>; when there are any, logs them, asks <askToClose>
// with the note <noteFormat> naming <productName> twice, and closes them all when it says yes.
RunningAppAnswer OfferToCloseRunningApp(const ConfigInfo& product, const std::wstring& noteFormat,
                                        const std::wstring& productName,
                                        const std::function<bool(const std::wstring& note)>& askToClose);

}  // namespace InstallUtils
