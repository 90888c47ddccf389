#include "tools/publish/publisher.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/utf8.h"
#include "format/file_list.h"
#include "format/list_timestamp.h"
#include "format/remote_name.h"
#include "format/repository_contract.h"
#include "format/signed_list.h"
#include "tools/publish/packs_folder.h"
#include "tools/publish/parallel_jobs.h"
#include "tools/publish/patches/patch_store.h"
#include "tools/publish/posix_io.h"
#include "tools/publish/product_paths.h"
#include "tools/publish/progress_line.h"
#include "tools/publish/publish_state.h"
#include "tools/publish/release_history.h"
#include "tools/publish/release_packs.h"
#include "tools/publish/seven_zip.h"
#include "tools/publish/sha256.h"
#include "tools/publish/signing/signing_key.h"
#include "tools/publish/signing/timestamp_writer.h"
#include "tools/publish/version_store.h"

namespace varnelo::publish {

namespace {

constexpr const char* kPrivateFolder = ".varnelo-publish";
// Names of this tool's temporary entries in the served folder; remote names
// never begin with a dot, so no archive can be taken for one.
constexpr const char* kTemporaryPrefix = ".varnelo-publish-";

std::string RemoteNameOf(std::string_view relative_path) {
  return EncodeRemoteName(Utf8ToUtf16Strict(relative_path).value());
}

std::string RefusalText(std::vector<std::string> problems) {
  std::sort(problems.begin(), problems.end());
  std::string text = "refused; nothing was published:";
  for (const std::string& problem : problems) text += "\n  " + problem;
  return text;
}

// Whether `path` lies inside `folder` (both resolved through links).
bool LiesInside(const std::string& path, const std::string& folder) {
  std::error_code error;
  const std::filesystem::path inner = std::filesystem::weakly_canonical(path, error);
  if (error) return false;
  const std::filesystem::path outer = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  const std::filesystem::path relative = inner.lexically_relative(outer);
  return !relative.empty() && *relative.begin() != "..";
}

int64_t SecondsSince1970() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

uint64_t Now() { return static_cast<uint64_t>(std::max<int64_t>(SecondsSince1970(), 0)); }

// Where the list's timestamp is served (beside the list) and where the
// publisher keeps its record of it.
TimestampWriter::Paths TimestampPathsIn(const std::string& repository) {
  return {repository + "/" + std::string(contract::kServedFolder) + "/" +
              RemoteNameOf(contract::kTimestampRelativePath),
          repository + "/" + kPrivateFolder + "/timestamp"};
}

struct Folder {
  const std::string* path;
  const char* name;
};

// A key of the maker's (`what` names it in messages); refused, with the
// text `refused` first, where it lies inside one of `folders` (the
// product's files are published, the repository served).
SigningKey LoadMakersKey(const std::string& key_path, const std::string& what,
                         std::initializer_list<Folder> folders, const std::string& refused) {
  for (const Folder& folder : folders) {
    if (LiesInside(key_path, *folder.path)) {
      Fail(refused + "\n  " + what + " \"" + PrintableUtf8(key_path) + "\" lies inside the " +
           folder.name + " folder, where the world could read it");
    }
  }
  return SigningKey::Load(key_path);
}

struct Task {
  const ProductFile* file = nullptr;
  size_t number = 0;  // names the task's work folder
  std::string remote_name;
  std::string md5_text;  // the result
  bool archived = false;
};

struct WrittenList {
  std::string bytes;
  std::string form;  // "unsigned", or "signed, published <time>"
};

// What became of the list's timestamp, for the report.
struct TimestampOutcome {
  std::optional<ListTimestamp> written;
  bool removed = false;  // the served one, beside an unsigned list
};

// What became of the release's patches, for the report.
struct PatchCounts {
  size_t made = 0;
  size_t reused = 0;
  size_t not_smaller = 0;
  size_t too_large = 0;
  std::vector<std::string> unreadable;  // why an old version gave no patch
};

struct Pruned {
  PacksFolder::Removed packs;
  size_t versions = 0;
  size_t patches = 0;
};

class Publication {
 public:
  Publication(const Options& options, std::FILE* progress, std::FILE* report)
      : options_(options), progress_out_(progress), report_(report) {}

