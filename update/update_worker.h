// The update worker: one run of the installer on a thread of its own.
//
// A run brings the install folder into line with the repository's file list:
// make sure of 7z.dll (archive_library.h), fetch the list into <install>\log\files.msgpack.tmp and accept it
// (list_policy.h), then for each entry fetch its archive (entry_fetcher.h),
// unpack the entry's file, check its MD5 text and move it into place
// (entry_placer.h); finally keep the list as files.msgpack. An update (a
// folder that holds an installation) makes every changed file in staging
// first and then switches them, with the list, in at once (staged_switch.h). The fetch side and
// up to kParallelUnpacks unpackings overlap; files are placed, and reported,
// strictly in list order. The run loads 7z.dll once, at its first archive,
// and frees it when its unpackings are done. A completed run also keeps a
// record of the installed files' stamps and digests beside the list
// (installed_files.h): the next run reads only the files that may have
// changed since. At the start of a run, after any failure and after success,
// the working folder log\ holds nothing but the kept list and that record.
//
// The worker belongs to whoever starts it: destroying it stops the run and
// waits for its thread.
#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "archives/sevenzip_library.h"
#include "format/file_state_record.h"
#include "http/host_port.h"
#include "http/http_client.h"
#include "http/proxy_route.h"
#include "proxy/proxy_config.h"
#include "transport/fetch.h"
#include "transport/resilient_fetch.h"
#include "update/entry_placer.h"
#include "update/fetching/entry_fetcher.h"
#include "update/fetching/fetch_activity.h"
#include "update/fetching/pack_sources.h"
#include "update/kept_trust_store.h"
#include "format/list_trust.h"
#include "update/list_policy.h"
#include "update/staged_switch.h"
#include "update/update_observer.h"

namespace varnelo {

struct UpdateWorkerSettings {
  // The install folder, ending in a backslash.
  std::wstring install_folder;
  HostPort repository;
  // Hosts with the same tree, asked in order when a resource fails on the
  // ones before (resilient_fetch.h). Empty: the repository alone.
  std::vector<HostPort> mirrors;
  // The route of each host's requests (proxy/proxy_config.h), asked once
  // per host at the start of the run, on a thread of its own (finding it may
  // run a configuration script), with the run's stop; it should bound itself
  // (SystemProxyRoute: kProxyLookupBound). The run waits for each answer
  // until it is stopped: then it leaves the lookup behind and ends as
  // cancelled, so the lookup must hold copies, nothing of its caller's.
  // Empty: every host direct.
  std::function<ProxyLookup(const HostPort& host, std::stop_token stop)> proxy_route;
  // The folder whose 7z.dll unpacks the archives: the program's own.
  std::wstring library_folder;
  // The maker's keys (list_trust.h). With a daily key, a run fetches the
  // list's timestamp first and takes only the list it names, signed by the
  // maker and no older than the list last installed; hosts that serve an
  // expired or older timestamp are not used. Without: lists are taken
  // unsigned, as they come.
  MakerKeys list_keys;
  // Where, below HKEY_CURRENT_USER, a keyed run keeps the copy of its record
  // of accepted keys and versions (kept_trust_store.h); empty: the working
  // folder's record only.
  std::wstring trust_registry_key = kKeptTrustRegistryKey;
  unsigned connect_timeout_ms = kDefaultConnectTimeoutMs;
  unsigned read_timeout_ms = kDefaultReadTimeoutMs;
  // Bounds on every fetch, and its retries; each fetch of the list is also
  // bounded by kMaxListBytes.
  FetchLimits fetch_limits;
  // How many archives are fetched at once, and how far ahead of the run.
  FetchAhead fetch_ahead;
  // Called after every rename of an update's switch: test builds slow the
  // switch down with it, to cut it in the middle. Empty in the product.
  std::function<void()> switch_after_rename;
};

// Archives that unpack at once. Each holds the library's dictionary (the
// archive's, 16 MiB at the publisher's settings, but no more than its file's
// size) while it unpacks, and together they hold at most kUnpackMemoryBytes:
// two small files unpack side by side, two large ones one after the other.
inline constexpr size_t kParallelUnpacks = 2;
inline constexpr uint64_t kUnpackMemoryBytes = 16ull << 20;

class UpdateWorker {
 public:
  // `observer` must outlive the worker; it hears the run's events on the
  // worker's thread.
  UpdateWorker(UpdateWorkerSettings settings, UpdateObserver& observer);
  // Stops a run that is still going and waits for it.
  ~UpdateWorker();
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;

