/*
 * Provides patch archives between file versions, reusing kept results and making the others on
 * several threads. Provide sorts the requests by size and runs a PatchJob for each; a job looks
 * for a kept archive or marker, then unpacks the old version, makes the raw patch, packs it and
 * renames the archive into the store folder. The jobs share one MemoryBudget, while each has its
 * own folder below the work folder. KeepOnly goes by the same file names as Provide, so the two
 * have to agree on how a pair is spelled.
 */
#include "tools/publish/patches/patch_store.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <span>
#include <utility>

#include "common/md5.h"
#include "common/memory_budget.h"
#include "common/utf8.h"
#include "format/pack_index.h"
#include "tools/publish/parallel_jobs.h"
#include "tools/publish/patches/patch_maker.h"
#include "tools/publish/posix_io.h"
#include "tools/publish/progress_line.h"
#include "tools/publish/seven_zip.h"

namespace varnelo::publish {

namespace {

constexpr std::string_view kPatchExtension = ".7z";
constexpr std::string_view kLargerExtension = ".larger";

// The span borrows the string's memory, so the string must outlive it and stay unchanged
// meanwhile.
std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// One request's work in its own folder below the store's work folder.
class PatchJob {
 public:
  PatchJob(const PatchRequest& request, const VersionStore& versions, const PatchSettings& settings,
           MemoryBudget& budget, std::string folder, std::string archive, std::string larger_marker)
      : request_(request),
        versions_(versions),
        settings_(settings),
        budget_(budget),
        folder_(std::move(folder)),
        archive_(std::move(archive)),
        larger_marker_(std::move(larger_marker)) {}

  PatchResult Run() {
    if (const std::optional<FileStamp> kept = StampOf(archive_)) {
      return {PatchOutcome::kReused, kept->size, archive_, {}};
    }
    // The marker counts by its presence alone; its text is for people and is not read back here.
    if (StampOf(larger_marker_)) return {PatchOutcome::kNotSmaller, 0, {}, {}};
    // Known too large before the old version is even unpacked.
    if (PatchMakerMemoryBytes(0, request_.new_file_size) > budget_.capacity()) {
      return {PatchOutcome::kTooLargeForMemory, 0, {}, {}};
    }
    PatchResult result;
    std::string problem;
    const std::optional<std::string> old_file = versions_.Unpack(
        settings_.seven_zip, request_.pair.old_md5_text, folder_ + "/old", &problem);
    if (old_file)
      result = Make(*old_file);
    else
      result = {PatchOutcome::kOldVersionUnreadable, 0, {}, problem};
    // An exception from Make skips this step; the folder then goes when Provide removes the whole
    // work folder.
    RemoveTree(folder_);
    return result;
  }

 private:
  PatchResult Make(const std::string& old_path) {
    const uint64_t old_size = StampOf(old_path)->size;
    // By the header's account this is roughly five times the old size plus twice the new one: two
    // files of 100 MiB need about 700 MiB.
    const uint64_t need = PatchMakerMemoryBytes(old_size, request_.new_file_size);
    // Tested before Lend, so that a job never asks the budget for more than its whole capacity.
    if (old_size > kMaxPatchOldSize || need > budget_.capacity()) {
      return {PatchOutcome::kTooLargeForMemory, 0, {}, {}};
    }
    const std::string raw_folder = folder_ + "/patch";
    {
      // The inner block ends the life of the loan, both file contents and the patch before the
      // archiver starts, so none of them is held while it runs.
      const MemoryLoan share = budget_.Lend(need);
      const std::string old_bytes = ReadWholeFile(old_path);
      // The patch is filed under this MD5, so other bytes must not become its base. This is an
      // outcome and not an exception: the remaining pairs are unaffected, and Provide still
      // returns its results.
      if (Md5TextOf(old_bytes) != request_.pair.old_md5_text) {
        return {PatchOutcome::kOldVersionUnreadable,
                0,
                {},
                "the kept archive of the old version " + request_.pair.old_md5_text +
                    " holds other bytes"};
      }
      const std::string new_bytes = ReadWholeFile(request_.new_file);
      if (Md5TextOf(new_bytes) != request_.pair.new_md5_text) {
        // Here the release itself is in doubt, so the job throws and Provide ends with a failure.
        Fail("\"" + PrintableUtf8(request_.new_file) + "\" changed while it was published");
      }
      // The maker's limit is exactly the amount lent, which keeps the shared budget honest.
      const std::optional<std::vector<uint8_t>> patch =
          MakeBinaryPatch(AsBytes(old_bytes), AsBytes(new_bytes), PatchMakerLimits{need});
      if (!patch) return {PatchOutcome::kTooLargeForMemory, 0, {}, {}};
      // MakeArchive gets only raw_folder: the item has to lie in its input subfolder beforehand,
      // and the archive is picked up under kArchiveOutput afterwards.
      MakeDirectories(raw_folder + "/" + kArchiveInput);
      WriteFileAtomically(raw_folder + "/" + kArchiveInput + "/" + std::string(kPatchItemName),
                          {reinterpret_cast<const char*>(patch->data()), patch->size()});
    }
    MakeArchive(settings_.seven_zip, raw_folder, ArchiveContent::kRawPatch);
    const std::string made = raw_folder + "/" + kArchiveOutput;
    const uint64_t size = StampOf(made)->size;
    // Equal sizes count as not smaller: 5000 against 5000 bytes writes the marker, 4999 against
    // 5000 keeps the patch.
    if (size >= request_.new_archive_size) {
      WriteFileAtomically(larger_marker_,
                          "patch archive " + std::to_string(size) + " bytes, file archive " +
                              std::to_string(request_.new_archive_size) + " bytes\n");
      return {PatchOutcome::kNotSmaller, 0, {}, {}};
    }
    // Run takes any file of the final name as finished, so the content is flushed before the
    // rename gives it that name. The rename also requires the work folder and the store folder to
    // be on one file system.
    SyncFile(made);
    RenameReplacing(made, archive_);
    return {PatchOutcome::kMade, size, archive_, {}};
  }

