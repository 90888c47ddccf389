#include "update/update_worker.h"

#include <windows.h>

#include <deque>
#include <future>

#include "archives/task_threads.h"
#include "format/file_list_reader.h"
#include "format/remote_name.h"
#include "format/repository_contract.h"
#include "platform/crypto/cng.h"
#include "platform/crypto/ecdsa_p256.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "proxy/bounded_lookup.h"
#include "transport/body_store.h"
#include "update/archive_library.h"
#include "update/entry_placer.h"
#include "update/fetching/entry_fetcher.h"
#include "update/fetching/pack_sources.h"
#include "update/installation_access.h"
#include "update/installed_files.h"
#include "update/kept_list.h"
#include "update/kept_trust_store.h"
#include "update/patch_entry.h"
#include "update/result_failures.h"
#include "update/staged_switch.h"

namespace varnelo {

namespace {

std::wstring Wide(std::string_view ascii) { return AsciiToWide(ascii); }

// What the working folder keeps between runs.
std::vector<std::wstring> KeptWorkFiles() {
  return {Wide(contract::kKeptListName), Wide(contract::kFileStateName),
          Wide(contract::kKeptTrustName)};
}

// Signatures checked through CNG for the trust rules (list_trust.h). When
// the system itself cannot check one (bcrypt.dll or its ECDSA provider
// unusable), the first such failure is kept: the run then says so, rather
// than call the maker's signature invalid.
class SignatureChecks {
 public:
  SignatureVerifier verifier() {
    return [this](std::string_view key, std::string_view message, std::string_view signature) {
      CngFailure why;
      const SignatureCheck check = VerifyP256Signature(key, message, signature, &why);
      if (check == SignatureCheck::kSystemError && !system_failure) system_failure = why;
      return check == SignatureCheck::kValid;
    };
  }
  std::optional<CngFailure> system_failure;
};

// The machine's clock, seconds since 1970 (UTC).
uint64_t SecondsSince1970() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  constexpr uint64_t k1970 = 116444736000000000ull;  // 100 ns ticks from 1601 to 1970
  return ticks < k1970 ? 0 : (ticks - k1970) / 10000000;
}

// The list the last completed run kept: nullopt without one; empty for a
// file that cannot be read.
std::optional<std::string> KeptListDocument(const std::wstring& kept_list) {
  if (!FileExists(kept_list)) return std::nullopt;
  std::string document;
  if (ReadWholeFile(kept_list, kMaxListBytes, document) != 0) document.clear();
  return document;
}

// "published" of the kept list; nullopt without one, and for no list.
std::optional<uint64_t> PublishedTimeOf(std::string_view kept_document) {
  if (kept_document.empty()) return std::nullopt;
  const ParsedFileList kept = ParseFileList(kept_document);
  return kept.ok() ? kept.published : std::nullopt;
}

std::vector<HostPort> HostsOf(const UpdateWorkerSettings& settings) {
  std::vector<HostPort> hosts{settings.repository};
  hosts.insert(hosts.end(), settings.mirrors.begin(), settings.mirrors.end());
  return hosts;
}

}  // namespace

UpdateWorker::UpdateWorker(UpdateWorkerSettings settings, UpdateObserver& observer)
    : settings_(std::move(settings)),
      observer_(observer),
      activity_(observer),
      hosts_(HostsOf(settings_)),
      fetcher_(hosts_, settings_.connect_timeout_ms, settings_.read_timeout_ms),
      work_folder_(settings_.install_folder + Wide(contract::kWorkFolderName) + L"\\") {}

UpdateWorker::~UpdateWorker() {
  RequestStop();
  Join();
}

std::optional<RunFailure> UpdateWorker::PrepareArchiveLibrary(std::stop_token stop) {
  FetchActivityReporter::Resource events(activity_, -1,
                                         AsciiToWide(contract::kArchiveLibraryName));
  FetchLimits limits = settings_.fetch_limits;
  limits.stop = std::move(stop);
  return EnsureArchiveLibraries(fetcher_, settings_.library_folder, settings_.install_folder,
                                limits, checked_library_, &events);
}

