#include "archives/unpack_archive.h"

#include "common/relative_path.h"

#include <windows.h>

#include <cstdint>
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "archives/memory_in_stream.h"
#include "archives/sevenzip_interfaces.h"
#include "archives/sevenzip_library.h"
#include "platform/file_stamp.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"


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

// What stopped an extraction on our side: the first bound that was hit or
// the first write that failed. The library only sees E_ABORT.
struct ExtractStop {
  UnpackError error = UnpackError::kNone;
  uint32_t system_error = 0;
};

// The free space is asked again after every this many bytes written.
constexpr uint64_t kFreeSpaceCheckInterval = 8ull << 20;

// What is learnt of an item's file while the library writes it: its digest,
// which holds only while every write continues where the digested bytes end
// and the file ends there too (a seek back or a size set elsewhere breaks
// it), and its stamp as it was closed.
struct WrittenFile {
  Md5Context context;
  uint64_t digested = 0;  // bytes from the start, in order
  uint64_t file_end = 0;  // the file's size as our writes and SetSize left it
  bool intact = true;

  std::optional<FileStamp> closed_stamp;

  WrittenFile() { MD5Init(context); }
  void OnWrite(uint64_t at, const void* data, uint32_t size) {
    if (!intact) return;
    if (at != digested) {
      intact = false;
      return;
    }
    MD5Update(context, data, size);
    digested += size;
    file_end = std::max(file_end, at + size);
  }
  void OnSetSize(uint64_t size) { file_end = size; }
  std::optional<Md5Digest> Result() {
    if (!intact || digested != file_end) return std::nullopt;
    Md5Digest digest{};
    MD5Final(context, digest);
    return digest;
  }
};

// The stamp a written file keeps once `file` is closed. A file system may
// set the last-write time of a written file when its handle closes (NTFS
// marks the file and stamps it at cleanup); a time set through the handle
// after the last write is kept instead, so it is set here to the present.
// Reading the stamp here spares opening the file again for it.
std::optional<FileStamp> StampAsClosed(HANDLE file) {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  if (!::SetFileTime(file, nullptr, nullptr, &now)) return std::nullopt;
  return StampOfHandle(file);
}

// An item's target file; it is closed when the library releases the stream.
// Writes stop at the item's bound and before the volume's reserve.
class ItemOutStream final : public ComObject<ItemOutStream, sevenzip::IOutStream> {
 public:
  // `space_checked`: the free space was just found to hold the item's
  // declared size, so the first ask comes after an interval's bytes.
  ItemOutStream(UniqueFile file, std::wstring folder, const UnpackOptions& options,
                ExtractStop& stop, std::shared_ptr<WrittenFile> written_file,
                bool space_checked) noexcept
      : file_(std::move(file)),
        folder_(std::move(folder)),
        options_(options),
        stop_(stop),
        written_file_(std::move(written_file)),
        next_space_check_(space_checked ? kFreeSpaceCheckInterval : 0) {}
  ~ItemOutStream() {
    if (written_file_ && file_) written_file_->closed_stamp = StampAsClosed(file_.get());
  }

