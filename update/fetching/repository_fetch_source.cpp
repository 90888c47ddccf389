/*
 * Connects the fetch side to the real installation and the run's hosts. Checks of installed files
 * go through one set of folder listings shared by the whole source, while each connection gets a
 * fetcher of its own that serves both single archives and batches of pack items.
 */
#include "update/fetching/repository_fetch_source.h"

#include "format/remote_name.h"
#include "platform/win_text.h"
#include "transport/body_store.h"
#include "transport/resilient_fetch.h"
#include "update/fetching/pack_batch_fetch.h"

namespace varnelo {
namespace {

// One fetcher carries all requests of this connection. It is built on the hosts by reference, so
// they have to outlive the connection too.
class RepositoryConnection final : public EntryConnection {
 public:
  RepositoryConnection(RepositoryHosts& hosts, unsigned connect_timeout_ms,
                       unsigned read_timeout_ms)
      : fetcher_(hosts, connect_timeout_ms, read_timeout_ms) {}

  FetchResult FetchArchive(size_t, const ListEntry& entry, FetchedResource& archive,
                           uint64_t memory_limit, const FetchLimits& limits,
                           FetchEvents* events) override {
    return fetcher_.FetchResource(EncodeRemoteName(FromWide(entry.relative_path)), archive,
                                  static_cast<size_t>(memory_limit), limits, events);
  }

  BatchOutcome FetchBatch(std::string_view pack_remote_name, const PackBatch& batch,
                          std::vector<BatchTarget>& targets, const FetchLimits& limits,
                          FetchEvents* events, const std::function<void(BatchTarget&)>& on_fetched,
                          const std::function<MemoryLoan(uint64_t)>& lend_memory) override {
    BatchOutcome outcome = FetchPackBatch(fetcher_, pack_remote_name, batch, targets, limits,
                                          events, on_fetched, lend_memory);
    // A batch can fail after some of its items have been delivered. Targets already marked fetched
    // keep their archive, and only the others are discarded.
    if (outcome.failure) {
      for (BatchTarget& target : targets) {
        if (!target.fetched) DiscardFetchedResource(target.archive);
      }
    }
    return outcome;
  }

 private:
  ResilientFetcher fetcher_;
};

}  // namespace

InstalledCheckResult RepositoryFetchSource::CheckInstalled(size_t, const ListEntry& entry,
                                                           std::stop_token stop) {
  // The same installed_stamps_ goes into each check, so a folder listed for one entry answers for
  // its other entries as well; FolderStamps does its own locking.
  const InstalledCheck check = CheckInstalledFile(install_folder_ + entry.relative_path, entry,
                                                  record_, &installed_stamps_, std::move(stop));
  return InstalledCheckResult{check.installed, check.md5, check.stamp};
}

std::unique_ptr<EntryConnection> RepositoryFetchSource::Connect() {
  return std::make_unique<RepositoryConnection>(hosts_, connect_timeout_ms_, read_timeout_ms_);
}

}  // namespace varnelo
