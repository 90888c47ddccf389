#include "update/unpack_archive.h"

#include "common/relative_path.h"

#include <windows.h>

#include <cstdint>
#include <new>
#include <utility>

#include "platform/file_system.h"
#include "platform/sevenzip_interfaces.h"
#include "platform/sevenzip_library.h"
#include "platform/unique_handle.h"

#ifndef VARNELO_7Z_DLL_SHA256
#error "VARNELO_7Z_DLL_SHA256 (the expected SHA-256 of 7z.dll) must be defined by the build"
#endif

namespace varnelo {
namespace {

using sevenzip::ComObject;

// The archive is looked for in at most this many bytes from the file's start.
constexpr UINT64 kMaxStartPosition = 0x100000;
constexpr UINT32 kAllItems = 0xFFFFFFFF;

HRESULT LastErrorResult() {
  const DWORD error = ::GetLastError();
  return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// The result to give the library for an exception that reached one of our
// methods.
HRESULT CurrentExceptionResult() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT SeekFile(HANDLE file, INT64 offset, UINT32 origin, UINT64* new_position) {
  if (origin > FILE_END) return STG_E_INVALIDFUNCTION;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(file, distance, &position, origin)) return LastErrorResult();
  if (new_position) *new_position = static_cast<UINT64>(position.QuadPart);
  return S_OK;
}

// The archive file as the library reads it.
class ArchiveInStream final
    : public ComObject<ArchiveInStream, sevenzip::IInStream, sevenzip::IStreamGetSize> {
 public:
  explicit ArchiveInStream(UniqueFile file) noexcept : file_(std::move(file)) {}

  VARNELO_7Z_METHOD(Read)(void* data, UINT32 size, UINT32* processed_size) noexcept override {
    if (processed_size) *processed_size = 0;
    DWORD read = 0;
    if (size != 0 && !::ReadFile(file_.get(), data, size, &read, nullptr)) {
      return LastErrorResult();
    }
    if (processed_size) *processed_size = read;
    return S_OK;
  }
  VARNELO_7Z_METHOD(Seek)
  (INT64 offset, UINT32 seek_origin, UINT64* new_position) noexcept override {
    return SeekFile(file_.get(), offset, seek_origin, new_position);
  }
  VARNELO_7Z_METHOD(GetSize)(UINT64* size) noexcept override {
    if (size == nullptr) return E_POINTER;
    LARGE_INTEGER file_size{};
    if (!::GetFileSizeEx(file_.get(), &file_size)) return LastErrorResult();
    *size = static_cast<UINT64>(file_size.QuadPart);
    return S_OK;
  }

 private:
  UniqueFile file_;
};

// An item's target file; it is closed when the library releases the stream.
class ItemOutStream final : public ComObject<ItemOutStream, sevenzip::IOutStream> {
 public:
  explicit ItemOutStream(UniqueFile file) noexcept : file_(std::move(file)) {}

