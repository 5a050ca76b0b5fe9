#include "foundation/product/journal/UpdatingLock.h"

#include <windows.h>

#include <algorithm>

#include "foundation/files/PathUtils.h"
#include "foundation/logging/Logger.h"
#include "foundation/product/OwnPrograms.h"
#include "foundation/product/ProjUtils.h"
#include "foundation/system/ModuleUtils.h"
#include "foundation/system/MutexUtils.h"
#include "foundation/system/NamedObjectHolders.h"
#include "foundation/system/ProcessUtils.h"
#include "foundation/system/VersionUtils.h"
#include "foundation/text/StringUtils.h"
#include "foundation/trust/SignatureUtils.h"

namespace ProjUtils {
namespace {

// What the caller's own file says about it, read once per search.
struct OwnIdentity {
  bool carriesNoSignature = false;  // a development build
  int32_t status = 0;               // else its machine-trust status (0: verified)
  Utils::SignerCertificate signer;
  Utils::FileVersionInfo version;
};

OwnIdentity ReadOwnIdentity() {
  const std::wstring self = Utils::GetModulePath();
  OwnIdentity own;
  own.carriesNoSignature = Utils::CarriesNoSignature(self);
  if (!own.carriesNoSignature) own.status = Utils::VerifyFileSignatureMachineTrust(self, nullptr, &own.signer);
  Utils::ReadFileVersionInfo(self, &own.version);
  return own;
}

// The folders where the product's files lie: the caller's own install and the recorded ones.
std::vector<std::wstring> ProductFolders(const ConfigInfo& config, const std::wstring& installDir) {
  std::vector<std::wstring> folders;
  for (const std::wstring& folder : {installDir, GetInstalledDir(config, kInstallModeUser),
                                     GetInstalledDir(config, kInstallModeMachine)}) {
    if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

bool IsDirectlyIn(const std::wstring& path, const std::wstring& folder) {
  const std::wstring parent = Utils::GetFinalPath(Utils::GetDirPath(path));
  return !parent.empty() && Utils::EqualsNoCase(parent, Utils::GetFinalPath(folder));
}

// The one rule for who may stop a start. In a product folder the launcher lies at the root under
// the product's executable name and every other program is the application's. Elsewhere only our
// signature counts (the installer runs from wherever it was downloaded to): a version block can
// be copied by anyone. A development build carries no signature to compare with; its installer is
// then known by carrying none either and by its version block.
UpdatingNameUse JudgeHolder(const std::wstring& image, const ConfigInfo& config, const std::vector<std::wstring>& folders,
                            const OwnIdentity& own) {
  if (image.empty()) return UpdatingNameUse::kUnknown;
  if (Utils::EqualsNoCase(Utils::GetFinalPath(image), Utils::GetFinalPath(Utils::GetModulePath())))
    return UpdatingNameUse::kStart;
  for (const std::wstring& folder : folders) {
    if (!Utils::IsPathBelow(image, folder)) continue;
    const bool launcher =
        IsDirectlyIn(image, folder) && Utils::EqualsNoCase(Utils::GetFileName(image, true), config.exeFileName);
    return launcher ? UpdatingNameUse::kStart : UpdatingNameUse::kUpdate;
  }
  Utils::FileVersionInfo version;
  const OwnProgram kind = Utils::ReadFileVersionInfo(image, &version) ? OwnProgramOf(version) : OwnProgram::kNone;
  bool ours = false;
  if (own.carriesNoSignature) {
    ours = kind == OwnProgram::kInstaller && !own.version.ProductName.empty() &&
           Utils::EqualsNoCase(version.ProductName, own.version.ProductName) && Utils::CarriesNoSignature(image);
  } else {
    Utils::SignerCertificate signer;
    const int32_t status = Utils::VerifyFileSignatureMachineTrust(image, nullptr, &signer);
    ours = own.status == 0 && status == 0 && Utils::IsSamePublisher(own.signer, signer);
  }
  if (!ours) return UpdatingNameUse::kForeign;
  return kind == OwnProgram::kLauncher ? UpdatingNameUse::kStart : UpdatingNameUse::kUpdate;
}

}  // namespace

const wchar_t* UpdatingMutexName(ProductKind kind) {
  switch (kind) {
    case kProductKindMabeTilo:
      return L"Global\\3C8E1A47-5B2D-4F60-9E13-7A4B2C6D8E01";
    case kProductKindKestroDesk:
      return L"Global\\8F2A6D19-C4E7-4B35-A0D2-5E71B93C4F62";
    default:
      return L"Global\\D41B7E2C-9A63-4F08-B5C1-2E8D6A4F7B93";
  }
}

std::shared_ptr<void> TakeUpdatingLock(ProductKind kind) {
  HANDLE mutex = Utils::CreateSingleInstanceMutex(UpdatingMutexName(kind));
  if (!mutex) return nullptr;
  return std::shared_ptr<void>(mutex, [](void* handle) { CloseHandle(handle); });
}

std::shared_ptr<void> HoldUpdatingName(ProductKind kind) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, UpdatingMutexName(kind));
  const DWORD error = GetLastError();
  if (!mutex) {
    LogWarn(L"the product's updating name cannot be had, error=%d", static_cast<int>(error));
    return nullptr;
  }
  if (error == ERROR_ALREADY_EXISTS) LogWarn(L"another process holds the product's updating name too");
  return std::shared_ptr<void>(mutex, [](void* handle) { CloseHandle(handle); });
}

bool UpdatingNameHolders::AnyUpdate() const {
  return std::any_of(holders.begin(), holders.end(),
                     [](const UpdatingNameHolder& holder) { return holder.use == UpdatingNameUse::kUpdate; });
}

const wchar_t* UpdatingNameUseText(UpdatingNameUse use) {
  switch (use) {
    case UpdatingNameUse::kUpdate:
      return L"update";
    case UpdatingNameUse::kStart:
      return L"start";
    case UpdatingNameUse::kForeign:
      return L"foreign";
    default:
      return L"unknown";
  }
}

UpdatingNameHolders FindUpdatingNameHolders(const ConfigInfo& config, const std::wstring& installDir) {
  UpdatingNameHolders result;
  const Utils::NamedObjectHolders found = Utils::FindNamedObjectHolders(UpdatingMutexName(config.GetProductKind()));
  result.found = found.searched;
  if (!found.searched) {
    LogWarn(L"who holds the product's updating name cannot be found");
    return result;
  }
  if (found.processIds.empty()) LogWarn(L"no process that could be searched holds the product's updating name");
  const OwnIdentity own = ReadOwnIdentity();
  const std::vector<std::wstring> folders = ProductFolders(config, installDir);
  for (const uint32_t pid : found.processIds) {
    UpdatingNameHolder holder;
    holder.pid = pid;
    holder.image = Utils::GetProcessImagePath(pid);
    holder.use = JudgeHolder(holder.image, config, folders, own);
    // The file name apart from the path, which the log writes as its hidden token only.
    LogInfo(L"the product's updating name is held by process %u, %s: %s, image %s", static_cast<unsigned>(pid),
            Utils::GetFileName(holder.image, true).c_str(), UpdatingNameUseText(holder.use), holder.image.c_str());
    result.holders.push_back(std::move(holder));
  }
  return result;
}

}  // namespace ProjUtils
