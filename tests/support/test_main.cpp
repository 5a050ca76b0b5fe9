// Console entry point of every test program (the products use -municode, so this is wmain).
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

// The test program and everything it starts, directly or through the programs under test, share
// one job that ends them all when its last handle closes: a test that is stopped at its time
// limit (or crashes) leaves nothing running that could disturb the next one. The handle is never
// closed by hand; it goes with the process.
void JoinKillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) {
    std::fprintf(stderr, "test job: CreateJobObject failed, error=%lu\n", GetLastError());
    std::exit(90);
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)) ||
      !AssignProcessToJobObject(job, GetCurrentProcess())) {
    std::fprintf(stderr, "test job: joining failed, error=%lu\n", GetLastError());
    std::exit(90);
  }
}

bool IsListing(int argc, wchar_t** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--gtest_list_tests") == 0) return true;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // tests/support/scripts/wine-run looks for this line: a run without it never reached the test's code
  // (a failed Wine process start), and only such a start may be tried again.
  std::fputs("orvik-test-main: started\n", stdout);
  std::fflush(stdout);
  // Wine's desktop process serves every program of the prefix. wine-run's desktop keeper has
  // normally started it already; where none runs (no display), the first program that needs the
  // desktop starts it, and from inside the job it would end with this test, under the windows of
  // the tests that run beside it. Asked for first, it starts outside. A listing of the tests (the
  // build's, without a display) runs no test and needs no desktop.
  if (!IsListing(argc, argv)) GetDesktopWindow();
  JoinKillOnCloseJob();
  testing::InitGoogleTest(&argc, argv);
  CoInitialize(nullptr);
  const int result = RUN_ALL_TESTS();
  CoUninitialize();
  // The results are printed; the process ends here, as the installer's does, instead of in the
  // library shutdown: a telemetry client's thread stopped by that shutdown while it held the heap
  // or loader lock would leave the test hanging (or killed by Wine) after it had passed.
  // wine-run passes a status 0 only with this line: a Wine process whose server went away ends
  // with 0 wherever it was, results or not.
  std::fprintf(stdout, "orvik-test-main: ended %d\n", result);
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
  return result;
}
