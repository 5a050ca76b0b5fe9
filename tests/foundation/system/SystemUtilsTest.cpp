// Windows version and native architecture, checked against the kernel's own answers.
#include <gtest/gtest.h>
#include <windows.h>

#include "foundation/system/SystemUtils.h"

namespace {

TEST(GetOSVersion, MatchesRtlGetVersion) {
  uint32_t major = 0, minor = 0, build = 0;
  ASSERT_TRUE(Utils::GetOSVersion(&major, &minor, &build));
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  ASSERT_NE(rtlGetVersion, nullptr);
  OSVERSIONINFOW kernel = {};
  kernel.dwOSVersionInfoSize = sizeof(kernel);
  ASSERT_EQ(rtlGetVersion(&kernel), 0);
  EXPECT_EQ(major, kernel.dwMajorVersion);
  EXPECT_EQ(minor, kernel.dwMinorVersion);
  EXPECT_EQ(build, kernel.dwBuildNumber & 0xFFFF);
  EXPECT_GE(major, 6u);
  EXPECT_GT(build, 0u);
  EXPECT_TRUE(Utils::IsVistaOrLater());
  EXPECT_FALSE(Utils::GetOSVersion(nullptr, &minor, &build));
}

TEST(NativeArchitecture, FollowsTheNativeMachine) {
  USHORT processMachine = 0, nativeMachine = 0;
  ASSERT_TRUE(IsWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine));
  const bool arm64 = nativeMachine == IMAGE_FILE_MACHINE_ARM64;
  const bool x64 = nativeMachine == IMAGE_FILE_MACHINE_AMD64;
  EXPECT_EQ(Utils::IsArm64OS(), arm64);
  EXPECT_EQ(Utils::IsX64OS(), x64);
  EXPECT_EQ(Utils::Is64BitOS(), arm64 || x64);
  EXPECT_FALSE(Utils::IsArm64OS() && Utils::IsX64OS());
  // This is an x64 program: whatever runs it is a 64-bit Windows.
  EXPECT_TRUE(Utils::Is64BitOS());
  // Asked again, the cached answers stay.
  EXPECT_EQ(Utils::IsX64OS(), x64);
}

}  // namespace