  // Everything that can be refused is checked before the repository is
  // touched beyond creating its folder. Then come the archives, 7z.dll, the
  // packs and the index, the list, and its timestamp last; what is no longer
  // needed is removed only after the timestamp is in place.
  void Run() {
    seven_zip_ = FindSevenZip();
    const std::string dll = ReadSevenZipDll();
    const std::optional<SigningKey> key = LoadKey(options_.signing_key, "the signing key");
    const std::optional<SigningKey> rotate_to = LoadKey(options_.rotate_to, "the key of --rotate-to");
    std::vector<std::string> order;
    if (options_.order_file) order = ParseOrderFile(ReadWholeFile(*options_.order_file));
    MakeDirectories(options_.repository);
    const ProductWalk walk = WalkProduct(options_.product, options_.repository);
    const std::vector<std::string> list_order = OrderOfTheList(walk, order);

    private_ = options_.repository + "/" + kPrivateFolder;
    served_ = options_.repository + "/" + std::string(contract::kServedFolder);
    MakeDirectories(private_);
    const ExclusiveLock lock(private_ + "/lock");
    list_path_ = served_ + "/" + RemoteNameOf(contract::kListRelativePath);
    if (StampOf(list_path_)) previous_list_ = ReadWholeFile(list_path_);
    const std::optional<uint64_t> published = TimeOfPublication(key.has_value());
    std::optional<TimestampWriter> timestamp_writer;
    if (key) {
      timestamp_writer.emplace(TimestampPathsIn(options_.repository), *key,
                               rotate_to ? &*rotate_to : nullptr, options_.expires_in_days,
                               RefusalText({}));
    }
    PrepareServedFolder();

    const std::string state_path = private_ + "/state";
    if (StampOf(state_path)) known_ = ParseState(ReadWholeFile(state_path));
    const VersionStore versions(private_ + "/versions");
    // Before any served archive is replaced.
    const ReleaseHistory earlier = EarlierReleases(versions);

    std::vector<Task> tasks = TasksOf(walk);
    ArchiveAll(tasks, state_path);
    for (const Task& task : tasks) versions.Keep(task.md5_text, ArchivePath(task));

    const bool dll_changed = PlaceSevenZipDll(dll);
    const std::vector<ListEntryToWrite> entries = ListEntries(tasks, list_order);
    const WrittenList list = EncodeList(entries, key, published);
    Release release{Sha256Of(list.bytes), {}};
    for (const ListEntryToWrite& entry : entries) {
      release.files.push_back({entry.relative_path, entry.md5_text});
    }

    const std::vector<PatchPair> pairs =
        PatchPairsOf(earlier, release.files, options_.patch_history);
    const PatchStore patch_store(private_ + "/patches", private_ + "/work");
    const std::vector<ReleasePatch> patches = ProvidePatches(pairs, tasks, versions, patch_store);

    const PacksFolder packs(served_);
    const WrittenPacks written =
        WriteReleasePacks(packs, release.list_sha256, ReleaseArchives(tasks, entries), patches,
                          key ? &*key : nullptr);
    // The renames of the archives, packs and index reach the disk before
    // the list that names them.
    SyncFolder(served_);
    packs.Sync();
    WriteFileAtomically(list_path_, list.bytes);
    // An unsigned list has no timestamp: a stale one beside it would name
    // another list.
    TimestampOutcome timestamp;
    if (timestamp_writer) {
      timestamp.written = timestamp_writer->Write(list.bytes, Now());
    } else {
      timestamp.removed = RemoveServedTimestamp(TimestampPathsIn(options_.repository).served_timestamp);
    }

    const ReleaseHistory history = WithRelease(earlier, std::move(release), KeptReleases());
    WriteFileAtomically(HistoryPath(), FormatReleaseHistory(history));
    const Pruned pruned = Prune(history, written, packs, versions, patch_store, pairs);
    Report(tasks, dll_changed, list, timestamp, written, pruned, history.size());
  }

