// The two callback objects that drive 7-Zip's archive library: opening a package (no password)
// and extracting every item below the destination folder under the shared entry-path rule.
// Reference-counted with plain counters: the library calls them on the extracting thread only;
// the extract callback's file writer has threads of its own, finished by FinishWrites.
#pragma once
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#include <memory>
#include <string>
#include <vector>

#include "7zip/Archive/IArchive.h"
#include "7zip/IPassword.h"
#include "foundation/archive/ArchiveEntryNames.h"
#include "foundation/base/ProgressCallback.h"
#include "foundation/files/DeferredFileWriter.h"

namespace Utils {

class COutFileStream;

class CArchiveOpenCallback final : public IArchiveOpenCallback, public ICryptoGetTextPassword {
 public:
  CArchiveOpenCallback() = default;
  STDMETHOD(QueryInterface)(REFIID iid, void** out) throw() override;
  STDMETHOD_(ULONG, AddRef)() throw() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() throw() override;
  STDMETHOD(SetTotal)(const UInt64* files, const UInt64* bytes) throw() override;
  STDMETHOD(SetCompleted)(const UInt64* files, const UInt64* bytes) throw() override;
  STDMETHOD(CryptoGetTextPassword)(BSTR* password) throw() override;

 private:
  ~CArchiveOpenCallback() = default;
  ULONG refs_ = 1;
  bool passwordDefined_ = false;  // packages carry no password
  std::wstring password_;
};

class CArchiveExtractCallback final : public IArchiveExtractCallback,
                                      public ICryptoGetTextPassword {
 public:
  CArchiveExtractCallback() = default;
  void Init(IInArchive* archive, const std::wstring& destination, ProgressCallback callback,
            int from, int to);
  // Items whose data the library reported broken (CRC, data errors...): they fail the package.
  int FailedItems() const { return failedItems_; }
  // Items written (or folders made) as the archive says; a file counts once it is on disk,
  // that is after FinishWrites.
  UInt32 CompletedItems() const { return completedItems_; }
  // The first failure: a short code ("7z_crc_failed", "7z_create_file_failed_access_denied")
  // and a message naming the item; both empty when nothing failed.
  const std::string& ErrorCode() const { return errorCode_; }
  const std::wstring& ErrorMessage() const { return errorMessage_; }
  const std::wstring& CurrentItem() const { return itemPath_; }
  // Removes the file of an item the library stopped writing (the extraction failed inside it).
  void AbandonOpenFile();
  // Waits until every item handed to the writer is on disk or removed again; false when one
  // failed (then ErrorCode tells which, unless an earlier failure came first).
  bool FinishWrites();

  STDMETHOD(QueryInterface)(REFIID iid, void** out) throw() override;
  STDMETHOD_(ULONG, AddRef)() throw() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() throw() override;
  STDMETHOD(SetTotal)(UInt64 total) throw() override;
  STDMETHOD(SetCompleted)(const UInt64* completed) throw() override;
  STDMETHOD(GetStream)(UInt32 index, ISequentialOutStream** out, Int32 askMode) throw() override;
  STDMETHOD(PrepareOperation)(Int32 askMode) throw() override;
  STDMETHOD(SetOperationResult)(Int32 result) throw() override;
  STDMETHOD(CryptoGetTextPassword)(BSTR* password) throw() override;

 private:
  ~CArchiveExtractCallback();
  bool MakeFolders(const std::wstring& folder);
  void ReleaseStream();
  // Keeps the first failure; answers E_ABORT so that the library stops.
  HRESULT Fail(const std::string& code, const std::wstring& reason, DWORD osError = 0);
  HRESULT FailItem(const std::wstring& item, const std::string& code, const std::wstring& reason,
                   DWORD osError);
  // S_OK, or E_ABORT once a file handed to the writer failed (logged, kept as the failure).
  HRESULT CheckWrites();
  HRESULT BadProperties();

  ULONG refs_ = 1;
  IInArchive* archive_ = nullptr;  // held reference
  std::wstring destination_;       // ends in a separator
  std::wstring itemPath_;
  std::wstring fullPath_;
  bool isFolder_ = false;
  UInt32 attributes_ = 0;
  bool attributesDefined_ = false;
  FILETIME mtime_ = {};
  bool mtimeDefined_ = false;
  bool extractMode_ = false;
  COutFileStream* stream_ = nullptr;
  std::wstring lastFolder_;  // the last folder known to exist
  std::unique_ptr<DeferredFileWriter> writer_;
  // By the writer's number: the item each file is for, whether it was handed over whole (and
  // still waits to be counted) and whether the writer failed it.
  struct FileItem {
    std::wstring name;
    bool kept = false;
    bool failed = false;
  };
  std::vector<FileItem> fileItems_;
  HRESULT writeResult_ = S_OK;
  ProgressCallback callback_;
  int from_ = 0;
  int to_ = 0;
  UInt64 total_ = 0;
  UInt64 completed_ = 0;
  // Bytes the library has handed to the items' streams: the decoder on one thread reports its
  // progress only after the bytes it wrote, so the last item would never show the end.
  UInt64 delivered_ = 0;
  int failedItems_ = 0;
  UInt32 completedItems_ = 0;
  std::string errorCode_;
  std::wstring errorMessage_;
  Utils::ArchiveEntryNames names_;
  bool passwordDefined_ = false;
  std::wstring password_;
};

}  // namespace Utils
