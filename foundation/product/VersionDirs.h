// Version folders inside an install folder: their order by name, which subfolders are version
// folders, which are empty, and the choice of the current one with its main executable. Shared
// by launcher and uninstaller. Stateless (every call lists the folders anew); any thread.
#pragma once
#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"

namespace ProjUtils {

// Negative when a is older, 0 when equal, positive when newer. A name splits at its first "-"
// into version and suffix; versions compare as numbers (names that are no version count as
// 0.0.0.0), a tie goes to the suffix that sorts first ignoring case, and no suffix beats any.
int CompareVersionDirName(const std::wstring& a, const std::wstring& b);

// The folder directly holds an ".exe" or ".dll" file (ending compared case-sensitively) signed
// by the signer of our own executable. False for an unsigned build.
bool IsSignedVersionDir(const std::wstring& folder);
// The same against a given signer name; false when it is empty.
bool IsSignedVersionDirBy(const std::wstring& folder, const std::wstring& signerName);

// Full paths of the version folders directly inside the install folder (a main executable in
// it, or signed by our signer), in listing order; returns their count.
size_t FindVersionDirs(const ConfigInfo& config, const std::wstring& installDir,
                       std::vector<std::wstring>* dirs);

// Full paths of the subfolders of <folder> that hold nothing (one level only); returns the count.
size_t FindEmptyDirs(const std::wstring& folder, std::vector<std::wstring>* dirs);

// The current version folder: the version file's folder, else version_dir_name, else the
// newest subfolder by name; each only when it holds a main executable. Out pointers may be null.
bool FindCurrentMainExe(const ConfigInfo& config, const std::wstring& installDir,
                        std::wstring* versionDirName, std::wstring* mainExePath,
                        bool* fromManifest);

// Folders that are no version to run: a version set aside for deletion ("<name>.todelete" or
// "<name>.todelete-<seconds>") and an unpack that did not finish ("<version_dir_name>.tmp").
// Their full paths directly inside the install folder, whatever they hold; returns the count.
bool IsSetAsideDirName(const ConfigInfo& config, const std::wstring& name);
size_t FindSetAsideDirs(const ConfigInfo& config, const std::wstring& installDir,
                        std::vector<std::wstring>* dirs);

// An upgrade that was ended between setting the old version folder aside and putting the new
// one in its place leaves no version_dir_name folder but a whole "<version_dir_name>.todelete":
// that folder is moved back. True when it was.
bool RestoreSetAsideVersionDir(const ConfigInfo& config, const std::wstring& installDir);

}  // namespace ProjUtils