std::optional<RunFailure> UpdateWorker::RefuseLockedInstallation() const {
  if (!kept_document_) return std::nullopt;  // nothing installed yet
  const KeptList kept = KeptListOf(*kept_document_);
  if (const std::optional<LockedFolder> locked =
          FirstLockedFolder(settings_.install_folder, kept.relative_paths)) {
    return Failure(RunError::kInstallationLocked, locked->folder, {}, locked->error);
  }
  return std::nullopt;
}

void UpdateWorker::Start() {
  if (thread_.joinable() || stop_before_start_.stop_requested()) return;
  try {
    thread_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
  } catch (const std::system_error& e) {
    // No thread, no run: its one event, the failure, is told here, on the
    // caller's thread.
    observer_.OnRunFailed(ThreadStartFailure(e));
  }
}

void UpdateWorker::RequestStop() {
  stop_before_start_.request_stop();
  thread_.request_stop();
}

void UpdateWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

std::optional<RunFailure> UpdateWorker::ChooseRoutes(std::stop_token stop) {
  if (!settings_.proxy_route) return std::nullopt;
  for (size_t i = 0; i < hosts_.size(); ++i) {
    if (stop.stop_requested()) return Failure(RunError::kCancelled);
    const HostPort& host = hosts_.at(i);
    // On a thread of its own, so that a stop ends the run at once even where
    // the lookup cannot be cut: left behind, it finishes on its own copies
    // of the lookup, the host and the stop, and touches nothing of the worker.
    LookupOutcome<ProxyLookup> found = LookUpBounded<ProxyLookup>(
        [lookup = settings_.proxy_route, host, stop] { return lookup(host, stop); }, stop);
    if (found.end == LookupEnd::kStopped) return Failure(RunError::kCancelled);
    // A lookup that failed outright (it threw, or got no thread) leaves the
    // host direct, as with nothing set.
    ProxyLookup lookup = found.answer ? std::move(*found.answer) : ProxyLookup{};
    if (lookup.timed_out) observer_.OnProxyLookupTimedOut(host);
    observer_.OnProxyRoute(host, lookup.route);
    hosts_.SetRoute(i, std::move(lookup.route));
  }
  return std::nullopt;
}

void UpdateWorker::Run(std::stop_token stop) noexcept {
  std::optional<RunFailure> failure;
  try {
    // Before anything reads the installation: a switch an earlier run left
    // is finished, so the kept list and the files are of one release.
    failure = FinishEarlierSwitch(settings_.install_folder);
    if (!failure) failure = ChooseRoutes(stop);
    if (!failure) {
      // Read once: what is installed, for the check below and the list's rules.
      kept_document_ = KeptListDocument(work_folder_ + Wide(contract::kKeptListName));
      failure = RefuseLockedInstallation();
    }
    if (!failure) failure = PrepareArchiveLibrary(stop);
    if (!failure) {
      observer_.OnArchiveLibraryReady();
      failure = RunSteps(stop);
    }
  } catch (...) {
    // Only memory can run out: every other failure is a result.
    failure = Failure(RunError::kUnexpected, {}, {}, ERROR_NOT_ENOUGH_MEMORY);
  }
  checked_library_ = VerifiedLibraryFile();
  if (!failure) return;
  // Whatever a stop cut short (a fetch, an unpacking, a digest) ends the run
  // as cancelled, not as the failure of the step it cut.
  if (stop.stop_requested() && failure->error != RunError::kCancelled) {
    failure = Failure(RunError::kCancelled);
  }
  // Whatever the run left in the working folder goes (the staging with it);
  // the kept list and the record stay, and a switch that could not end.
  if (DirectoryExists(work_folder_)) {
    ClearFolderExcept(work_folder_, WorkFilesToKeep(work_folder_, KeptWorkFiles()));
  }
  observer_.OnRunFailed(*failure);
}

