// Progress reports of the install tasks, the extractors and the offline-package modes: a value of
// 0 or more is progress on the caller's scale with an empty text, a negative value a failure code
// with its message. Called on the thread that does the work.
#pragma once
#include <functional>
#include <string>

using ProgressCallback = std::function<void(int value, const std::wstring& message)>;
