/*
 * Joins the repository source to the fetch threads and starts them, turning a failed start into a
 * failure that the run meets at its first Next.
 */
#include "update/fetching/entry_fetcher.h"

#include <windows.h>

#include <system_error>

#include "update/fetch_run_failure.h"
#include "update/result_failures.h"

namespace varnelo {

// The fetch threads report exhausted memory with their own constant, which has to equal the
// Windows code used in the last catch below.
static_assert(kNotEnoughMemoryError == ERROR_NOT_ENOUGH_MEMORY);

EntryFetcher::EntryFetcher(RepositoryHosts& hosts, EntryFetcherSettings settings,
                           std::vector<ListEntry> entries, std::stop_token run_stop,
                           const FileStateLookup& record, FetchActivityReporter* activity,
                           const ThreadStarter& start_thread)
    : source_(hosts, settings.install_folder, settings.connect_timeout_ms,
              settings.read_timeout_ms, record),
      threads_(source_,
               {std::move(settings.work_folder), settings.limits, settings.ahead, settings.packs},
               std::move(entries), std::move(run_stop), activity) {
  try {
    threads_.Start(start_thread);
  } catch (const std::system_error& e) {
    // Start has already stopped and joined its threads, so nothing competes to set the failure.
    threads_.EndWith(ThreadStartFailure(e));
  } catch (...) {
    // Only memory can run out otherwise.
    threads_.EndWith(Failure(RunError::kUnexpected, {}, {}, ERROR_NOT_ENOUGH_MEMORY));
  }
}

}  // namespace varnelo
