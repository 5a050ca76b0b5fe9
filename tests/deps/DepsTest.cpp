// The third-party libraries built for Windows work as the programs will use them: cJSON parses,
// zstd streams a .tar.zst made by Linux zstd, zlib inflates a gzip file made by Linux gzip, and
// 7-Zip's archive DLL lists an archive made by Linux 7zz.
#include <gtest/gtest.h>
#include <windows.h>

#include <objbase.h>
#include <propidl.h>

#include <cJSON.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "Common/MyInitGuid.h"
#include "7zip/Archive/IArchive.h"
#include "foundation/base/ScopedHandle.h"

namespace {

// Runs each library on fixed input and compares the result with known content; the fixtures are
// found from the test program's own folder, so the working directory does not matter. The zstd and
// zlib tests load a whole compressed file into memory and decode it there. The 7z test instead
// works through COM: the DLL's CreateObject makes an archive handler, which reads the file through
// FileInStream, a small adapter over a Win32 handle. That handle belongs to the test and has to
// stay open for as long as the handler uses the stream.
std::wstring FixturePath(const std::wstring& name) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + L"fixtures\\deps\\" + name;
}

// A file that cannot be opened gives an empty string, which the callers assert against before they
// decode.
std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Deps, CjsonParsesAndPrints) {
  cJSON* root = cJSON_Parse(R"({"a":[1,2,{"b":"\u00e9"}]})");
  ASSERT_NE(root, nullptr);
  char* text = cJSON_PrintUnformatted(root);
  EXPECT_STREQ(text, "{\"a\":[1,2,{\"b\":\"\xC3\xA9\"}]}");
  cJSON_free(text);
  cJSON_Delete(root);
}

TEST(Deps, ZstdStreamsTarMadeByLinuxTools) {
  const std::string compressed = ReadAll(FixturePath(L"sample.tar.zst"));
  ASSERT_FALSE(compressed.empty());
  ZSTD_DStream* stream = ZSTD_createDStream();
  ZSTD_initDStream(stream);
  std::string tar;
  std::vector<char> out(ZSTD_DStreamOutSize());
  ZSTD_inBuffer in = {compressed.data(), compressed.size(), 0};
  // ZSTD_decompressStream returns 0 once a frame is fully decoded and flushed, and a positive hint
  // before that. Starting at 1 means that 0 can come only from the decoder.
  size_t last = 1;
  while (in.pos < in.size) {
    ZSTD_outBuffer o = {out.data(), out.size(), 0};
    last = ZSTD_decompressStream(stream, &o, &in);
    ASSERT_FALSE(ZSTD_isError(last)) << ZSTD_getErrorName(last);
    tar.append(out.data(), o.pos);
  }
  ZSTD_freeDStream(stream);
  EXPECT_EQ(last, 0u);  // frame complete
  // A tar archive ends with two zero blocks of 512 bytes, hence at least 1024; the "ustar" magic
  // stands at offset 257 of the first header.
  ASSERT_GE(tar.size(), 1024u);
  EXPECT_EQ(tar.compare(257, 5, "ustar"), 0);
  EXPECT_NE(tar.find("hello from tar"), std::string::npos);
}

TEST(Deps, ZlibInflatesGzipMadeByLinuxGzip) {
  const std::string compressed = ReadAll(FixturePath(L"sample.txt.gz"));
  ASSERT_FALSE(compressed.empty());
  z_stream z = {};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string text(4096, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  z.next_out = reinterpret_cast<Bytef*>(text.data());
  z.avail_out = static_cast<uInt>(text.size());
  // Z_FINISH asks for everything in one call, so the text must fit the 4096 bytes; a longer
  // fixture would not return Z_STREAM_END. total_out then cuts the buffer to the 16 bytes
  // produced.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  text.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(text, "hello from gzip\n");
}

// A read-only IInStream over a file, enough for the 7z handler to list an archive.
class FileInStream final : public IInStream {
 public:
  explicit FileInStream(HANDLE file) : file_(file) {}
  STDMETHOD(QueryInterface)(REFIID iid, void** out) throw() override {
    if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream) {
      *out = static_cast<IInStream*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() throw() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() throw() override {
    // The count is copied first because the member is gone after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHOD(Read)(void* data, UInt32 size, UInt32* processed) throw() override {
    DWORD got = 0;
    const BOOL ok = ReadFile(file_, data, size, &got, nullptr);
    // At the end of the file ReadFile succeeds with 0 bytes, so the caller sees S_OK and a
    // processed size of 0, which means end of stream.
    if (processed) *processed = got;
    return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  STDMETHOD(Seek)(Int64 offset, UInt32 origin, UInt64* position) throw() override {
    LARGE_INTEGER distance, now;
    distance.QuadPart = offset;
    // The origin passes through unchanged because the COM values for start, current and end (0, 1,
    // 2) equal the Win32 ones.
    if (!SetFilePointerEx(file_, distance, &now, origin)) return HRESULT_FROM_WIN32(GetLastError());
    if (position) *position = static_cast<UInt64>(now.QuadPart);
    return S_OK;
  }

 private:
  HANDLE file_;
  ULONG refs_ = 1;
};

TEST(Deps, SevenZipDllListsArchiveMadeByLinux7zz) {
  // Declared before the archive so that it is destroyed after it: the handler's code lives in this
  // DLL and must still be loaded when the handler is released.
  UniqueModule dll(LoadLibraryExW(FixturePath(L"7z_dll.dll").c_str(), nullptr,
                                  LOAD_WITH_ALTERED_SEARCH_PATH));
  ASSERT_TRUE(dll.valid()) << GetLastError();
  using CreateObjectFn = HRESULT(WINAPI*)(const GUID*, const GUID*, void**);
  auto createObject = reinterpret_cast<CreateObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(dll.get(), "CreateObject")));
  ASSERT_NE(createObject, nullptr);
  // {23170F69-40C1-278A-1000-000110070000}: 7-Zip's 7z format handler.
  const GUID k7zFormat = {0x23170F69, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, 0x07, 0x00, 0x00}};
  ComPtr<IInArchive> archive;
  ASSERT_EQ(createObject(&k7zFormat, &IID_IInArchive, archive.put_void()), S_OK);

  UniqueHandle file(CreateFileW(FixturePath(L"sample.7z").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.valid());
  auto* stream = new FileInStream(file.get());
  // Lets the handler search up to 64 KiB into the file for the archive's signature.
  const UInt64 maxStart = 1 << 16;
  EXPECT_EQ(archive->Open(stream, &maxStart, nullptr), S_OK);
  // Gives up the creator's reference, the 1 that refs_ starts with; from here the stream lives
  // only as long as the handler holds it.
  stream->Release();
  UInt32 count = 0;
  EXPECT_EQ(archive->GetNumberOfItems(&count), S_OK);
  std::vector<std::wstring> names;
  for (UInt32 i = 0; i < count; ++i) {
    PROPVARIANT name = {};
    if (archive->GetProperty(i, kpidPath, &name) == S_OK && name.vt == VT_BSTR) names.push_back(name.bstrVal);
    PropVariantClear(&name);
  }
  // Closes the archive while the file handle is still open; at the end of the test the handle is
  // destroyed before the archive.
  archive->Close();
  // Sorting makes the comparison independent of the order in which the archive stores its items.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"dir", L"dir\\b.txt", L"hello.txt"}));
}

}  // namespace
