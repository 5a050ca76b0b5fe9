// A test program that ends with status 0 in the middle of its test, as a program does whose Wine
// server went away: the runner must not count it as passed.
#include <gtest/gtest.h>
#include <windows.h>

TEST(UnfinishedProgram, EndsWithStatusZeroBeforeItsResults) { TerminateProcess(GetCurrentProcess(), 0); }
