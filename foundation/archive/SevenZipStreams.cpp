/*
 * Connects the archive library's stream calls to files: reads and seeks go straight to one open
 * handle, while written bytes are gathered into pieces and submitted to the shared writer. An
 * output item's pieces carry the same tag and path, with a kind that says whether more will
 * follow. Close has to come after the last Write, because Release alone submits nothing of what is
 * still buffered. Both kinds of stream start with one reference and delete themselves when the
 * last is released.
 */
#include "foundation/archive/SevenZipStreams.h"

#include <algorithm>
#include <new>
#include <utility>

namespace Utils {
namespace {

HRESULT LastErrorResult() {
  const DWORD error = GetLastError();
  // HRESULT_FROM_WIN32(0) is S_OK, so a failed call that left no error code would otherwise pass
  // for a success.
  return error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL;
}

HRESULT SeekFile(HANDLE file, Int64 offset, UInt32 origin, UInt64* position) {
  // The COM origins 0, 1 and 2 (start, current, end) have the same values as FILE_BEGIN,
  // FILE_CURRENT and FILE_END, so a valid one is passed on unchanged.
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
  if (processed) *processed = got;
  // At the end of the file ReadFile succeeds with zero bytes, so the caller sees S_OK and a
  // processed count of 0.
  return ok ? S_OK : LastErrorResult();
}

STDMETHODIMP CInFileStream::Seek(Int64 offset, UInt32 origin, UInt64* position) throw() {
  return SeekFile(file_.get(), offset, origin, position);
}

namespace {
// An item's bytes go to the writer in pieces of this size.
constexpr size_t kPieceBytes = 1u << 20;
}  // namespace

COutFileStream::COutFileStream(DeferredFileWriter& writer, int tag, std::wstring path, UInt64& delivered)
    : writer_(writer), tag_(tag), path_(std::move(path)), delivered_(delivered) {}

void COutFileStream::Expect(UInt64 size) { expected_ = std::max<UInt64>(size, 1); }

void COutFileStream::Close(bool keep, const DeferredFileWriter::Details& details) {
  if (closed_) return;
  closed_ = true;
  using Piece = DeferredFileWriter::Piece;
  if (!keep) {
    // Before the first piece has gone out the writer knows nothing of this item, so there is no
    // file to remove.
    if (started_) writer_.Submit(tag_, path_, {}, Piece::kAbort);
    return;
  }
  // An empty item still goes out, as kWhole without bytes. One of exactly 1 MiB has already left
  // as kFirst, so an empty kLast follows to close the file.
  writer_.Submit(tag_, path_, std::move(bytes_), started_ ? Piece::kLast : Piece::kWhole, nullptr,
                 details);
}

STDMETHODIMP COutFileStream::QueryInterface(REFIID iid, void** out) throw() {
  if (iid == IID_IUnknown || iid == IID_ISequentialOutStream) {
    *out = static_cast<ISequentialOutStream*>(this);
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
  if (processed) *processed = 0;
  if (closed_) return E_FAIL;
  try {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      if (bytes_.empty()) bytes_.reserve(static_cast<size_t>(std::min<UInt64>(expected_, kPieceBytes)));
      const size_t part = std::min<size_t>(kPieceBytes - bytes_.size(), size - done);
      bytes_.insert(bytes_.end(), bytes + done, bytes + done + part);
      done += part;
      if (bytes_.size() == kPieceBytes) {
        // What is still expected sizes the next buffer: an item of 2.5 MiB reserves 1 MiB, 1 MiB
        // and then 512 KiB. A wrong size costs only memory or reallocations, since the loop goes
        // by the bytes that really come.
        expected_ = expected_ > kPieceBytes ? expected_ - kPieceBytes : 1;
        // The piece goes out whole; the item's last bytes close the file later.
        std::vector<char> piece;
        piece.swap(bytes_);
        writer_.Submit(tag_, path_, std::move(piece),
                       started_ ? DeferredFileWriter::Piece::kMore : DeferredFileWriter::Piece::kFirst);
        started_ = true;
      }
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Counts bytes accepted, not bytes on disk; the writer may still be busy with them.
  delivered_ += size;
  if (processed) *processed = size;
  return S_OK;
}

}  // namespace Utils
