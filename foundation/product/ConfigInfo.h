// The product configuration: the JSON document every program embeds, parsed once at start-up
// on the main thread and read-only afterwards from any thread.
#pragma once
#include <string>

struct cJSON;

// Product variant built from the same sources; selects settings host, link-router handling,
// the roaming folder the uninstaller removes and the "updating" mutex name.
enum ProductKind : int {
  kProductKindOther = 0,
  kProductKindKestro = 1,
  kProductKindKestroDesk = 2,
  kProductKindMabeTilo = 3,
};

struct ConfigInfo {
  ConfigInfo();

  // Fills the record from the document; false when "product_name" is not an object with a
  // non-empty "en", or when the result is not IsValid().
  bool Parse(const cJSON* root);
  bool IsValid() const;
  ProductKind GetProductKind() const;

  std::wstring installDirName;
  std::wstring dataDirName;        // "<data_dir_name>\User Data"
  std::wstring reserved;           // left empty by the parser
  std::wstring exeFileName;
  std::wstring browserFileName;
  std::wstring productVersion;
  std::string productVersionUtf8;
  std::wstring versionDirName;
  std::wstring productNameCn;
  std::wstring productNameJp;
  std::wstring productNameEn;
  std::wstring brand;
  std::wstring companyName;
  std::wstring language;
  std::wstring autolaunchKey;
  std::wstring uninstallKey;
  std::wstring productInfoKey;
  int requiredDiskSpaceMb;
  std::wstring kaCode;
  int installSizeKb;
  std::wstring installerTag;  // set by the installer from its tag block
  std::wstring chromiumVersion;
  int productAppId;
};