 private:
  std::string HistoryPath() const { return private_ + "/history"; }
  // The releases the history keeps after a publication, this one included:
  // the next release makes patches from all of them, and their packs stay
  // served for installers that fetched one of their lists.
  size_t KeptReleases() const { return std::max<size_t>(options_.patch_history, 1); }
  std::string ArchivePath(const Task& task) const { return served_ + "/" + task.remote_name; }

  std::optional<SigningKey> LoadKey(const std::optional<std::string>& key_path,
                                    const std::string& what) {
    if (!key_path) return std::nullopt;
    return LoadMakersKey(*key_path, what,
                         {{&options_.product, "product"}, {&options_.repository, "repository"}},
                         RefusalText({}));
  }

  // The relative paths in list order; refuses the product, naming every
  // problem, when a path may not be published or the order file does not fit.
  std::vector<std::string> OrderOfTheList(const ProductWalk& walk,
                                          const std::vector<std::string>& order) {
    std::vector<std::string> paths;
    for (const ProductFile& file : walk.files) paths.push_back(file.relative_path);
    CheckedPaths checked = CheckProductPaths(std::move(paths));
    std::vector<std::string> problems = walk.problems;
    problems.insert(problems.end(), checked.problems.begin(), checked.problems.end());
    OrderResult ordered = ApplyOrder(std::move(checked.accepted), order);
    problems.insert(problems.end(), ordered.problems.begin(), ordered.problems.end());
    if (walk.files.empty() && problems.empty()) {
      problems.push_back("the product folder \"" + PrintableUtf8(options_.product) +
                         "\" holds no files");
    }
    if (!problems.empty()) Fail(RefusalText(std::move(problems)));
    return std::move(ordered.ordered);
  }

  // The list this publication replaces decides whether it may go unsigned,
  // and the time of publication of a signed list must pass its own.
  std::optional<uint64_t> TimeOfPublication(bool signing) {
    if (previous_list_ && IsSignedList(*previous_list_) && !signing && !options_.unsigned_list) {
      Fail(
          RefusalText({"the repository's current file list is signed, and no --signing-key was "
                       "given; give the maker's key, or --unsigned to publish an unsigned list "
                       "(installers built with VARNELO_LIST_PUBLIC_KEY refuse it)"}));
    }
    if (!signing) return std::nullopt;
    const std::optional<uint64_t> published = NextPublishedTime(
        SecondsSince1970(), previous_list_ ? PublishedTimeOfList(*previous_list_) : std::nullopt);
    if (!published) {
      Fail(
          RefusalText({"the current file list's publication time is the largest there is; "
                       "no later one can follow"}));
    }
    return published;
  }

  void PrepareServedFolder() {
    MakeDirectories(served_);
    // Leftovers of a publication that was interrupted (the lock says none is
    // running now).
    RemoveEntriesStartingWith(served_, kTemporaryPrefix);
    work_ = served_ + "/" + kTemporaryPrefix + "work";
  }