  VARNELO_7Z_METHOD(Write)
  (const void* data, UINT32 size, UINT32* processed_size) noexcept override {
    if (processed_size) *processed_size = 0;
    if (options_.stop.stop_requested()) return Stop(UnpackError::kStopped);
    if (written_ + size > options_.max_item_bytes) return Stop(UnpackError::kTooLarge);
    if (options_.disk_reserve != 0 && written_ + size >= next_space_check_) {
      const std::optional<uint64_t> free = FreeDiskBytes(folder_);
      if (free && (*free < options_.disk_reserve || *free - options_.disk_reserve < size)) {
        return Stop(UnpackError::kDiskReserve);
      }
      next_space_check_ = written_ + size + kFreeSpaceCheckInterval;
    }
    DWORD written = 0;
    if (size != 0 && !::WriteFile(file_.get(), data, size, &written, nullptr)) {
      const DWORD error = ::GetLastError();
      stop_ = ExtractStop{UnpackError::kWriteFailed, error};
      return HRESULT_FROM_WIN32(error);
    }
    if (written_file_) written_file_->OnWrite(position_, data, written);
    position_ += written;
    written_ += written;
    if (processed_size) *processed_size = written;
    return S_OK;
  }
  VARNELO_7Z_METHOD(Seek)
  (INT64 offset, UINT32 seek_origin, UINT64* new_position) noexcept override {
    UINT64 position = 0;
    const HRESULT hr = SeekFile(file_.get(), offset, seek_origin, &position);
    if (SUCCEEDED(hr)) position_ = position;
    if (new_position) *new_position = position;
    return hr;
  }
  VARNELO_7Z_METHOD(SetSize)(UINT64 new_size) noexcept override {
    if (new_size > options_.max_item_bytes) return Stop(UnpackError::kTooLarge);
    if (written_file_) written_file_->OnSetSize(new_size);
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
  HRESULT Stop(UnpackError error) noexcept {
    if (stop_.error == UnpackError::kNone) stop_.error = error;
    return E_ABORT;
  }

  UniqueFile file_;
  std::wstring folder_;
  const UnpackOptions& options_;
  ExtractStop& stop_;
  std::shared_ptr<WrittenFile> written_file_;
  uint64_t position_ = 0;
  uint64_t written_ = 0;
  uint64_t next_space_check_;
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
  // `item_target`, when not empty, is the file every item handed out is
  // written to (the one item asked for); otherwise each item goes to its
  // own path below `destination_folder`.
  ExtractCallback(ComPtr<sevenzip::IInArchive> archive, std::wstring destination_folder,
                  std::wstring item_target, const UnpackOptions& options, ExtractStop& stop)
      : archive_(std::move(archive)),
        destination_folder_(std::move(destination_folder)),
        item_target_(std::move(item_target)),
        options_(options),
        stop_(stop) {}

  // The files this extraction created, so that a stopped one can be removed.
  const std::vector<std::wstring>& created() const { return created_; }
  // The digest of the last file item handed out, once the library is done
  // with it.
  std::optional<Md5Digest> LastDigest() const {
    return last_file_ ? last_file_->Result() : std::nullopt;
  }
  // The stamp of the last file item handed out, as it was closed.
  std::optional<FileStamp> LastStamp() const {
    return last_file_ ? last_file_->closed_stamp : std::nullopt;
  }

  VARNELO_7Z_METHOD(SetTotal)(UINT64) noexcept override { return S_OK; }
  // The library reports progress as it decodes, also while it skips what is
  // not written: the place where a stop reaches it between writes.
  VARNELO_7Z_METHOD(SetCompleted)(const UINT64*) noexcept override {
    if (!options_.stop.stop_requested()) return S_OK;
    if (stop_.error == UnpackError::kNone) stop_.error = UnpackError::kStopped;
    return E_ABORT;
  }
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

    bool space_checked = false;
    if (options_.max_item_bytes != std::numeric_limits<uint64_t>::max() ||
        options_.disk_reserve != 0) {
      sevenzip::PropVariant size_value;
      hr = archive_->GetProperty(index, sevenzip::kPropSize, size_value.Put());
      if (FAILED(hr)) return hr;
      if (const std::optional<uint64_t> declared = size_value.Unsigned()) {
        if (*declared > options_.max_item_bytes) return Stop(UnpackError::kTooLarge);
        if (options_.disk_reserve != 0) {
          const std::optional<uint64_t> free = FreeDiskBytes(destination_folder_);
          if (free && (*free < options_.disk_reserve ||
                       *free - options_.disk_reserve < *declared)) {
            return Stop(UnpackError::kDiskReserve);
          }
          space_checked = free.has_value();
        }
      }
    }

    const std::wstring target =
        item_target_.empty() ? destination_folder_ + item_path : item_target_;
    // A folder that cannot be made shows as the file that cannot be created.
    static_cast<void>(CreateFolderTree(FolderOfPath(target)));
    // Nothing is taken over from the archive: the file gets normal attributes
    // and the time at which it is written.
    UniqueFile file(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
      const DWORD error = ::GetLastError();
      stop_ = ExtractStop{UnpackError::kWriteFailed, error};
      return HRESULT_FROM_WIN32(error);
    }
    created_.push_back(target);
    last_file_ = std::make_shared<WrittenFile>();
    *out_stream = ItemOutStream::Make<sevenzip::ISequentialOutStream>(
                      std::move(file), FolderOfPath(target), options_, stop_, last_file_,
                      space_checked)
                      .Detach();
    return S_OK;
  }

