/*
 * Wraps Win32 file handles as the stream objects the 7z library reads the package from and writes
 * items to. Open or Create has to succeed before data calls, because Read, Write, Seek and SetSize
 * all work on the held handle and its single file position. Win32 failures are turned into
 * HRESULTs from the thread's last error.
 */
#include "installer/archive/SevenZipStreams.h"

namespace InstallUtils {
namespace {

// Call it straight after the failed API call, before another one overwrites the last error. A last
// error of 0 becomes E_FAIL, because HRESULT_FROM_WIN32(0) is S_OK and would report success.
HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT SeekFile(HANDLE file, Int64 offset, UInt32 origin, UInt64* position) {
  // Stream origins 0, 1 and 2 equal FILE_BEGIN, FILE_CURRENT and FILE_END, so they pass through
  // unchanged; 3 or more is refused.
  if (origin > FILE_END) return STG_E_INVALIDFUNCTION;
  LARGE_INTEGER distance, now;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(file, distance, &now, origin)) return LastErrorResult();
  if (position) *position = static_cast<UInt64>(now.QuadPart);
  return S_OK;
}

}  // namespace

bool CInFileStream::Open(const std::wstring& path) {
  file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  return file_.valid();
}

STDMETHODIMP CInFileStream::QueryInterface(REFIID iid, void** out) throw() {
  if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
    *out = static_cast<IInStream*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CInFileStream::Release() throw() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP CInFileStream::Read(void* data, UInt32 size, UInt32* processed) throw() {
  DWORD got = 0;
  const BOOL ok = ReadFile(file_.get(), data, size, &got, nullptr);
  // At the end of the file ReadFile succeeds with 0 bytes, so the caller sees S_OK and a count of
  // 0.
  if (processed) *processed = got;
  return ok ? S_OK : LastErrorResult();
}

STDMETHODIMP CInFileStream::Seek(Int64 offset, UInt32 origin, UInt64* position) throw() {
  return SeekFile(file_.get(), offset, origin, position);
}

bool COutFileStream::Create(const std::wstring& path) {
  file_.reset(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  return file_.valid();
}

bool COutFileStream::SetMTime(const FILETIME& time) {
  return SetFileTime(file_.get(), nullptr, nullptr, &time) != FALSE;
}

HRESULT COutFileStream::Close() {
  if (!file_.valid()) return S_OK;
  // Ownership is given up before closing, so the handle is not closed twice even if CloseHandle
  // fails. A second Close returns S_OK.
  const HANDLE file = file_.release();
  return CloseHandle(file) ? S_OK : LastErrorResult();
}

STDMETHODIMP COutFileStream::QueryInterface(REFIID iid, void** out) throw() {
  if (iid == IID_IUnknown || iid == IID_IOutStream) {
    *out = static_cast<IOutStream*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) COutFileStream::Release() throw() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP COutFileStream::Write(const void* data, UInt32 size, UInt32* processed) throw() {
  DWORD written = 0;
  const BOOL ok = WriteFile(file_.get(), data, size, &written, nullptr);
  if (processed) *processed = written;
  return ok ? S_OK : LastErrorResult();
}

STDMETHODIMP COutFileStream::Seek(Int64 offset, UInt32 origin, UInt64* position) throw() {
  return SeekFile(file_.get(), offset, origin, position);
}

// SetEndOfFile cuts or extends at the current position, hence the move there and back: at position
// 100, SetSize(4096) seeks to 4096, sets the end and returns to 100. If setting the end fails, the
// position stays at newSize.
STDMETHODIMP COutFileStream::SetSize(UInt64 newSize) throw() {
  UInt64 current = 0;
  HRESULT r = Seek(0, FILE_CURRENT, &current);
  if (r != S_OK) return r;
  r = Seek(static_cast<Int64>(newSize), FILE_BEGIN, nullptr);
  if (r != S_OK) return r;
  if (!SetEndOfFile(file_.get())) return LastErrorResult();
  return Seek(static_cast<Int64>(current), FILE_BEGIN, nullptr);
}

}  // namespace InstallUtils