  // The releases before this one. The list being replaced is one of them
  // even where the history does not have it (a repository published by a
  // tool without history, or a history that could not be read): it is
  // taken in, with the archives its files are served in, before they are
  // replaced.
  ReleaseHistory EarlierReleases(const VersionStore& versions) {
    std::optional<ReleaseHistory> history;
    if (StampOf(HistoryPath())) {
      history = ParseReleaseHistory(ReadWholeFile(HistoryPath()));
      history_unreadable_ = !history;
    }
    ReleaseHistory earlier = history.value_or(ReleaseHistory{});
    if (!previous_list_) return earlier;
    const Sha256Digest list_sha256 = Sha256Of(*previous_list_);
    if (!earlier.empty() && earlier.back().list_sha256 == list_sha256) return earlier;
    std::optional<Release> served = ReleaseOfList(*previous_list_, list_sha256);
    if (!served) return earlier;
    for (const ReleaseFile& file : served->files) {
      // Only an archive that the records say holds this very version.
      const std::string remote_name = RemoteNameOf(file.relative_path);
      const std::string archive = served_ + "/" + remote_name;
      const auto known = known_.find(remote_name);
      const std::optional<FileStamp> stamp = StampOf(archive);
      if (known != known_.end() && stamp && known->second.md5_text == file.md5_text &&
          stamp->size == known->second.archive_size &&
          stamp->mtime_ns == known->second.archive_mtime_ns && !versions.Has(file.md5_text)) {
        versions.Keep(file.md5_text, archive);
      }
    }
    earlier = WithRelease(std::move(earlier), std::move(*served), KeptReleases());
    WriteFileAtomically(HistoryPath(), FormatReleaseHistory(earlier));
    history_seeded_ = true;
    return earlier;
  }

  std::vector<Task> TasksOf(const ProductWalk& walk) {
    std::vector<Task> tasks;
    total_bytes_ = 0;
    for (const ProductFile& file : walk.files) {
      tasks.push_back({&file, tasks.size(), RemoteNameOf(file.relative_path), {}, false});
      total_bytes_ += file.size;
    }
    progress_ = std::make_unique<ProgressLine>(progress_out_, "publishing", "files", tasks.size(),
                                               total_bytes_);
    return tasks;
  }

  // Makes the archives that are not in place as recorded, and records them.
  // Fails, naming every failure, when one could not be made; the list is
  // then untouched.
  void ArchiveAll(std::vector<Task>& tasks, const std::string& state_path) {
    std::vector<Task*> queue;
    for (Task& task : tasks) queue.push_back(&task);
    std::stable_sort(queue.begin(), queue.end(),
                     [](const Task* a, const Task* b) { return a->file->size > b->file->size; });
    const std::vector<std::string> failures = RunJobs(
        queue.size(), options_.jobs,
        [&](size_t i) {
          Process(*queue[i]);
          progress_->ItemDone();
        },
        [&](size_t i) { return PrintableUtf8(queue[i]->file->relative_path); });
    progress_->Finish();
    RemoveTree(work_);
    WriteFileAtomically(state_path, FormatState(CurrentState()));
    if (!failures.empty()) {
      std::string text = "failed; the file list was not changed:";
      for (const std::string& failure : failures) text += "\n  " + failure;
      Fail(text);
    }
  }

  // Whether the served 7z.dll had to be written.
  bool PlaceSevenZipDll(const std::string& dll) {
    const std::string dll_path = served_ + "/" + std::string(contract::kArchiveLibraryName);
    const bool changed = !StampOf(dll_path) || ReadWholeFile(dll_path) != dll;
    if (changed) WriteFileAtomically(dll_path, dll);
    return changed;
  }

  static std::vector<ListEntryToWrite> ListEntries(const std::vector<Task>& tasks,
                                                   const std::vector<std::string>& list_order) {
    std::map<std::string, const Task*> by_path;
    for (const Task& task : tasks) by_path[task.file->relative_path] = &task;
    std::vector<ListEntryToWrite> entries;
    for (const std::string& path : list_order) {
      entries.push_back({path, by_path.at(path)->md5_text});
    }
    return entries;
  }

  std::vector<ReleaseArchive> ReleaseArchives(const std::vector<Task>& tasks,
                                              const std::vector<ListEntryToWrite>& entries) const {
    std::map<std::string, const Task*> by_path;
    for (const Task& task : tasks) by_path[task.file->relative_path] = &task;
    std::vector<ReleaseArchive> archives;
    for (const ListEntryToWrite& entry : entries) {
      archives.push_back({entry.md5_text, ArchivePath(*by_path.at(entry.relative_path))});
    }
    return archives;
  }

