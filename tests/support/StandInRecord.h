// Test support: the record the stand-in application (tests/standin) keeps, one line per start
// with its command line. It makes the record's file before it writes a line, so a line counts
// only once its line end is there.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// The record's written lines, without their line ends; none while the file is missing or empty.
inline std::vector<std::string> StandInCalls(const std::wstring& record) {
  std::ifstream in{std::filesystem::path(record), std::ios::binary};
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  std::vector<std::string> lines;
  for (size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    std::string line = text.substr(begin, end - begin);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The application's starts through the launcher in the record (the launcher adds "--start_time=").
inline size_t StandInStarts(const std::wstring& record) {
  size_t starts = 0;
  for (const std::string& line : StandInCalls(record))
    if (line.find("--start_time=") != std::string::npos) ++starts;
  return starts;
}

}  // namespace testing_support
