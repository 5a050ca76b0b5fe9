// The companion app: "Doctor.zip" of a package's version folder unpacked into the data folder's
// "Doctor", the previous copy kept as "Doctor.bak" until the new one is complete. Unpack task's
// thread only.
#pragma once
#include <string>

namespace InstallUtils {
// Into the data folder given ("%LOCALAPPDATA%\<data_dir_name>\User Data").
void UnzipDoctorAppInto(const std::wstring& versionDir, const std::wstring& dataFolder);
}  // namespace InstallUtils
