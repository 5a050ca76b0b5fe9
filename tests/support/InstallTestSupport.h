// Test support for the install entries: a product of its own per test (registry keys under
// HKCU\Software\OrvikTest\<unique>, a unique display name), removed again with its keys, and
// registry values read back without the code under test. One test thread owns each.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/product/ConfigInfo.h"
#include "tests/support/ChildProcess.h"

namespace install_test {

struct RegValue {
  bool present = false;
  DWORD type = REG_NONE;
  std::vector<BYTE> bytes;
  std::wstring Text() const {
    if (bytes.size() < sizeof(wchar_t)) return {};
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }
  DWORD Dword() const {
    DWORD value = 0;
    if (bytes.size() == sizeof(value)) memcpy(&value, bytes.data(), sizeof(value));
    return value;
  }
};

// <name> null: the key's default value.
inline RegValue ReadValue(HKEY root, const std::wstring& key, const wchar_t* name) {
  RegValue value;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return value;
  DWORD size = 0;
  if (RegQueryValueExW(handle, name, nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.bytes.resize(size);
    value.present = RegQueryValueExW(handle, name, nullptr, &value.type, value.bytes.data(), &size) ==
                    ERROR_SUCCESS;
  }
  RegCloseKey(handle);
  return value;
}

inline std::vector<std::wstring> ValueNames(HKEY root, const std::wstring& key) {
  std::vector<std::wstring> names;
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumValueW(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.push_back(name);
  }
  RegCloseKey(handle);
  return names;
}

inline bool KeyExists(HKEY root, const std::wstring& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

// A product configuration whose registry keys and names no other test uses.
class TestProduct {
 public:
  TestProduct() : unique_(testing_support::UniqueName(L"vers")) {
    config.productNameEn = L"Orvik Test " + unique_;
    config.productInfoKey = L"OrvikTest\\" + unique_;
    config.uninstallKey = L"OrvikTest-" + unique_;
    config.exeFileName = L"KestroDesk.exe";
    config.versionDirName = L"app";
    config.productVersion = L"6.1.0";
    config.companyName = L"Kestro Software Ltd.";
    config.installSizeKb = 123456;
  }
  ~TestProduct() {
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
      RegDeleteTreeW(root, (L"Software\\" + config.productInfoKey).c_str());
      RegDeleteTreeW(root,
                     (L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + config.uninstallKey).c_str());
    }
  }
  TestProduct(const TestProduct&) = delete;
  TestProduct& operator=(const TestProduct&) = delete;

  // A display name of this test alone, so its shortcuts meet no other test's.
  std::wstring Name(const std::wstring& tag) const { return L"Orvik " + tag + L" " + unique_; }
  std::wstring ProductKey() const { return L"Software\\" + config.productInfoKey; }
  std::wstring UninstallKey() const {
    return L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + config.uninstallKey;
  }
  // A private key of this test for fixed keys such as the URL protocol's.
  std::wstring PrivateKey(const std::wstring& sub) const { return ProductKey() + L"\\" + sub; }

  ConfigInfo config;

 private:
  std::wstring unique_;
};

}  // namespace install_test
