// The fetch side's source in a run: installed files checked in the install
// folder against the record of the last run (installed_files.h), archives
// fetched from the run's hosts with ResilientFetcher, batches of pack items
// with FetchPackBatch (pack_batch_fetch.h).
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "format/file_state_record.h"
#include "transport/repository_hosts.h"
#include "update/fetching/entry_fetch_source.h"
#include "update/installed_files.h"

namespace varnelo {

class RepositoryFetchSource final : public EntryFetchSource {
 public:
  // `hosts` and `record` are the run's and outlive the source.
  RepositoryFetchSource(RepositoryHosts& hosts, std::wstring install_folder,
                        unsigned connect_timeout_ms, unsigned read_timeout_ms,
                        const FileStateLookup& record)
      : hosts_(hosts),
        install_folder_(std::move(install_folder)),
        connect_timeout_ms_(connect_timeout_ms),
        read_timeout_ms_(read_timeout_ms),
        record_(record) {}

  // Trusted from the record when the file is as it was recorded, otherwise
  // read; the folders' listings are kept for the run's later entries.
  InstalledCheckResult CheckInstalled(size_t index, const ListEntry& entry,
                                      std::stop_token stop) override;
  // Each connection has its own client per host, so its requests follow one
  // another on one kept-alive connection.
  std::unique_ptr<EntryConnection> Connect() override;

 private:
  RepositoryHosts& hosts_;
  const std::wstring install_folder_;  // ending in a backslash
  const unsigned connect_timeout_ms_;
  const unsigned read_timeout_ms_;
  const FileStateLookup& record_;
  FolderStamps installed_stamps_;  // the checking threads' folder listings
};

}  // namespace varnelo
