// File-backed streams that 7-Zip's archive library reads packages from and writes items to.
// Reference-counted COM-style objects; the library calls them on the extracting thread.
#pragma once
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#include <string>

#include "7zip/IStream.h"
#include "foundation/utils/ScopedHandle.h"

namespace InstallUtils {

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

class COutFileStream final : public IOutStream {
 public:
  // Creates <path> anew (replacing a file there).
  bool Create(const std::wstring& path);
  bool SetMTime(const FILETIME& time);
  // Closes the file; S_OK, or the Windows error of the failed close.
  HRESULT Close();

  STDMETHOD(QueryInterface)(REFIID iid, void** out) throw() override;
  STDMETHOD_(ULONG, AddRef)() throw() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() throw() override;
  STDMETHOD(Write)(const void* data, UInt32 size, UInt32* processed) throw() override;
  STDMETHOD(Seek)(Int64 offset, UInt32 origin, UInt64* position) throw() override;
  STDMETHOD(SetSize)(UInt64 newSize) throw() override;

 private:
  ~COutFileStream() = default;
  UniqueHandle file_;
  ULONG refs_ = 1;
};

}  // namespace InstallUtils
