// The skin and DPI set-up that the installer and the uninstaller run once per process, before
// any window exists: the process's DPI awareness, the process-wide DPI or scale from the command
// line, and where the layouts come from (the program's embedded skin ZIP, ORVIK_RES_SKIN_ZIP, or
// the folder of "skin_dir"). Main thread, during start-up.
#pragma once
#include "foundation/app/OrvikApp.h"

// False only when the embedded skin cannot be loaded. <logName> heads the log lines,
// <zipFailureName> the line of a skin that does not load.
bool SetUpProgramSkin(const COrvikApp& app, const wchar_t* logName, const wchar_t* zipFailureName);
