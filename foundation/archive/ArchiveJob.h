// One package extraction's record, shared by the package entries and the extractors: the
// package file, the 7z library written out for this run (deleted with its folder when the job
// goes), and the short failure code the extractor left. Owned by the entry that makes it; one
// thread.
#pragma once
#include <string>

namespace Utils {

struct ArchiveJob {
  explicit ArchiveJob(std::wstring archive) : archivePath(std::move(archive)) {}
  ~ArchiveJob() { RemoveLibrary(); }
  ArchiveJob(const ArchiveJob&) = delete;
  ArchiveJob& operator=(const ArchiveJob&) = delete;

  // Deletes the library file and the folder made for it, when there are any.
  void RemoveLibrary();

  std::wstring archivePath;
  std::wstring libraryPath;    // "<fresh folder>\7z_dll.dll" once the 7z extractor wrote it
  std::wstring libraryFolder;  // the folder made for this run's library
  std::string errorCode;       // set by the extractor on failure
};

}  // namespace Utils