std::optional<RunFailure> UpdateWorker::RunSteps(std::stop_token stop) {
  if (const DWORD error = CreateFolderTree(work_folder_); error != 0) {
    return Failure(RunError::kWorkFolder, work_folder_, {}, error);
  }
  const std::wstring temp_list = work_folder_ + Wide(contract::kTempListName);
  if (FileExists(temp_list) && !::DeleteFileW(temp_list.c_str())) {
    return Failure(RunError::kDeleteTempList, temp_list);
  }
  // What an earlier run left behind (it was cut off, or could not clean up;
  // its switch, if any, is finished by now).
  ClearFolderExcept(work_folder_, KeptWorkFiles());

  const bool keyed = !settings_.list_keys.daily.empty();
  const KeptTrustLocation trust_location =
      KeptTrustLocationOf(settings_.install_folder, settings_.trust_registry_key);
  const std::string_view kept_document = kept_document_ ? *kept_document_ : std::string_view();
  KeptTrust kept;
  TimestampCheck timestamp;
  if (keyed) {
    // What earlier runs accepted, from wherever it survived; a record that
    // cannot be believed ends the run rather than count as none.
    const std::array<KeptTrustPlace, 2> places = ReadKeptTrustPlaces(trust_location);
    SignatureChecks signatures;
    const TrustFloor floor = TrustFloorOf(
        places, KeptListSignerOf(kept_document, settings_.list_keys, signatures.verifier()),
        settings_.list_keys, signatures.verifier());
    if (signatures.system_failure) return CryptoFailure(*signatures.system_failure);
    if (floor.problem != TrustFloorProblem::kNone) {
      return Failure(RunError::kTrustRecordDamaged,
                     KeptTrustPlaceName(trust_location, floor.place),
                     floor.problem == TrustFloorProblem::kBadRotation ? L"rotation not signed"
                                                                       : L"not a record");
    }
    kept = floor.kept;
    if (auto failure = FetchListTimestamp(kept, stop, timestamp)) return failure;
  }
  std::string document;
  if (auto failure = FetchListDocument(temp_list, stop, document)) return failure;
  if (keyed) {
    const std::optional<Sha256Digest> digest = Sha256Of(document);
    if (!digest) return Failure(RunError::kUnexpected, {}, L"no SHA-256 to check the list by");
    if (*digest != timestamp.timestamp.list_sha256) {
      // A repository writes the list first and its timestamp next: one
      // fetched in between names the list before. It is asked once more.
      if (auto failure = FetchListTimestamp(kept, stop, timestamp)) return failure;
      if (*digest != timestamp.timestamp.list_sha256) {
        return Failure(RunError::kListTimestampMismatch);
      }
    }
  }

  ListPolicy policy{timestamp.list_keys, std::nullopt, settings_.install_folder};
  // Only a keyed run compares times.
  if (keyed) policy.kept_published = PublishedTimeOf(kept_document);
  ListReading list = ReadFileList(document, policy);
  if (list.failure) return list.failure;
  // What the run holds to from now on (a new daily key, the timestamp's
  // version), kept before anything is placed.
  if (keyed) {
    size_t failed_place = 0;
    if (const DWORD error = WriteKeptTrust(trust_location, timestamp.trust, failed_place)) {
      return Failure(RunError::kLocalFile, KeptTrustPlaceName(trust_location, failed_place), {},
                     error);
    }
  }

  const std::wstring record_path = work_folder_ + Wide(contract::kFileStateName);
  const FileStateLookup record = ReadFileStateRecord(record_path);

  std::optional<PackSources> packs;
  if (auto failure = FetchPackSources(document, list.entries, list.signer_key, stop, packs)) {
    return failure;
  }

  // An update stages every changed file and switches them in at once; a
  // first install places each file as it comes (there is no release to keep).
  const bool staging = kept_document_.has_value();
  std::vector<StagedFile> staged;
  if (staging) {
    if (auto failure = CheckStagingRoom(list.entries, record, settings_.install_folder,
                                        settings_.fetch_limits.disk_reserve)) {
      return failure;
    }
    const std::wstring staging_folder = StagingFolderOf(settings_.install_folder);
    if (const DWORD error = CreateFolderTree(staging_folder); error != 0) {
      return Failure(RunError::kWorkFolder, staging_folder, {}, error);
    }
  }

  const int count = static_cast<int>(list.entries.size());
  activity_.SetEntryCount(count);
  observer_.OnRunStarted(count);
  std::vector<std::optional<FileStamp>> placed(list.entries.size());
  if (auto failure = InstallEntries(list.entries, record, packs ? &*packs : nullptr, stop,
                                    placed, staging ? &staged : nullptr)) {
    return failure;
  }
  // The last moment a stop cancels the run: a switch begun is finished, in
  // milliseconds, whatever is asked meanwhile.
  if (stop.stop_requested()) return Failure(RunError::kCancelled);

  if (staging) {
    if (auto failure =
            SwitchStagedRelease(settings_.install_folder, staged,
                                KeptListOf(*kept_document_).relative_paths, list.entries,
                                settings_.switch_after_rename)) {
      return failure;
    }
  } else {
    const std::wstring kept_list = work_folder_ + Wide(contract::kKeptListName);
    if (!::MoveFileExW(temp_list.c_str(), kept_list.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      return Failure(RunError::kLocalFile, kept_list, {}, ::GetLastError());
    }
  }
  // The record goes with the list. One that cannot be written costs the next
  // run its reads, nothing else: an older record still describes only files
  // as they were, and any file changed since has another stamp.
  std::vector<RecordedFile> recorded;
  recorded.reserve(list.entries.size());
  for (size_t i = 0; i < list.entries.size(); ++i) {
    if (!placed[i]) continue;
    recorded.push_back({WideToUtf8(list.entries[i].relative_path), *placed[i],
                        WideToUtf8(list.entries[i].expected_md5)});
  }
  if (WriteFileStateRecord(record_path, recorded) != 0) ::DeleteFileW(record_path.c_str());
  // The working folder keeps nothing but the list and the record.
  ClearFolderExcept(work_folder_, KeptWorkFiles());
  observer_.OnRunCompleted(count);
  return std::nullopt;
}

std::optional<RunFailure> UpdateWorker::FetchListTimestamp(const KeptTrust& kept,
                                                         std::stop_token stop,
                                                         TimestampCheck& accepted) {
  const std::wstring path = Wide(contract::kTimestampRelativePath);
  const std::string remote_name = EncodeRemoteName(FromWide(path));
  FetchLimits limits = settings_.fetch_limits;
  limits.max_bytes = std::min<uint64_t>(limits.max_bytes, kMaxListTimestampBytes);
  limits.stop = stop;
  // Every host is asked until one serves a timestamp the run can take: one
  // that is stale (a mirror that stopped syncing, a cache), unreadable, too
  // large or not signed by the maker's keys (a broken or hostile host) is
  // passed over, and the run fails only when no host is left, for the
  // reason of the last one.
  for (;;) {
    FetchedResource fetched_timestamp;
    fetched_timestamp.path = work_folder_ + L"files.timestamp.tmp";
    FetchResult fetched;
    {
      FetchActivityReporter::Resource events(activity_, -1, path);
      fetched = fetcher_.FetchResource(remote_name, fetched_timestamp, kMaxListTimestampBytes,
                                       limits, &events);
    }
    const bool in_memory = fetched_timestamp.in_memory;
    const std::string bytes = in_memory ? std::move(fetched_timestamp.bytes) : std::string();
    DiscardFetchedResource(fetched_timestamp);
    if (fetched.error == FetchError::kCancelled || stop.stop_requested()) {
      return Failure(RunError::kCancelled);
    }
    std::optional<RunFailure> refusal;
    if (fetched.ok() && in_memory) {
      const uint64_t now = SecondsSince1970();
      SignatureChecks signatures;
      TimestampCheck check = CheckListTimestamp(bytes, settings_.list_keys, kept, now,
                                                signatures.verifier());
      if (signatures.system_failure) return CryptoFailure(*signatures.system_failure);
      switch (check.verdict) {
        case TimestampVerdict::kAccepted:
          accepted = std::move(check);
          return std::nullopt;
        case TimestampVerdict::kUnreadable:
          refusal = Failure(RunError::kListTimestampInvalid, {},
                            AsciiToWide(to_string(check.problem)));
          break;
        case TimestampVerdict::kBadSignature:
          refusal = Failure(RunError::kListTimestampSignature);
          break;
        case TimestampVerdict::kExpired:
          refusal = Failure(RunError::kListExpired, AsciiToWide(UtcTimeText(check.timestamp.expires)),
                            AsciiToWide(UtcTimeText(now)));
          break;
        case TimestampVerdict::kOlderVersion:
          refusal = Failure(RunError::kListRollback, {}, L"timestamp");
          break;
      }
    } else if (fetched.ok() || fetched.error == FetchError::kTooLarge) {
      refusal = Failure(RunError::kListTimestampInvalid, {}, L"too large");
    } else {
      // Every host left failed to serve it at all (the fetch has tried
      // them): the last one's failure says why.
      return FetchFailure(fetched, path, fetched_timestamp.path);
    }
    observer_.OnAnswerRefused(hosts_.at(fetched.host), path, *refusal);
    hosts_.MarkFailed(fetched.host);
    if (!hosts_.NextUsable(0)) return refusal;
  }
}

std::optional<RunFailure> UpdateWorker::FetchListDocument(const std::wstring& temp_list,
                                                        std::stop_token stop,
                                                        std::string& document) {
  const std::wstring list_path = Wide(contract::kListRelativePath);
  FetchLimits list_limits = settings_.fetch_limits;
  list_limits.max_bytes = std::min(list_limits.max_bytes, kMaxListBytes);
  list_limits.stop = std::move(stop);
  FetchResult fetched;
  {
    FetchActivityReporter::Resource events(activity_, -1, list_path);
    fetched = fetcher_.Fetch(EncodeRemoteName(FromWide(list_path)), temp_list, list_limits, &events);
  }
  if (!fetched.ok()) return FetchFailure(fetched, list_path, temp_list);
  if (!FileExists(temp_list)) return Failure(RunError::kListMissing);
  if (const DWORD error = ReadWholeFile(temp_list, kMaxListBytes, document); error != 0) {
    return Failure(RunError::kLocalFile, temp_list, {}, error);
  }
  return std::nullopt;
}

std::optional<RunFailure> UpdateWorker::FetchPackSources(std::string_view document,
                                                       const std::vector<ListEntry>& entries,
                                                       const std::string& list_signer,
                                                       std::stop_token stop,
                                                       std::optional<PackSources>& packs) {
  const std::optional<Sha256Digest> list_sha256 = Sha256Of(document);
  if (!list_sha256) return std::nullopt;  // no hash here: the own archives do
  const std::string remote_name = PackIndexRemoteName(*list_sha256);
  FetchLimits limits = settings_.fetch_limits;
  limits.max_bytes = std::min(limits.max_bytes, MaxPackIndexBytes(entries.size()));
  limits.stop = std::move(stop);
  FetchedResource index;
  index.path = work_folder_ + L"packs.index";
  FetchResult fetched;
  {
    FetchActivityReporter::Resource events(activity_, -1, AsciiToWide(remote_name));
    fetched = fetcher_.FetchResource(remote_name, index, static_cast<size_t>(limits.max_bytes),
                                     limits, &events);
  }
  if (fetched.error == FetchError::kCancelled) return Failure(RunError::kCancelled);
  if (fetched.error == FetchError::kTooLarge) {
    return Failure(RunError::kPackIndexInvalid, {}, L"too large");
  }
  // No index (a repository without packs answers 404), or none to be had
  // now: every entry's own archive is fetched, as without packs.
  if (!fetched.ok()) return std::nullopt;
  if (!index.in_memory) {
    DiscardFetchedResource(index);
    return Failure(RunError::kPackIndexInvalid, {}, L"too large");
  }
  PackSourcesReading reading =
      ReadPackSources(index.bytes, *list_sha256, entries, list_signer);
  if (reading.failure) return reading.failure;
  packs = std::move(reading.sources);
  return std::nullopt;
}

UnpackedEntry UpdateWorker::FetchAndUnpackOwnArchive(const ListEntry& entry, size_t index,
                                                     const EntryPlacerSettings& placing,
                                                     std::stop_token stop) {
  FetchedResource archive;
  archive.path = work_folder_ + L"archive-" + std::to_wstring(index) + L".7z";
  FetchLimits limits = settings_.fetch_limits;
  limits.stop = std::move(stop);
  FetchResult fetched;
  {
    FetchActivityReporter::Resource events(activity_, static_cast<int>(index),
                                           entry.relative_path);
    fetched = fetcher_.FetchResource(EncodeRemoteName(FromWide(entry.relative_path)), archive, 0,
                                     limits, &events);
  }
  if (!fetched.ok()) {
    UnpackedEntry failed;
    failed.failure = FetchFailure(fetched, entry.relative_path, archive.path);
    return failed;
  }
  return UnpackAndCheckEntry(entry, archive, index, placing);
}

namespace {

// One entry on its way: unpacked (on a thread of its own) and waiting to be
// placed, in list order.
struct PendingEntry {
  size_t index = 0;
  std::optional<RunFailure> failure;  // found by the fetch side
  bool already_installed = false;
  std::future<UnpackedEntry> unpacked;  // otherwise, the unpacking
  MemoryLoan memory;  // held by the archive until its unpacking is done
};

}  // namespace

std::optional<RunFailure> UpdateWorker::InstallEntries(
    const std::vector<ListEntry>& entries, const FileStateLookup& record,
    const PackSources* packs, std::stop_token stop,
    std::vector<std::optional<FileStamp>>& placed, std::vector<StagedFile>* staged) {
  // The fetch side brings the archives in list order; up to kParallelUnpacks
  // of them unpack at once (within kUnpackMemoryBytes) on the run's
  // unpacking threads, each file beside its target under a temporary name;
  // each is renamed into place in list order once the ones before it are
  // (in an update, each is made in the staging folder and left there).
  // Leaving, on success or failure, waits for the unpacking under way and
  // stops the fetch side.
  // The run's one 7z.dll: loaded at the first archive, freed after the last
  // unpacking (the threads below, which use it, are joined first).
  SevenZipModule library;
  EntryFetcher fetcher(hosts_,
                       {settings_.install_folder, work_folder_, settings_.connect_timeout_ms,
                        settings_.read_timeout_ms, settings_.fetch_limits, settings_.fetch_ahead,
                        packs},
                       entries, stop, record, &activity_);
  MemoryBudget unpack_memory(kUnpackMemoryBytes);
  const EntryPlacerSettings placing{settings_.install_folder,
                                    work_folder_,
                                    staged != nullptr ? StagingFolderOf(settings_.install_folder)
                                                      : L"",
                                    settings_.library_folder,
                                    &library,
                                    settings_.fetch_limits.disk_reserve,
                                    &unpack_memory,
                                    stop};
  std::optional<TaskThreads> unpackers;
  try {
    unpackers.emplace(kParallelUnpacks);
  } catch (const std::system_error& e) {
    return ThreadStartFailure(e);
  }
  std::deque<PendingEntry> pending;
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
        placed[next] = fetched.installed_stamp;
      } else if (!library.loaded() &&
                 (entry.failure = LoadArchiveLibrary(settings_.library_folder,
                                                     std::move(checked_library_), library))) {
        fetch_side_failed = true;
      } else {
        entry.memory = std::move(fetched.memory);
        entry.unpacked = unpackers->Run([&listed = entries[next],
                                         archive = std::move(fetched.archive),
                                         patch = std::move(fetched.patch), next, &placing] {
          return patch ? PatchAndCheckEntry(listed, archive, *patch, next, placing)
                       : UnpackAndCheckEntry(listed, archive, next, placing);
        });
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
      // A patch that could not make the file: the entry's own archive does.
      if (unpacked.failure && unpacked.retry_with_archive && !stop.stop_requested()) {
        unpacked = FetchAndUnpackOwnArchive(entries[entry.index], entry.index, placing, stop);
      }
      if (unpacked.failure) {
        failure = std::move(unpacked.failure);
      } else if (staged != nullptr) {
        // Staged: it waits there for the switch.
        staged->push_back(
            StagedFileOf(entries[entry.index], unpacked.file, settings_.install_folder));
      } else {
        failure = PlaceEntry(entries[entry.index], unpacked.file, settings_.install_folder);
      }
      if (!failure) placed[entry.index] = unpacked.stamp;
    }
    if (!failure && stop.stop_requested()) failure = Failure(RunError::kCancelled);
    if (!failure) observer_.OnEntryDone(static_cast<int>(entry.index));
  }
  // Files unpacked beside their targets but not placed go.
  for (PendingEntry& p : pending) {
    if (!p.unpacked.valid()) continue;
    const UnpackedEntry unpacked = p.unpacked.get();
    if (!unpacked.failure) ::DeleteFileW(unpacked.file.c_str());
  }
  return failure;
}

}  // namespace varnelo
