// The OS version as the settings request sends it.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "installer/network/OsVersionText.h"

namespace {

TEST(GetOSVersionText, ThreeNumbers) {
  const std::wstring text = InstallUtils::GetOSVersionText();
  unsigned a = 0, b = 0, c = 0;
  EXPECT_EQ(swscanf(text.c_str(), L"%u.%u.%u", &a, &b, &c), 3) << std::string(text.begin(), text.end());
  EXPECT_GE(a, 6u);
}

}  // namespace
