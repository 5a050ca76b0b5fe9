// The companion app: "Doctor.zip" of a package's version folder unpacked into the data folder's
// "Doctor", the previous copy kept as "Doctor.bak" until the new one is complete. Unpack task's
// thread only.
#pragma once
#include <string>

namespace InstallUtils {
// Uses the data folder of the running program's configuration.
void UnzipDoctorApp(const std::wstring& versionDir);
// The same with the data folder ("%LOCALAPPDATA%\<data_dir_name>\User Data") given.
void UnzipDoctorAppInto(const std::wstring& versionDir, const std::wstring& dataFolder);
}  // namespace InstallUtils
