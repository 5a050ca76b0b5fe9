// Whether this run works for another process with administrator rights (task-started or
// relaunched elevated for a caller): set once by the application at start, before any file is
// written, and read by the file and folder helpers, which then trust nothing the caller's
// environment names. Set on the main thread before other threads start; read from any thread.
#pragma once

namespace Utils {

// Off until set: a run is the user's own unless its application says otherwise.
void SetElevatedForCallerRun(bool elevatedForCaller);
// In such a run writes refuse links, and LOCALAPPDATA and TEMP come from the token.
bool IsElevatedForCallerRun();

}  // namespace Utils
