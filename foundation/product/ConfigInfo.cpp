/*
 * Fills the product record from JSON, falling back on the English product name for many absent
 * entries. Parse therefore reads that name first, stores fields as it goes, and returns the
 * verdict of IsValid; after a false result the record may be partly filled. GetProductKind works
 * from the stored brand and name, so it is meaningful only after Parse.
 */
#include "foundation/product/ConfigInfo.h"

#include <cJSON.h>

#include "foundation/text/JsonUtils.h"
#include "foundation/text/StringUtils.h"

namespace {

constexpr int kMinDiskSpaceMb = 2048;
constexpr int kMaxDiskSpaceMb = 10000;

// A missing entry and an empty string are treated alike: both give the fallback.
std::wstring ReadString(const cJSON* object, const char* name, const std::wstring& fallback = {}) {
  std::wstring value = Utils::Utf8ToWide(JsonUtils::GetString(object, name, ""));
  return value.empty() ? fallback : value;
}

}  // namespace

ConfigInfo::ConfigInfo() : requiredDiskSpaceMb(0), installSizeKb(0), productAppId(-1) {}

bool ConfigInfo::Parse(const cJSON* root) {
  const cJSON* names = cJSON_GetObjectItem(root, "product_name");
  // cJSON_IsObject also answers false for the null that a missing item yields.
  if (!cJSON_IsObject(names)) return false;
  productNameEn = ReadString(names, "en");
  if (productNameEn.empty()) return false;
  brand = ReadString(root, "brand");
  productNameCn = ReadString(names, "cn", productNameEn);
  productNameJp = ReadString(names, "jp", productNameEn);

  autolaunchKey = ReadString(root, "autolaunch_key", productNameEn);
  uninstallKey = ReadString(root, "uninstall_key", productNameEn);
  productInfoKey = ReadString(root, "product_info_key", productNameEn);
  exeFileName = ReadString(root, "exe_file_name", productNameEn + L".exe");
  browserFileName = ReadString(root, "browser_file_name", productNameEn + L"_browser_proxy.exe");

  productVersion = ReadString(root, "product_version", L"1.0.0");
  productVersionUtf8 = Utils::WideToUtf8(productVersion);
  versionDirName = ReadString(root, "version_dir_name", L"app");
  installDirName = ReadString(root, "install_dir_name", productNameEn);

  requiredDiskSpaceMb = JsonUtils::GetInt(root, "required_disk_space_mb", kMinDiskSpaceMb);
  // A value out of range is replaced by the minimum, not clamped to the nearer end: 20000 becomes
  // 2048, not 10000.
  if (requiredDiskSpaceMb < kMinDiskSpaceMb || requiredDiskSpaceMb > kMaxDiskSpaceMb)
    requiredDiskSpaceMb = kMinDiskSpaceMb;

  companyName = ReadString(root, "company_name");
  language = ReadString(root, "language");
  kaCode = ReadString(root, "ka_code");
  dataDirName = ReadString(root, "data_dir_name") + L"\\User Data";
  installSizeKb = JsonUtils::GetInt(root, "install_size_kb", 0);
  chromiumVersion = ReadString(root, "chromium_version");
  // -1 marks a missing id, and IsValid then rejects the whole document.
  productAppId = JsonUtils::GetInt(root, "product_app_id", -1);
  return IsValid();
}

bool ConfigInfo::IsValid() const {
  return !exeFileName.empty() && !productVersion.empty() && !installDirName.empty() &&
         !productNameCn.empty() && !productNameJp.empty() && !productNameEn.empty() &&
         !dataDirName.empty() && productAppId != -1;
}

ProductKind ConfigInfo::GetProductKind() const {
  // The brand is tested first and so wins over the name: brand "kestrodesk" with name "Kestro"
  // gives kProductKindKestroDesk. The comparisons are case-sensitive.
  if (brand == L"kestrodesk") return kProductKindKestroDesk;
  if (productNameEn == L"Mabe" || productNameEn == L"Tilo") return kProductKindMabeTilo;
  if (productNameEn == L"Kestro") return kProductKindKestro;
  return kProductKindOther;
}
