// File-backed streams that 7-Zip's archive library reads packages from and writes items to.
// Reference-counted COM-style objects; the library calls them on the extracting thread. An
// item's bytes go to the shared file writer in pieces, so files are written beside decoding.
#pragma once
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#include <string>
#include <vector>

#include "7zip/IStream.h"
#include "foundation/base/ScopedHandle.h"
#include "foundation/files/DeferredFileWriter.h"

namespace Utils {

class CInFileStream final : public IInStream {
 public:
  // Opens <path> for reading; false when it cannot be opened (GetLastError tells why).
  bool Open(const std::wstring& path);

  STDMETHOD(QueryInterface)(REFIID iid, void** out) throw() override;
  STDMETHOD_(ULONG, AddRef)() throw() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() throw() override;
  STDMETHOD(Read)(void* data, UInt32 size, UInt32* processed) throw() override;
  STDMETHOD(Seek)(Int64 offset, UInt32 origin, UInt64* position) throw() override;

 private:
  ~CInFileStream() = default;
  UniqueHandle file_;
  ULONG refs_ = 1;
};

class COutFileStream final : public ISequentialOutStream {
 public:
  // The item numbered <tag> is written to <path> through <writer>; <delivered> counts the bytes
  // taken. Both outlive the stream.
  COutFileStream(DeferredFileWriter& writer, int tag, std::wstring path, UInt64& delivered);
  // The item's size as the archive tells it: the buffer is sized for it, at most one piece.
  void Expect(UInt64 size);
  // Hands the rest of the item to the writer, which sets <details> through the file's handle
  // and closes it; with <keep> false the file is removed instead.
  void Close(bool keep, const DeferredFileWriter::Details& details);

  STDMETHOD(QueryInterface)(REFIID iid, void** out) throw() override;
  STDMETHOD_(ULONG, AddRef)() throw() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() throw() override;
  STDMETHOD(Write)(const void* data, UInt32 size, UInt32* processed) throw() override;

 private:
  ~COutFileStream() = default;
  DeferredFileWriter& writer_;
  int tag_;
  std::wstring path_;
  std::vector<char> bytes_;
  UInt64 expected_ = 1u << 16;
  bool started_ = false;  // a first piece has gone out
  bool closed_ = false;
  UInt64& delivered_;
  ULONG refs_ = 1;
};

}  // namespace Utils
