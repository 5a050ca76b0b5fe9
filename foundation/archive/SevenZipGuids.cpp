// The interface ids that 7-Zip's headers declare are defined here, and only here: the headers
// must be read for the first time after MyInitGuid.h.
#include <windows.h>

#include <objbase.h>
#include <propidl.h>

#include "Common/MyInitGuid.h"

#include "7zip/Archive/IArchive.h"
#include "7zip/IPassword.h"
#include "7zip/IStream.h"