  // The references are not owned; Provide keeps their targets alive while the job runs.
  const PatchRequest& request_;
  const VersionStore& versions_;
  const PatchSettings& settings_;
  MemoryBudget& budget_;
  std::string folder_;
  std::string archive_;
  std::string larger_marker_;
};

}  // namespace

PatchStore::PatchStore(std::string folder, std::string work)
    : folder_(std::move(folder)), work_(std::move(work)) {
  MakeDirectories(folder_);
}

// Gives the path without an extension. KeepOnly builds the same base without the folder, so a
// change here has to be made there too.
std::string PatchStore::NameOf(const PatchPair& pair) const {
  return folder_ + "/" + pair.old_md5_text + "-" + pair.new_md5_text;
}

std::vector<PatchResult> PatchStore::Provide(const std::vector<PatchRequest>& requests,
                                             const VersionStore& versions,
                                             const PatchSettings& settings) const {
  std::vector<size_t> order(requests.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts indices and leaves the requests in place: sizes 5, 9, 9 give the order 1, 2, 0, with
  // ties in request order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return requests[a].new_file_size > requests[b].new_file_size;
  });
  uint64_t total_bytes = 0;
  for (const PatchRequest& request : requests) total_bytes += request.new_file_size;
  ProgressLine progress(settings.progress, "patches", "pairs", requests.size(), total_bytes);
  MemoryBudget budget(settings.memory_bytes);
  // Job folders are named by request index, so one left by an interrupted run could belong to
  // another pair.
  RemoveTree(work_);
  std::vector<PatchResult> results(requests.size());
  const std::vector<std::string> failures = RunJobs(
      order.size(), settings.threads,
      [&](size_t i) {
        // The job number is a position in the sorted order; r is the request's own index. Each job
        // writes only results[r], so the threads need no lock for the vector.
        const size_t r = order[i];
        const std::string name = NameOf(requests[r].pair);
        results[r] =
            PatchJob(requests[r], versions, settings, budget, work_ + "/" + std::to_string(r),
                     name + std::string(kPatchExtension), name + std::string(kLargerExtension))
                .Run();
        progress.AddBytes(requests[r].new_file_size);
        progress.ItemDone();
      },
      [&](size_t i) {
        const PatchPair& pair = requests[order[i]].pair;
        return "the patch " + pair.old_md5_text + " -> " + pair.new_md5_text;
      });
  if (!requests.empty()) progress.Finish();
  RemoveTree(work_);
  // Patches finished before a failure stay in the store folder, and the next run reuses them.
  if (!failures.empty()) {
    std::string text = "failed; the file list was not changed:";
    for (const std::string& failure : failures) text += "\n  " + failure;
    Fail(text);
  }
  return results;
}

// Both possible names of a pair are kept, whichever exists. With the one pair A-B, the entry
// A-C.7z is removed and counted, as is anything else in the folder, temporary files included.
size_t PatchStore::KeepOnly(const std::set<PatchPair>& pairs) const {
  std::set<std::string> kept;
  for (const PatchPair& pair : pairs) {
    const std::string base = pair.old_md5_text + "-" + pair.new_md5_text;
    kept.insert(base + std::string(kPatchExtension));
    kept.insert(base + std::string(kLargerExtension));
  }
  size_t removed = 0;
  for (const std::string& name : FolderEntries(folder_)) {
    if (kept.count(name) == 0) {
      RemoveTree(folder_ + "/" + name);
      ++removed;
    }
  }
  return removed;
}

}  // namespace varnelo::publish
