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
#include "foundation/utils/DeferredFileWriter.h"
#include "foundation/utils/ProgressCallback.h"

namespace InstallUtils {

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
  // Waits until every item handed to the writer is on disk; false (logged) when one failed.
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
  // S_OK, or the result that stops the library once a file of an earlier item failed (logged).
  HRESULT CheckWrites();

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
  int nextTag_ = 0;  // the writer's number for the next file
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
  bool passwordDefined_ = false;
  std::wstring password_;
};

}  // namespace InstallUtils