  VARNELO_7Z_METHOD(Write)
  (const void* data, UINT32 size, UINT32* processed_size) noexcept override {
    if (processed_size) *processed_size = 0;
    DWORD written = 0;
    if (size != 0 && !::WriteFile(file_.get(), data, size, &written, nullptr)) {
      return LastErrorResult();
    }
    if (processed_size) *processed_size = written;
    return S_OK;
  }
  VARNELO_7Z_METHOD(Seek)
  (INT64 offset, UINT32 seek_origin, UINT64* new_position) noexcept override {
    return SeekFile(file_.get(), offset, seek_origin, new_position);
  }
  VARNELO_7Z_METHOD(SetSize)(UINT64 new_size) noexcept override {
    LARGE_INTEGER zero{}, current{}, end{};
    if (!::SetFilePointerEx(file_.get(), zero, &current, FILE_CURRENT)) return LastErrorResult();
    end.QuadPart = static_cast<LONGLONG>(new_size);
    if (!::SetFilePointerEx(file_.get(), end, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(file_.get())) {
      const HRESULT hr = LastErrorResult();
      ::SetFilePointerEx(file_.get(), current, nullptr, FILE_BEGIN);
      return hr;
    }
    if (!::SetFilePointerEx(file_.get(), current, nullptr, FILE_BEGIN)) return LastErrorResult();
    return S_OK;
  }

 private:
  UniqueFile file_;
};

// Answers the library while it opens the archive: no progress is followed, an
// archive of one volume needs no other volume, and there is no password.
class OpenCallback final
    : public ComObject<OpenCallback, sevenzip::IArchiveOpenCallback,
                       sevenzip::IArchiveOpenVolumeCallback,
                       sevenzip::IArchiveOpenSetSubArchiveName, sevenzip::ICryptoGetTextPassword> {
 public:
  VARNELO_7Z_METHOD(SetTotal)(const UINT64*, const UINT64*) noexcept override { return S_OK; }
  VARNELO_7Z_METHOD(SetCompleted)(const UINT64*, const UINT64*) noexcept override { return S_OK; }
  // The value stays VT_EMPTY: no property is known.
  VARNELO_7Z_METHOD(GetProperty)(PROPID, PROPVARIANT*) noexcept override { return S_OK; }
  VARNELO_7Z_METHOD(GetStream)(const wchar_t*, sevenzip::IInStream** in_stream) noexcept override {
    if (in_stream) *in_stream = nullptr;
    return S_OK;
  }
  VARNELO_7Z_METHOD(SetSubArchiveName)(const wchar_t*) noexcept override { return S_OK; }
  VARNELO_7Z_METHOD(CryptoGetTextPassword)(BSTR* password) noexcept override {
    if (password) *password = nullptr;
    return S_FALSE;
  }
};

// Answers the library while it extracts: hands out a target file for each
// file item that may be written below the destination folder.
class ExtractCallback final : public ComObject<ExtractCallback, sevenzip::IArchiveExtractCallback,
                                               sevenzip::ICryptoGetTextPassword> {
 public:
  ExtractCallback(ComPtr<sevenzip::IInArchive> archive, std::wstring destination_folder)
      : archive_(std::move(archive)), destination_folder_(std::move(destination_folder)) {}

  VARNELO_7Z_METHOD(SetTotal)(UINT64) noexcept override { return S_OK; }
  VARNELO_7Z_METHOD(SetCompleted)(const UINT64*) noexcept override { return S_OK; }
  VARNELO_7Z_METHOD(GetStream)
  (UINT32 index, sevenzip::ISequentialOutStream** out_stream,
   INT32 ask_extract_mode) noexcept override {
    if (out_stream == nullptr) return E_POINTER;
    *out_stream = nullptr;
    try {
      return ItemStream(index, ask_extract_mode, out_stream);
    } catch (...) {
      return CurrentExceptionResult();
    }
  }
  VARNELO_7Z_METHOD(PrepareOperation)(INT32) noexcept override { return S_OK; }
  // A damaged item is not an error here: the digest check of the unpacked
  // file is where a bad unpacking shows.
  VARNELO_7Z_METHOD(SetOperationResult)(INT32) noexcept override { return S_OK; }
  VARNELO_7Z_METHOD(CryptoGetTextPassword)(BSTR* password) noexcept override {
    if (password) *password = nullptr;
    return S_FALSE;
  }

 private:
  HRESULT ItemStream(UINT32 index, INT32 ask_extract_mode,
                     sevenzip::ISequentialOutStream** out_stream) {
    if (ask_extract_mode != sevenzip::kAskExtract) return S_OK;

    sevenzip::PropVariant is_dir;
    HRESULT hr = archive_->GetProperty(index, sevenzip::kPropIsDir, is_dir.Put());
    if (FAILED(hr)) return hr;
    // Folders are not created for their own sake.
    if (is_dir.IsTrue()) return S_OK;

    sevenzip::PropVariant path_value;
    hr = archive_->GetProperty(index, sevenzip::kPropPath, path_value.Put());
    if (FAILED(hr)) return hr;
    std::wstring item_path = path_value.Text();
    if (!IsSafeRelativePath(item_path)) return S_OK;
    for (wchar_t& c : item_path) {
      if (c == L'/') c = L'\\';
    }

    const std::wstring target = destination_folder_ + item_path;
    ForceDirectories(ExtractFilePath(target));
    // Nothing is taken over from the archive: the file gets normal attributes
    // and the time at which it is written.
    UniqueFile file(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return LastErrorResult();
    *out_stream = ItemOutStream::Make<sevenzip::ISequentialOutStream>(std::move(file)).Detach();
    return S_OK;
  }

  ComPtr<sevenzip::IInArchive> archive_;
  std::wstring destination_folder_;
};

// The archive object: the library and, once an archive is open, the library's
// handler for it. Members go in reverse order, so the handler (and with it the
// read stream and the archive file) is released before the library is freed.
class SevenZipArchive {
 public:
  bool Load(const SevenZipLibrary& library) {
    module_ = SevenZipModule::Load(library.path, library.expected_sha256_hex);
    return module_.loaded();
  }

  bool Open(const std::wstring& archive_path) {
    UniqueFile file(::CreateFileW(archive_path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    ComPtr<sevenzip::IInStream> stream =
        ArchiveInStream::Make<sevenzip::IInStream>(std::move(file));
    if (FAILED(module_.CreateInArchive(sevenzip::kClsid7zFormat, archive_))) return false;
    ComPtr<sevenzip::IArchiveOpenCallback> callback =
        OpenCallback::Make<sevenzip::IArchiveOpenCallback>();
    const UINT64 max_start_position = kMaxStartPosition;
    return archive_->Open(stream.get(), &max_start_position, callback.get()) == S_OK;
  }

  bool Extract(const std::wstring& destination_folder) {
    ComPtr<sevenzip::IArchiveExtractCallback> callback =
        ExtractCallback::Make<sevenzip::IArchiveExtractCallback>(archive_, destination_folder);
    return archive_->Extract(nullptr, kAllItems, 0, callback.get()) == S_OK;
  }

  void Close() {
    archive_->Close();
    archive_.Reset();
  }

 private:
  SevenZipModule module_;
  ComPtr<sevenzip::IInArchive> archive_;
};

// Steps after the check for the archive file; any failure ends them.
void Unpack(const std::wstring& archive_path, const std::wstring& destination_path,
            const SevenZipLibrary& library) {
  const std::wstring destination_folder = ExtractFilePath(destination_path);
  // A path without a folder part has no folder that items could be kept in.
  if (destination_folder.empty() || !ForceDirectories(destination_folder)) return;

  SevenZipArchive archive;
  if (!archive.Load(library)) return;
  if (!archive.Open(archive_path)) return;
  if (!archive.Extract(IncludeTrailingBackslash(destination_folder))) return;
  archive.Close();
  ::DeleteFileW(archive_path.c_str());
}


}  // namespace

SevenZipLibrary ConfiguredSevenZipLibrary(const std::wstring& program_folder) {
  return SevenZipLibrary{IncludeTrailingBackslash(program_folder) + L"7z.dll",
                         VARNELO_7Z_DLL_SHA256};
}


bool UnpackArchive(const std::wstring& archive_path, const std::wstring& destination_path,
                   const SevenZipLibrary& library) noexcept {
  if (!FileExists(archive_path)) return false;
  try {
    Unpack(archive_path, destination_path, library);
  } catch (...) {
    // Absorbed: the digest check of the unpacked file shows a bad unpacking.
  }
  return true;
}

}  // namespace varnelo