  // The list's bytes; written last, after its packs and index.
  static WrittenList EncodeList(const std::vector<ListEntryToWrite>& entries,
                                const std::optional<SigningKey>& key,
                                std::optional<uint64_t> published) {
    if (!key) return {EncodeFileList(entries), "unsigned"};
    const std::string signed_part = EncodeSignedListPart(entries, *published);
    return {AppendListSignature(signed_part, key->Sign(signed_part)),
            "signed, published " + std::to_string(*published)};
  }

  // The patch archives of the release, ordered as `pairs`, made or reused.
  std::vector<ReleasePatch> ProvidePatches(const std::vector<PatchPair>& pairs,
                                           const std::vector<Task>& tasks,
                                           const VersionStore& versions, const PatchStore& store) {
    std::map<std::string, const Task*> by_md5;
    for (const Task& task : tasks) by_md5.emplace(task.md5_text, &task);
    std::vector<PatchRequest> requests;
    for (const PatchPair& pair : pairs) {
      const Task& task = *by_md5.at(pair.new_md5_text);
      const std::optional<FileStamp> archive = StampOf(versions.PathOf(pair.new_md5_text));
      if (!archive) FailErrno("cannot find the archive just made", ArchivePath(task));
      requests.push_back({pair, task.file->full_path, task.file->size, archive->size});
    }
    const PatchSettings settings{seven_zip_, options_.jobs,
                                 uint64_t{options_.patch_memory_mib} << 20, progress_out_};
    const std::vector<PatchResult> results = store.Provide(requests, versions, settings);
    std::vector<ReleasePatch> patches;
    for (size_t i = 0; i < results.size(); ++i) {
      const PatchResult& result = results[i];
      switch (result.outcome) {
        case PatchOutcome::kMade:
          ++patch_counts_.made;
          break;
        case PatchOutcome::kReused:
          ++patch_counts_.reused;
          break;
        case PatchOutcome::kNotSmaller:
          ++patch_counts_.not_smaller;
          break;
        case PatchOutcome::kTooLargeForMemory:
          ++patch_counts_.too_large;
          break;
        case PatchOutcome::kOldVersionUnreadable:
          patch_counts_.unreadable.push_back(result.problem);
          break;
      }
      if (!result.archive.empty()) patches.push_back({pairs[i], result.archive});
    }
    return patches;
  }

  // What no kept release needs any more: packs and indexes that no kept
  // index names, versions that no kept release holds, and patches that this
  // release does not offer.
  static Pruned Prune(const ReleaseHistory& history, const WrittenPacks& written,
                      const PacksFolder& packs, const VersionStore& versions,
                      const PatchStore& patch_store, const std::vector<PatchPair>& pairs) {
    // This release's own names whatever its index reads as.
    std::set<std::string> kept_packs{written.index_name,
                                     PackRemoteName(written.archive_pack.file.sha256)};
    if (written.patch_pack) kept_packs.insert(PackRemoteName(written.patch_pack->file.sha256));
    for (const Release& release : history) {
      const std::set<std::string> named = packs.NamedByIndex(release.list_sha256);
      kept_packs.insert(named.begin(), named.end());
    }
    Pruned pruned;
    pruned.packs = packs.KeepOnly(kept_packs);
    pruned.versions = versions.KeepOnly(VersionsOf(history));
    pruned.patches = patch_store.KeepOnly({pairs.begin(), pairs.end()});
    return pruned;
  }