  // Starts the run, once. Its first step makes sure that the library folder
  // and the install folder each hold the 7z.dll the program is built for
  // (archive_library.h: checked, or fetched and checked, reported like any
  // fetch); the program's copy stays held, checked, for the run to load
  // without checking it again, and is released when the run ends. A thread
  // that cannot be started is the run's failure (kThreadStart), told to the
  // observer at once on the caller's thread.
  void Start();
  // Asks the run to stop: the transfer under way is cut, what the run
  // fetched or unpacked is deleted, and the run ends with kCancelled (after
  // a stop requested before Start, Start runs nothing and reports nothing).
  void RequestStop();
  // Waits until the run has ended (at once when it never started).
  void Join();

 private:
  void Run(std::stop_token stop) noexcept;
  // Each host's route from settings_.proxy_route, told to the observer;
  // kCancelled when the run is stopped before or during a lookup.
  std::optional<RunFailure> ChooseRoutes(std::stop_token stop);
  // An installation this process may not change (one made by a program
  // started as administrator) is refused before anything is fetched.
  std::optional<RunFailure> RefuseLockedInstallation() const;
  std::optional<RunFailure> PrepareArchiveLibrary(std::stop_token stop);
  std::optional<RunFailure> RunSteps(std::stop_token stop);
  // The list's timestamp, from the first host whose timestamp the rules take
  // (list_trust.h); a host that serves an expired or older one is not asked
  // again in the run, and when none is left its refusal is the failure.
  std::optional<RunFailure> FetchListTimestamp(const KeptTrust& kept, std::stop_token stop,
                                               TimestampCheck& accepted);
  // The list into `temp_list`, and its bytes.
  std::optional<RunFailure> FetchListDocument(const std::wstring& temp_list, std::stop_token stop,
                                              std::string& document);
  // Every entry of the list, in list order; `placed` gets, per entry, the
  // stamp of its file as the run placed or found it (when it could be taken).
  // With `staged`, an update's: each file is made in the staging folder and
  // named in `staged` (list order) instead of being placed.
  std::optional<RunFailure> InstallEntries(const std::vector<ListEntry>& entries,
                                           const FileStateLookup& record,
                                           const PackSources* packs, std::stop_token stop,
                                           std::vector<std::optional<FileStamp>>& placed,
                                           std::vector<StagedFile>* staged);
  // The packs' index of the accepted list `document` (signed, in a keyed
  // run, by `list_signer`, the list's own signer): `packs` stays empty
  // when the repository has none for it (or it cannot be fetched: the
  // entries' own archives then do); a hostile or broken index is a failure.
  std::optional<RunFailure> FetchPackSources(std::string_view document,
                                             const std::vector<ListEntry>& entries,
                                             const std::string& list_signer,
                                             std::stop_token stop,
                                             std::optional<PackSources>& packs);
  // The entry's own archive, fetched and unpacked on the worker's thread: for
  // an entry whose patch could not make its file.
  UnpackedEntry FetchAndUnpackOwnArchive(const ListEntry& entry, size_t index,
                                         const EntryPlacerSettings& placing,
                                         std::stop_token stop);

  UpdateWorkerSettings settings_;
  UpdateObserver& observer_;
  FetchActivityReporter activity_;
  RepositoryHosts hosts_;
  // The list's and the library's fetches (the archives have their own).
  ResilientFetcher fetcher_;
  std::wstring work_folder_;
  // From the run's first step until the run ends.
  VerifiedLibraryFile checked_library_;
  // The list the last completed run kept, read at the run's start: nullopt
  // without one, empty when it cannot be read.
  std::optional<std::string> kept_document_;
  std::stop_source stop_before_start_;
  // Last: the thread uses everything above.
  std::jthread thread_;
};

}  // namespace varnelo
