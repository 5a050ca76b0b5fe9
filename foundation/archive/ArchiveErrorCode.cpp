/*
 * Turns a Windows error number into a short name and appends it to an extractor's own code.
 * Win32ErrorShortName folds related errors into one name, and ArchiveErrorCodeText falls back to
 * the plain number when there is none.
 */
#include "foundation/archive/ArchiveErrorCode.h"

#include <windows.h>

namespace Utils {

std::optional<std::string> Win32ErrorShortName(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "path_not_found";
    case ERROR_ACCESS_DENIED:
      return "access_denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "sharing_violation";
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
      return "disk_full";
    case ERROR_INVALID_NAME:
      return "invalid_name";
    case ERROR_ALREADY_EXISTS:
      return "already_exists";
    case ERROR_FILENAME_EXCED_RANGE:
      return "path_too_long";
    case ERROR_DIRECTORY:
      return "not_a_directory";
    default:
      return std::nullopt;
  }
}

std::string ArchiveErrorCodeText(const std::string& code, unsigned long osError) {
  // An empty code wins over any Windows error, so a suffix never stands alone.
  if (code.empty()) return {};
  if (osError == 0) return code;
  // "zip_open_failed" with ERROR_ACCESS_DENIED gives "zip_open_failed_access_denied".
  if (const auto name = Win32ErrorShortName(osError)) return code + "_" + *name;
  return code + "_os_error_" + std::to_string(osError);
}

}  // namespace Utils
