#include "update/update_worker.h"

#include <windows.h>

#include <deque>
#include <future>
#include <new>
#include <thread>

#include "common/errors.h"
#include "common/relative_path.h"
#include "common/remote_name.h"
#include "common/repository_contract.h"
#include "platform/ecdsa_p256.h"
#include "platform/file_system.h"
#include "platform/force_delete.h"
#include "platform/md5_file.h"
#include "platform/sha256_file.h"
#include "platform/win_text.h"
#include "update/entry_fetcher.h"
#include "update/msgpack_reader.h"
#include "update/signed_list.h"
#include "update/unpack_archive.h"

namespace varnelo {

namespace {

// Below the working folder, the folders entries' files are unpacked into
// ("unpack-<index>"), so that no product file name can meet the run's own
// files or another entry's (the archives are "archive-<index>.7z" beside
// them).
constexpr wchar_t kUnpackFolderName[] = L"unpack-";
constexpr wchar_t kLibraryTempSuffix[] = L".new";

std::wstring Wide(std::string_view ascii) { return AsciiToWide(ascii); }

bool LibraryMatches(const SevenZipLibrary& library) {
  const std::optional<std::string> digest = Sha256HexOfPath(library.path);
  return digest && SameSha256Hex(*digest, library.expected_sha256_hex);
}

// Puts `temp` in place of `target` once it is the expected library; the
// temporary file never stays.
std::optional<RunFailure> PlaceLibrary(const std::wstring& temp, const SevenZipLibrary& target) {
  if (!LibraryMatches(SevenZipLibrary{temp, target.expected_sha256_hex})) {
    ::DeleteFileW(temp.c_str());
    return Failure(RunError::kLibraryMismatch, target.path);
  }
  if (!::MoveFileExW(temp.c_str(), target.path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return Failure(RunError::kLocalFile, target.path, {}, error);
  }
  return std::nullopt;
}

}  // namespace

UpdateWorker::UpdateWorker(UpdateWorkerSettings settings, std::unique_ptr<UpdateObserver> observer)
    : settings_(std::move(settings)),
      observer_(std::move(observer)),
      http_(settings_.repository),
      work_folder_(settings_.install_folder + Wide(contract::kWorkFolderName) + L"\\") {
  http_.SetConnectTimeout(settings_.connect_timeout_ms);
  http_.SetReadTimeout(settings_.read_timeout_ms);
}

UpdateWorker::~UpdateWorker() { http_.Disconnect(); }

std::optional<RunFailure> UpdateWorker::PrepareArchiveLibrary() {
  const std::wstring library_name = Wide(contract::kArchiveLibraryName);
  const SevenZipLibrary local = ConfiguredSevenZipLibrary(settings_.library_folder);
  if (!LibraryMatches(local)) {
    const std::wstring temp = local.path + kLibraryTempSuffix;
    const FetchResult fetched = Fetch(http_, contract::kArchiveLibraryName, temp,
                                      settings_.fetch_limits);
    if (!fetched.ok()) return FetchFailure(fetched, library_name, temp);
    if (auto failure = PlaceLibrary(temp, local)) return failure;
  }

  // The installed program updates with its own copy (in update mode that is
  // the one just checked).
  const SevenZipLibrary installed = ConfiguredSevenZipLibrary(settings_.install_folder);
  if (installed.path != local.path && !LibraryMatches(installed)) {
    if (!ForceDirectories(settings_.install_folder)) {
      return Failure(RunError::kWorkFolder, settings_.install_folder, {}, ::GetLastError());
    }
    const std::wstring temp = installed.path + kLibraryTempSuffix;
    if (!::CopyFileW(local.path.c_str(), temp.c_str(), FALSE)) {
      const DWORD error = ::GetLastError();
      ::DeleteFileW(temp.c_str());
      return Failure(RunError::kLocalFile, installed.path, {}, error);
    }
    if (auto failure = PlaceLibrary(temp, installed)) return failure;
  }
  return std::nullopt;
}

void UpdateWorker::Start() {
  if (started_) return;
  started_ = true;
  std::thread(&UpdateWorker::ThreadEntry, this).detach();
}

void UpdateWorker::ThreadEntry(UpdateWorker* self) noexcept {
  self->Run();
  delete self;
}

void UpdateWorker::Run() noexcept {
  if (terminated_) return;
  std::optional<RunFailure> failure;
  try {
    failure = RunSteps();
  } catch (const Error& e) {
    failure = Failure(RunError::kUnexpected, {}, ToWide(e.Message()));
  } catch (const std::bad_alloc&) {
    failure = Failure(RunError::kUnexpected, {}, L"Out of memory");
  } catch (const std::exception& e) {
    failure = Failure(RunError::kUnexpected, {}, Utf8ToWide(e.what()));
  } catch (...) {
    failure = Failure(RunError::kUnexpected);
  }
  if (!failure) return;
  // Whatever the run left in the working folder goes; the kept list stays.
  if (DirectoryExists(work_folder_)) {
    ClearFolderExcept(work_folder_, Wide(contract::kKeptListName));
  }
  try {
    observer_->OnRunFailed(*failure);
  } catch (...) {
    // The observer's own failure has nowhere to go.
  }
}

std::optional<RunFailure> UpdateWorker::RunSteps() {
  if (!ForceDirectories(work_folder_)) {
    return Failure(RunError::kWorkFolder, work_folder_, {}, ::GetLastError());
  }
  const std::wstring temp_list = work_folder_ + Wide(contract::kTempListName);
  if (FileExists(temp_list) && !::DeleteFileW(temp_list.c_str())) {
    return Failure(RunError::kDeleteTempList, temp_list);
  }
  // What an earlier run left behind (it was cut off, or could not clean up).
  ClearFolderExcept(work_folder_, Wide(contract::kKeptListName));

  const std::wstring list_path = Wide(contract::kListRelativePath);
  FetchLimits list_limits = settings_.fetch_limits;
  list_limits.max_bytes = std::min(list_limits.max_bytes, kMaxListBytes);
  const FetchResult fetched =
      Fetch(http_, EncodeRemoteName(FromWide(list_path)), temp_list, list_limits);
  if (!fetched.ok()) return FetchFailure(fetched, list_path, temp_list);
  if (!FileExists(temp_list)) return Failure(RunError::kListMissing);

  std::string document;
  if (const DWORD error = ReadWholeFile(temp_list, kMaxListBytes, document); error != 0) {
    return Failure(RunError::kLocalFile, temp_list, {}, error);
  }
  const bool signed_lists = !settings_.list_public_key.empty();
  // A keyed program trusts no byte of a list before its signature holds.
  if (signed_lists) {
    const SignedListSplit split = SplitSignedList(document);
    if (split.form != SignedListForm::kSigned ||
        VerifyP256Signature(settings_.list_public_key, split.signed_bytes, split.signature) !=
            SignatureCheck::kValid) {
      return Failure(RunError::kListSignature);
    }
  }
  MsgPackNode list;
  try {
    list.LoadFromBytes(document);
  } catch (const Error& e) {
    return Failure(RunError::kListUnreadable, {}, ToWide(e.Message()));
  }
  if (signed_lists) {
    if (auto failure = CheckSignedList(list)) return failure;
  }
  const MsgPackNode* files = list.ItemByName(u"files");
  if (files == nullptr) {
    return Failure(RunError::kListUnreadable, {}, L"列表中没有files项");
  }
  if (files->DataType() != MsgPackType::kMap) {
    return Failure(RunError::kListUnreadable, {}, L"列表的files项不是映射");
  }

  const int count = files->Count();
  std::vector<ListEntry> entries;
  entries.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const MsgPackNode* entry = files->Items(i);
    entries.push_back({ToWide(entry->KeyAsString()), ToWide(entry->AsString()),
                       entry->KeyType() == MsgPackType::kString});
  }
  observer_->OnRunStarted(count);
  if (auto failure = InstallEntries(entries)) return failure;