  void Report(const std::vector<Task>& tasks, bool dll_changed, const WrittenList& list,
              const TimestampOutcome& timestamp, const WrittenPacks& packs, const Pruned& pruned,
              size_t releases) {
    size_t archived = 0;
    for (const Task& task : tasks) archived += task.archived ? 1 : 0;
    const std::string list_name = list_path_.substr(served_.size() + 1);
    const auto pack_line = [](const WrittenPack& pack) {
      return PackRemoteName(pack.file.sha256) + " (" + std::to_string(pack.file.size) + " bytes, " +
             std::to_string(pack.items.size()) + " items, " +
             (pack.already_there ? "already there" : "written") + ")";
    };
    const PatchCounts& patches = patch_counts_;
    std::fprintf(report_,
                 "published %zu files (%s) into %s/\n"
                 "  archives made: %zu, kept unchanged: %zu\n"
                 "  patches made: %zu, reused: %zu, skipped: %zu not smaller than the file's "
                 "archive, %zu above --patch-memory, %zu without a readable old version\n",
                 tasks.size(), MiB(total_bytes_).c_str(), served_.c_str(), archived,
                 tasks.size() - archived, patches.made, patches.reused, patches.not_smaller,
                 patches.too_large, patches.unreadable.size());
    for (const std::string& problem : patches.unreadable) {
      std::fprintf(report_, "    no patch: %s\n", problem.c_str());
    }
    std::fprintf(report_,
                 "  7z.dll: %s\n"
                 "  archive pack: %s\n"
                 "  patch pack: %s\n"
                 "  pack index: %s (%zu bytes, %s, %s)\n"
                 "  file list: %s (%zu bytes, %s)\n"
                 "  %s\n"
                 "  history: %zu releases%s; removed %zu packs, %zu indexes, and from the "
                 "publisher's folder %zu file versions and %zu patches\n",
                 dll_changed ? "copied" : "unchanged", pack_line(packs.archive_pack).c_str(),
                 packs.patch_pack ? pack_line(*packs.patch_pack).c_str() : "none",
                 packs.index_name.c_str(), packs.index_size,
                 list.form == "unsigned" ? "unsigned" : "signed",
                 packs.index_already_there ? "already there" : "written", list_name.c_str(),
                 list.bytes.size(), list.form.c_str(), TimestampLine(timestamp).c_str(), releases,
                 history_seeded_
                     ? (history_unreadable_ ? " (the kept history was unreadable: begun anew from "
                                              "the list served before)"
                                            : " (begun from the list served before)")
                     : "",
                 pruned.packs.packs, pruned.packs.indexes, pruned.versions, pruned.patches);
  }

  std::string TimestampLine(const TimestampOutcome& timestamp) const {
    if (timestamp.written) {
      const std::string name = TimestampPathsIn(options_.repository).served_timestamp;
      return "timestamp: " + name.substr(served_.size() + 1) + " (" +
             DescribeTimestamp(*timestamp.written) + ")";
    }
    return timestamp.removed ? "timestamp: none (the served one was removed)" : "timestamp: none";
  }

  std::string ReadSevenZipDll() {
    const std::string& path = options_.seven_zip_dll;
    if (!StampOf(path)) Fail("7z.dll \"" + PrintableUtf8(path) + "\" is not a readable file");
    std::string bytes = ReadWholeFile(path);
    if (bytes.compare(0, 2, "MZ") != 0) {
      Fail("\"" + PrintableUtf8(path) + "\" is not a Windows DLL (it does not begin with \"MZ\")");
    }
    return bytes;
  }