  HRESULT Stop(UnpackError error) noexcept {
    if (stop_.error == UnpackError::kNone) stop_.error = error;
    return E_ABORT;
  }

  ComPtr<sevenzip::IInArchive> archive_;
  std::wstring destination_folder_;
  std::wstring item_target_;
  const UnpackOptions& options_;
  ExtractStop& stop_;
  std::vector<std::wstring> created_;
  std::shared_ptr<WrittenFile> last_file_;
};

// Windows compares file names without regard to case.
bool SameFileName(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// One thread per extraction: the run unpacks a few archives at once already,
// and the library's threads for one LZMA2 stream each hold a block of its
// output in memory, so the memory an unpacking takes would grow with the
// file. With one thread it holds the dictionary (at most the archive's, 16
// MiB at the publisher's settings) and small buffers. A handler that takes
// no settings keeps its own.
void UseOneThread(sevenzip::IInArchive& archive) {
  ComPtr<sevenzip::ISetProperties> settings;
  if (FAILED(archive.QueryInterface(sevenzip::kIid<sevenzip::ISetProperties>,
                                    reinterpret_cast<void**>(settings.Put())))) {
    return;
  }
  const wchar_t* const names[] = {L"mt"};
  PROPVARIANT values[1] = {};
  values[0].vt = VT_UI4;
  values[0].ulVal = 1;
  static_cast<void>(settings->SetProperties(names, values, 1));
}

// The archive object: once an archive is open, the library's handler for it.
// The library is the caller's and outlives it.
class SevenZipArchive {
 public:
  explicit SevenZipArchive(const SevenZipModule& module) : module_(module) {}

  bool Open(const ComPtr<sevenzip::IInStream>& stream) {
    if (!stream) return false;
    if (FAILED(module_.CreateInArchive(sevenzip::kClsid7zFormat, archive_))) return false;
    UseOneThread(*archive_.get());
    ComPtr<sevenzip::IArchiveOpenCallback> callback =
        OpenCallback::Make<sevenzip::IArchiveOpenCallback>();
    const UINT64 max_start_position = kMaxStartPosition;
    return archive_->Open(stream.get(), &max_start_position, callback.get()) == S_OK;
  }

  // The memory unpacking the item at `index` holds for its dictionary (the
  // item's size when the coder does not say).
  uint64_t ItemUnpackingMemory(UINT32 index) {
    sevenzip::PropVariant size;
    sevenzip::PropVariant method;
    if (FAILED(archive_->GetProperty(index, sevenzip::kPropSize, size.Put()))) return 0;
    std::optional<uint64_t> dictionary;
    if (SUCCEEDED(archive_->GetProperty(index, sevenzip::kPropMethod, method.Put()))) {
      const std::wstring text = method.Text();
      dictionary = LzmaDictionaryBytes(std::string(text.begin(), text.end()));
    }
    return UnpackingMemory(dictionary, size.Unsigned().value_or(0));
  }

  // The index of the file item whose path is `name`; nullopt when there is
  // none.
  std::optional<UINT32> FindItem(std::wstring_view name) {
    UINT32 count = 0;
    if (FAILED(archive_->GetNumberOfItems(&count))) return std::nullopt;
    for (UINT32 i = 0; i < count; ++i) {
      sevenzip::PropVariant path;
      if (FAILED(archive_->GetProperty(i, sevenzip::kPropPath, path.Put()))) continue;
      std::wstring text = path.Text();
      for (wchar_t& c : text) {
        if (c == L'/') c = L'\\';
      }
      if (!SameFileName(text, name)) continue;
      sevenzip::PropVariant is_dir;
      if (FAILED(archive_->GetProperty(i, sevenzip::kPropIsDir, is_dir.Put())) || is_dir.IsTrue()) {
        continue;
      }
      return i;
    }
    return std::nullopt;
  }

  // Extracts the item at `index` to `item_target`, or every item without one.
  UnpackResult Extract(const std::wstring& destination_folder, std::optional<UINT32> index,
                       const std::wstring& item_target, const UnpackOptions& options) {
    ExtractStop stop;
    ComPtr<ExtractCallback> callback = ExtractCallback::Make<ExtractCallback>(
        archive_, destination_folder, index ? item_target : std::wstring(), options, stop);
    const HRESULT hr = index ? archive_->Extract(&*index, 1, 0, callback.get())
                             : archive_->Extract(nullptr, kAllItems, 0, callback.get());
    UnpackResult result;
    if (stop.error != UnpackError::kNone) {
      result.error = stop.error;
      result.system_error = stop.system_error;
    } else if (hr != S_OK) {
      result.error = UnpackError::kExtractFailed;
    }
    if (!result.ok()) created_ = callback->created();
    if (result.ok() && index) {
      result.md5 = callback->LastDigest();
      result.stamp = callback->LastStamp();
    }
    return result;
  }

  void Close() {
    archive_->Close();
    archive_.Reset();
  }

  // Files written by an extraction that failed; deleted once the archive is
  // closed.
  const std::vector<std::wstring>& partial_files() const { return created_; }

 private:
  const SevenZipModule& module_;
  ComPtr<sevenzip::IInArchive> archive_;
  std::vector<std::wstring> created_;
};

UnpackResult Failed(UnpackError error, uint32_t system_error = 0) {
  UnpackResult result;
  result.error = error;
  result.system_error = system_error;
  return result;
}

// The archive file as a stream; null when it cannot be opened.
ComPtr<sevenzip::IInStream> OpenArchiveFile(const std::wstring& archive_path) {
  UniqueFile file(::CreateFileW(archive_path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return {};
  return ArchiveInStream::Make<sevenzip::IInStream>(std::move(file));
}

// Steps after the check for the archive; any failure ends them. `open`
// gives the archive's stream once the destination is ready.
template <typename OpenStream>
UnpackResult Unpack(const OpenStream& open, const std::wstring& destination_path,
                    const SevenZipModule& library, const UnpackOptions& options) {
  if (!library.loaded()) return Failed(UnpackError::kLibraryUnusable);
  const std::wstring destination_folder = FolderOfPath(destination_path);
  // A path without a folder part has no folder that items could be kept in.
  const DWORD made = destination_folder.empty() ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND)
                                                : CreateFolderTree(destination_folder);
  if (made != 0) return Failed(UnpackError::kWriteFailed, made);

  SevenZipArchive archive(library);
  if (!archive.Open(open())) return Failed(UnpackError::kNotAnArchive);
  std::optional<UINT32> index;
  std::wstring item_target;
  if (!options.only_item.empty()) {
    index = archive.FindItem(options.only_item);
    if (!index) {
      archive.Close();
      return Failed(UnpackError::kItemMissing);
    }
    // Under the destination's file name; a bare folder keeps the item's.
    if (destination_path.size() > destination_folder.size()) item_target = destination_path;
  }
  // Other unpackings may be holding their dictionaries: this one waits for
  // its share.
  MemoryLoan memory;
  if (index && options.memory_budget) {
    memory = options.memory_budget->Lend(archive.ItemUnpackingMemory(*index));
  }
  if (options.stop.stop_requested()) {
    archive.Close();
    return Failed(UnpackError::kStopped);
  }
  const UnpackResult result =
      archive.Extract(WithTrailingBackslash(destination_folder), index, item_target, options);
  archive.Close();
  memory.Release();
  if (result.ok() || result.error == UnpackError::kExtractFailed) {
    // Extraction ran to its end; a damaged item shows in its digest.
    return result;
  }
  for (const std::wstring& partial : archive.partial_files()) ::DeleteFileW(partial.c_str());
  return result;
}

}  // namespace

UnpackResult UnpackArchive(const std::wstring& archive_path, const std::wstring& destination_path,
                           const SevenZipModule& library, const UnpackOptions& options) noexcept {
  if (!FileExists(archive_path)) return Failed(UnpackError::kNoArchive);
  try {
    UnpackResult result = Unpack([&] { return OpenArchiveFile(archive_path); },
                                 destination_path, library, options);
    if (result.ok()) ::DeleteFileW(archive_path.c_str());
    return result;
  } catch (...) {
    return Failed(UnpackError::kExtractFailed);
  }
}

UnpackResult UnpackArchiveFromMemory(std::string_view archive_bytes,
                                     const std::wstring& destination_path,
                                     const SevenZipModule& library,
                                     const UnpackOptions& options) noexcept {
  try {
    return Unpack(
        [&] { return MemoryInStream::Make<sevenzip::IInStream>(archive_bytes); },
        destination_path, library, options);
  } catch (...) {
    return Failed(UnpackError::kExtractFailed);
  }
}

}  // namespace varnelo