  const std::wstring kept_list = work_folder_ + Wide(contract::kKeptListName);
  if (!::MoveFileExW(temp_list.c_str(), kept_list.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    return Failure(RunError::kLocalFile, kept_list, {}, ::GetLastError());
  }
  // The working folder keeps nothing but the list.
  ClearFolderExcept(work_folder_, Wide(contract::kKeptListName));
  // Last act: the window's completion handling may end the program while
  // this call is still waiting.
  observer_->OnRunCompleted(count);
  return std::nullopt;
}

namespace {

// The "published" time of a signed list; nullopt when it has none.
std::optional<int64_t> PublishedTime(const MsgPackNode& list) {
  const MsgPackNode* published = list.ItemByName(u"published");
  if (published == nullptr || published->DataType() != MsgPackType::kInteger ||
      published->AsInt64() < 0) {
    return std::nullopt;
  }
  return published->AsInt64();
}

}  // namespace

std::optional<RunFailure> UpdateWorker::CheckSignedList(const MsgPackNode& list) {
  // Exactly "files", "published", "signature", in that order: the signature
  // covers the first two, and nothing else is read.
  const bool well_formed = list.DataType() == MsgPackType::kMap && list.Count() == 3 &&
                           list.Items(0)->KeyAsString() == u"files" &&
                           list.Items(1)->KeyAsString() == u"published" &&
                           list.Items(2)->KeyAsString() == u"signature";
  const std::optional<int64_t> published = PublishedTime(list);
  if (!well_formed || !published) return Failure(RunError::kListSignature);

  // The kept list was checked when it was installed; a list older than it
  // is an old release served again.
  const std::wstring kept_list = work_folder_ + Wide(contract::kKeptListName);
  if (!FileExists(kept_list)) return std::nullopt;
  std::string kept_document;
  if (ReadWholeFile(kept_list, kMaxListBytes, kept_document) != 0) return std::nullopt;
  MsgPackNode kept;
  try {
    kept.LoadFromBytes(kept_document);
  } catch (const Error&) {
    return std::nullopt;
  }
  const std::optional<int64_t> kept_published = PublishedTime(kept);
  if (kept_published && *published < *kept_published) return Failure(RunError::kListRollback);
  return std::nullopt;
}

// One entry on its way: unpacked (on a thread of its own) and waiting to be
// placed, in list order.
struct UpdateWorker::PendingEntry {
  size_t index = 0;
  std::optional<RunFailure> failure;       // found by the fetch side
  bool already_installed = false;
  std::future<UnpackedEntry> unpacked;     // otherwise, the unpacking
};

std::optional<RunFailure> UpdateWorker::InstallEntries(const std::vector<ListEntry>& entries) {
  // The fetch side brings the archives in list order; up to kParallelUnpacks
  // of them unpack at once, each into a folder of its own; each file is
  // placed in list order once the ones before it are. Leaving, on success or
  // failure, waits for the unpacking under way and stops the fetch side.
  EntryFetcher fetcher(http_, entries, settings_.install_folder, work_folder_,
                       settings_.fetch_limits);
  std::deque<PendingEntry> pending;
  const auto wait_for_all = [&pending] {
    for (PendingEntry& p : pending) {
      if (p.unpacked.valid()) p.unpacked.wait();
    }
  };
  size_t next = 0;
  bool fetch_side_failed = false;
  std::optional<RunFailure> failure;
  while (!failure && (next < entries.size() || !pending.empty())) {
    // Start what may run while the oldest entry unpacks.
    while (!fetch_side_failed && next < entries.size() &&
           (pending.empty() || pending.size() < kParallelUnpacks)) {
      FetchedEntry fetched = fetcher.Next();
      PendingEntry entry;
      entry.index = next;
      if (fetched.failure) {
        entry.failure = std::move(fetched.failure);
        fetch_side_failed = true;
      } else if (fetched.already_installed) {
        entry.already_installed = true;
      } else {
        entry.unpacked = std::async(std::launch::async, &UpdateWorker::UnpackEntry, this,
                                    std::cref(entries[next]), fetched.archive, next);
      }
      pending.push_back(std::move(entry));
      ++next;
      if (!pending.back().unpacked.valid()) break;  // placed at once, below
    }
    PendingEntry entry = std::move(pending.front());
    pending.pop_front();
    if (entry.failure) {
      failure = std::move(entry.failure);
    } else if (!entry.already_installed) {
      UnpackedEntry unpacked = entry.unpacked.get();
      failure = unpacked.failure ? std::move(unpacked.failure)
                                 : PlaceEntry(entries[entry.index], unpacked.file);
    }
    if (!failure) observer_->OnEntryDone(static_cast<int>(entry.index));
  }
  wait_for_all();
  return failure;
}

UpdateWorker::UnpackedEntry UpdateWorker::UnpackEntry(const ListEntry& entry,
                                                      const std::wstring& archive,
                                                      size_t index) const noexcept {
  UnpackedEntry result;
  try {
    result = UnpackAndCheck(entry, archive, index);
  } catch (const Error& e) {
    result.failure = Failure(RunError::kUnexpected, entry.relative_path, ToWide(e.Message()));
  } catch (...) {
    result.failure = Failure(RunError::kUnexpected, entry.relative_path);
  }
  return result;
}

UpdateWorker::UnpackedEntry UpdateWorker::UnpackAndCheck(const ListEntry& entry,
                                                         const std::wstring& archive,
                                                         size_t index) const {
  const std::wstring& relative_path = entry.relative_path;
  const std::wstring target = settings_.install_folder + relative_path;
  UnpackedEntry result;

  const std::wstring file_name = ExtractFileName(target);
  const std::wstring unpacked =
      work_folder_ + kUnpackFolderName + std::to_wstring(index) + L"\\" + file_name;
  result.file = unpacked;
  const auto failed = [&result](RunFailure failure) {
    result.failure = std::move(failure);
    return result;
  };
  UnpackOptions options;
  options.only_item = file_name;
  options.disk_reserve = settings_.fetch_limits.disk_reserve;
  const UnpackResult unpack = UnpackArchive(
      archive, unpacked, ConfiguredSevenZipLibrary(settings_.library_folder), options);
  switch (unpack.error) {
    case UnpackError::kNone:
    case UnpackError::kNotAnArchive:
    case UnpackError::kExtractFailed:
      // A file that is not what the list says shows in its digest.
      break;
    case UnpackError::kNoArchive:
    case UnpackError::kItemMissing:
      return failed(Failure(RunError::kUnpack, relative_path));
    case UnpackError::kLibraryUnusable:
      return failed(Failure(RunError::kLibraryMismatch, settings_.library_folder + L"7z.dll"));
    case UnpackError::kTooLarge:
      return failed(Failure(RunError::kTooLarge, relative_path));
    case UnpackError::kDiskReserve:
      return failed(Failure(RunError::kDiskReserve, relative_path));
    case UnpackError::kWriteFailed:
      return failed(Failure(RunError::kLocalFile, unpacked, {}, unpack.system_error));
  }

  // The digest taken while the file was written, or, when the library wrote
  // it out of order, the file read again.
  std::wstring actual_md5;
  if (unpack.md5) {
    actual_md5 = AsciiToWide(MD5DigestToHex(*unpack.md5));
  } else if (const DWORD error = FileMD5Hex(unpacked, actual_md5); error != 0) {
    // A file that could not be read is never taken for an empty one. After an
    // unpacking that failed it is simply not the listed file.
    if (unpack.error != UnpackError::kNone) {
      return failed(Failure(RunError::kDigestMismatch, relative_path));
    }
    return failed(Failure(RunError::kLocalFile, unpacked, {}, error));
  }
  if (actual_md5 != entry.expected_md5) {
    return failed(Failure(RunError::kDigestMismatch, relative_path));
  }
  return result;
}

std::optional<RunFailure> UpdateWorker::PlaceEntry(const ListEntry& entry,
                                                   const std::wstring& unpacked) {
  const std::wstring& relative_path = entry.relative_path;
  const std::wstring target = settings_.install_folder + relative_path;
  const std::wstring target_folder = ExtractFilePath(target);
  if (!ForceDirectories(target_folder)) {
    return Failure(RunError::kWorkFolder, target_folder, {}, ::GetLastError());
  }
  if (!::MoveFileExW(unpacked.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    if (const DWORD error = ForceDeleteFile(target); error != 0) {
      return Failure(RunError::kMove, relative_path, {}, error);
    }
    if (!::MoveFileExW(unpacked.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return Failure(RunError::kMoveRetry, relative_path, {}, ::GetLastError());
    }
  }
  return std::nullopt;
}

}  // namespace varnelo
