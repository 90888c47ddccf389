// The update worker: one run of the installer on a thread of its own.
//
// A run brings the install folder into line with the repository's file list:
// fetch the list into <install>\log\files.msgpack.tmp, then for each entry
// fetch its archive, unpack the entry's file, check its MD5 text and move it
// into place; finally keep the list as files.msgpack. The fetch side
// (EntryFetcher) and up to kParallelUnpacks unpackings overlap; files are
// placed, and reported, strictly in list order. Events go to an
// UpdateObserver on the worker's thread. At the start of a run, after any
// failure and after success, the working folder log\ holds nothing but the
// kept list.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/fetch.h"
#include "update/http_client.h"
#include "update/repository.h"
#include "update/update_observer.h"

namespace varnelo {

class MsgPackNode;
struct ListEntry;

struct UpdateWorkerSettings {
  // The install folder, ending in a backslash.
  std::wstring install_folder;
  RepositoryHost repository;
  // The folder whose 7z.dll unpacks the archives: the program's own.
  std::wstring library_folder;
  // The DER SubjectPublicKeyInfo of the maker's P-256 key: every list must
  // carry its valid signature and be no older than the list last installed.
  // Empty: lists are taken unsigned, as they come.
  std::string list_public_key;
  unsigned connect_timeout_ms = kDefaultConnectTimeoutMs;
  unsigned read_timeout_ms = kDefaultReadTimeoutMs;
  // Bounds on every fetch; each fetch of the list is also bounded by
  // kMaxListBytes.
  FetchLimits fetch_limits;
};

// Archives that unpack at once. Each holds the library's dictionary (up to
// its archive's, 16 MiB at the publisher's settings) while it unpacks.
inline constexpr size_t kParallelUnpacks = 2;

// A list larger than this is refused before it is read.
inline constexpr uint64_t kMaxListBytes = 64ull << 20;

class UpdateWorker {
 public:
  UpdateWorker(UpdateWorkerSettings settings, std::unique_ptr<UpdateObserver> observer);
  virtual ~UpdateWorker();
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;

  // Before Start, on the caller's thread: makes sure that the library folder
  // and the install folder each hold the 7z.dll the program is built for. A
  // copy counts only when its SHA-256 matches; otherwise it is fetched (or
  // copied) to a temporary name, checked, and only then renamed into place.
  // The install folder is created for the copy.
  [[nodiscard]] std::optional<RunFailure> PrepareArchiveLibrary();

  // Starts the run once. From then on the worker belongs to itself: it frees
  // itself (and its observer) when the run ends, and nothing outside may
  // touch it. A worker that is never started is deleted by its creator.
  void Start();
  // Asks the worker not to run; honoured only before the run begins.
  void Terminate() { terminated_ = true; }

 private:
  static void ThreadEntry(UpdateWorker* self) noexcept;
  void Run() noexcept;
  std::optional<RunFailure> RunSteps();
  // With a maker's key: the list's signature, and that it is not older than
  // the kept list.
  std::optional<RunFailure> CheckSignedList(const MsgPackNode& list);
  struct UnpackedEntry {
    std::optional<RunFailure> failure;
    std::wstring file;  // the unpacked file, its digest checked
  };
  struct PendingEntry;

  // Every entry of the list, in list order.
  std::optional<RunFailure> InstallEntries(const std::vector<ListEntry>& entries);
  // Unpacks a fetched entry's archive and checks the file's digest; runs on a
  // thread of its own, several at once.
  UnpackedEntry UnpackEntry(const ListEntry& entry, const std::wstring& archive,
                            size_t index) const noexcept;
  UnpackedEntry UnpackAndCheck(const ListEntry& entry, const std::wstring& archive,
                               size_t index) const;
  // Moves an unpacked file into place, in list order.
  std::optional<RunFailure> PlaceEntry(const ListEntry& entry, const std::wstring& unpacked);

  UpdateWorkerSettings settings_;
  std::unique_ptr<UpdateObserver> observer_;
  HttpClient http_;
  std::wstring work_folder_;
  std::atomic<bool> terminated_{false};
  bool started_ = false;
};

}  // namespace varnelo
