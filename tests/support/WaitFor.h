// Test support: waiting for a condition another program brings about.
#pragma once
#include <windows.h>

namespace testing_support {

// Waits for <done> in 50 ms steps; false after a minute (a program that hangs, not a speed goal).
template <typename Done>
bool WaitFor(Done done) {
  for (int i = 0; i < 1200; ++i) {
    if (done()) return true;
    Sleep(50);
  }
  return done();
}

}  // namespace testing_support
