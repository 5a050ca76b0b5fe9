// A DLL that exists only in the test programs' folder: loading it by name must fail wherever a
// load is limited to System32.
#include <windows.h>

extern "C" __declspec(dllexport) int OrvikProbe() { return 42; }
