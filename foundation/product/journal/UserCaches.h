// The browser caches of the application's user data folder: the top-level cache folders and
// those of each browser profile that "Local State" lists. They go with an uninstall and at the
// end of an upgrade, since a new version's engine must not read an older one's caches.
#pragma once
#include <string>

namespace ProjUtils {

// Deletes the cache folders of <dataDir> ("<data_dir_name>\User Data"); a profile name that is
// no plain folder name is passed over ("Local State" is a file anyone can edit).
void ClearUserCaches(const std::wstring& dataDir);

}  // namespace ProjUtils