  void Process(Task& task) {
    const ProductFile& file = *task.file;
    // Bytes count once towards the progress, even when a file is read twice.
    uint64_t counted = 0;
    const ByteProgress progress = [&](uint64_t n) {
      const uint64_t add = std::min(n, file.size > counted ? file.size - counted : 0);
      counted += add;
      if (add > 0) progress_->AddBytes(add);
    };
    const std::string archive = ArchivePath(task);
    if (const auto known = known_.find(task.remote_name); known != known_.end()) {
      const std::optional<FileStamp> stamp = StampOf(archive);
      if (stamp && stamp->size == known->second.archive_size &&
          stamp->mtime_ns == known->second.archive_mtime_ns) {
        task.md5_text = FileMd5Text(file.full_path, progress);
        if (task.md5_text == known->second.md5_text) return;
      }
    }
    // The archive is made from a private copy, so that it holds exactly the
    // bytes whose digest goes into the list.
    const std::string job = work_ + "/" + std::to_string(task.number);
    const std::string input = job + "/" + kArchiveInput;
    MakeDirectories(input);
    const std::string name = file.full_path.substr(file.full_path.rfind('/') + 1);
    task.md5_text = CopyFileWithMd5(file.full_path, input + "/" + name, progress);
    MakeArchive(seven_zip_, job);
    SyncFile(job + "/" + kArchiveOutput);
    RenameReplacing(job + "/" + kArchiveOutput, archive);
    const std::optional<FileStamp> stamp = StampOf(archive);
    if (!stamp) FailErrno("cannot find the archive just made", archive);
    {
      std::lock_guard lock(mutex_);
      made_[task.remote_name] = {task.md5_text, stamp->size, stamp->mtime_ns};
    }
    task.archived = true;
    RemoveTree(job);
  }

  // The records of every archive that is in place as recorded: the ones
  // made now, and earlier ones still untouched (also of files no longer
  // published, whose archives stay for installers that are still working
  // through an older list).
  PublishState CurrentState() const {
    PublishState state;
    for (const auto& [remote_name, record] : known_) {
      const std::optional<FileStamp> stamp = StampOf(served_ + "/" + remote_name);
      if (stamp && stamp->size == record.archive_size &&
          stamp->mtime_ns == record.archive_mtime_ns) {
        state[remote_name] = record;
      }
    }
    for (const auto& [remote_name, record] : made_) state[remote_name] = record;
    return state;
  }

  const Options& options_;
  std::FILE* progress_out_;
  std::FILE* report_;
  std::string seven_zip_;
  std::string private_;
  std::string served_;
  std::string list_path_;
  std::string work_;
  std::optional<std::string> previous_list_;
  bool history_seeded_ = false;
  bool history_unreadable_ = false;
  uint64_t total_bytes_ = 0;
  PublishState known_;
  PublishState made_;
  std::mutex mutex_;
  std::unique_ptr<ProgressLine> progress_;
  PatchCounts patch_counts_;
};

}  // namespace

void Publish(const Options& options, std::FILE* progress, std::FILE* report) {
  Publication(options, progress, report).Run();
}

void RefreshTimestamp(const Options& options, std::FILE* report) {
  const std::string refused = "refused; the timestamp was not changed:";
  const std::string& repository = options.repository;
  const SigningKey key =
      LoadMakersKey(*options.signing_key, "the signing key", {{&repository, "repository"}}, refused);
  std::optional<SigningKey> rotate_to;
  if (options.rotate_to) {
    rotate_to = LoadMakersKey(*options.rotate_to, "the key of --rotate-to",
                              {{&repository, "repository"}}, refused);
  }
  const std::string list_path = repository + "/" + std::string(contract::kServedFolder) + "/" +
                                RemoteNameOf(contract::kListRelativePath);
  const auto check_served_list = [&] {
    if (!StampOf(list_path)) {
      Fail(refused + "\n  the repository \"" + PrintableUtf8(repository) +
           "\" serves no file list; publish a release first");
    }
  };
  // Before anything is created in a folder that is no repository.
  check_served_list();
  const std::string private_folder = repository + "/" + kPrivateFolder;
  MakeDirectories(private_folder);
  const ExclusiveLock lock(private_folder + "/lock");
  check_served_list();
  const std::string list = ReadWholeFile(list_path);
  if (!IsSignedList(list)) {
    Fail(refused +
         "\n  the served file list is unsigned, and a timestamp vouches for signed lists only; "
         "publish a release with --signing-key first");
  }
  TimestampWriter writer(TimestampPathsIn(repository), key, rotate_to ? &*rotate_to : nullptr,
                         options.expires_in_days, refused);
  writer.CheckListSigner(list);
  std::fprintf(report, "%s\n", DescribeTimestamp(writer.Write(list, Now())).c_str());
}

}  // namespace varnelo::publish
