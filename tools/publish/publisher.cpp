#include "tools/publish/publisher.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/file_list.h"
#include "common/remote_name.h"
#include "common/repository_contract.h"
#include "common/signed_list.h"
#include "common/utf8.h"
#include "tools/publish/posix_io.h"
#include "tools/publish/product_paths.h"
#include "tools/publish/publish_state.h"
#include "tools/publish/seven_zip.h"
#include "tools/publish/signing_key.h"

namespace varnelo::publish {

namespace {

constexpr const char* kPrivateFolder = ".varnelo-publish";
// Names of this tool's temporary entries in the served folder; remote names
// never begin with a dot, so no archive can be taken for one.
constexpr const char* kTemporaryPrefix = ".varnelo-publish-";

std::string RemoteNameOf(std::string_view relative_path) {
  return EncodeRemoteName(Utf8ToUtf16Strict(relative_path).value());
}

std::string MiB(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string RefusalText(std::vector<std::string> problems) {
  std::sort(problems.begin(), problems.end());
  std::string text = "refused; nothing was published:";
  for (const std::string& problem : problems) text += "\n  " + problem;
  return text;
}

// "files done / total, bytes" on one line: rewritten in place on a terminal,
// otherwise one line at every tenth of the files.
class ProgressLine {
 public:
  ProgressLine(std::FILE* out, size_t total_files, uint64_t total_bytes)
      : out_(out),
        terminal_(out != nullptr && ::isatty(::fileno(out)) == 1),
        total_files_(total_files),
        total_bytes_(total_bytes) {}

  void AddBytes(uint64_t n) {
    bytes_ += n;
    if (terminal_) Show(false);
  }

  void FileDone() {
    ++files_;
    Show(false);
  }

  void Finish() {
    Show(true);
    if (terminal_ && out_ != nullptr) std::fputc('\n', out_);
  }

 private:
  void Show(bool force) {
    if (out_ == nullptr) return;
    std::lock_guard lock(mutex_);
    const size_t files = files_;
    const auto now = std::chrono::steady_clock::now();
    if (terminal_) {
      if (!force && now - last_ < std::chrono::milliseconds(100)) return;
    } else {
      const size_t tenth = total_files_ == 0 ? 10 : files * 10 / total_files_;
      if (!force && tenth == last_tenth_) return;
      if (force && files == last_files_shown_) return;
      last_tenth_ = tenth;
    }
    last_ = now;
    last_files_shown_ = files;
    std::fprintf(out_, "%spublishing: %zu/%zu files, %s of %s%s", terminal_ ? "\r" : "", files,
                 total_files_, MiB(bytes_).c_str(), MiB(total_bytes_).c_str(),
                 terminal_ ? "\x1b[K" : "\n");
    std::fflush(out_);
  }

  std::FILE* out_;
  bool terminal_;
  size_t total_files_;
  uint64_t total_bytes_;
  std::atomic<size_t> files_{0};
  std::atomic<uint64_t> bytes_{0};
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_{};
  size_t last_tenth_ = 0;
  size_t last_files_shown_ = static_cast<size_t>(-1);
};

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

struct Task {
  const ProductFile* file = nullptr;
  size_t number = 0;  // names the task's work folder
  std::string remote_name;
  std::string md5_text;  // the result
  bool archived = false;
};

class Publication {
 public:
  Publication(const Options& options, std::FILE* progress, std::FILE* report)
      : options_(options), progress_out_(progress), report_(report) {}

  // Everything that can be refused is checked before the repository is
  // touched beyond creating its folder; the list is written last.
  void Run() {
    seven_zip_ = FindSevenZip();
    const std::string dll = ReadSevenZipDll();
    const std::optional<SigningKey> key = LoadSigningKey();
    std::vector<std::string> order;
    if (options_.order_file) order = ParseOrderFile(ReadWholeFile(*options_.order_file));
    MakeDirectories(options_.repository);
    const ProductWalk walk = WalkProduct(options_.product, options_.repository);
    const std::vector<std::string> list_order = OrderOfTheList(walk, order);

    const std::string private_folder = options_.repository + "/" + kPrivateFolder;
    served_ = options_.repository + "/" + std::string(contract::kServedFolder);
    MakeDirectories(private_folder);
    const ExclusiveLock lock(private_folder + "/lock");
    list_path_ = served_ + "/" + RemoteNameOf(contract::kListRelativePath);
    const std::optional<uint64_t> published = TimeOfPublication(key.has_value());
    PrepareServedFolder();

    std::vector<Task> tasks = TasksOf(walk);
    ArchiveAll(tasks, private_folder + "/state");

    const bool dll_changed = PlaceSevenZipDll(dll);
    // The renames of the archives reach the disk before the list that names them.
    SyncFolder(served_);
    const WrittenList list = WriteList(ListEntries(tasks, list_order), key, published);
    Report(tasks, dll_changed, list);
  }

 private:
  struct WrittenList {
    size_t size = 0;
    std::string form;  // "unsigned", or "signed, published <time>"
  };

  // The maker's key; refused where it lies inside the product or the
  // repository (the product's files are published, the repository served).
  std::optional<SigningKey> LoadSigningKey() {
    if (!options_.signing_key) return std::nullopt;
    const std::string& key_path = *options_.signing_key;
    for (const auto& [folder, what] :
         {std::pair{&options_.product, "product"}, std::pair{&options_.repository, "repository"}}) {
      if (LiesInside(key_path, *folder)) {
        Fail(RefusalText({"the signing key \"" + PrintableUtf8(key_path) + "\" lies inside the " +
                          what + " folder, where the world could read it"}));
      }
    }
    return SigningKey::Load(key_path);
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
    std::optional<std::string> previous_list;
    if (StampOf(list_path_)) previous_list = ReadWholeFile(list_path_);
    if (previous_list && IsSignedList(*previous_list) && !signing && !options_.unsigned_list) {
      Fail(
          RefusalText({"the repository's current file list is signed, and no --signing-key was "
                       "given; give the maker's key, or --unsigned to publish an unsigned list "
                       "(installers built with VARNELO_LIST_PUBLIC_KEY refuse it)"}));
    }
    if (!signing) return std::nullopt;
    const std::optional<uint64_t> published = NextPublishedTime(
        SecondsSince1970(), previous_list ? PublishedTimeOfList(*previous_list) : std::nullopt);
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

  std::vector<Task> TasksOf(const ProductWalk& walk) {
    std::vector<Task> tasks;
    total_bytes_ = 0;
    for (const ProductFile& file : walk.files) {
      tasks.push_back({&file, tasks.size(), RemoteNameOf(file.relative_path), {}, false});
      total_bytes_ += file.size;
    }
    progress_ = std::make_unique<ProgressLine>(progress_out_, tasks.size(), total_bytes_);
    return tasks;
  }

  // Makes the archives that are not in place as recorded in `state_path`,
  // and records them. Fails, naming every failure, when one could not be
  // made; the list is then untouched.
  void ArchiveAll(std::vector<Task>& tasks, const std::string& state_path) {
    if (StampOf(state_path)) known_ = ParseState(ReadWholeFile(state_path));
    const std::vector<std::string> failures = RunTasks(tasks);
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

  WrittenList WriteList(const std::vector<ListEntryToWrite>& entries,
                        const std::optional<SigningKey>& key, std::optional<uint64_t> published) {
    std::string list;
    WrittenList written{0, "unsigned"};
    if (key) {
      const std::string signed_part = EncodeSignedListPart(entries, *published);
      list = AppendListSignature(signed_part, key->Sign(signed_part));
      written.form = "signed, published " + std::to_string(*published);
    } else {
      list = EncodeFileList(entries);
    }
    WriteFileAtomically(list_path_, list);
    written.size = list.size();
    return written;
  }

  void Report(const std::vector<Task>& tasks, bool dll_changed, const WrittenList& list) {
    size_t archived = 0;
    for (const Task& task : tasks) archived += task.archived ? 1 : 0;
    const std::string list_name = list_path_.substr(served_.size() + 1);
    std::fprintf(report_,
                 "published %zu files (%s) into %s/\n"
                 "  archives made: %zu, kept unchanged: %zu\n"
                 "  7z.dll: %s\n"
                 "  file list: %s (%zu bytes, %s)\n",
                 tasks.size(), MiB(total_bytes_).c_str(), served_.c_str(), archived,
                 tasks.size() - archived, dll_changed ? "copied" : "unchanged", list_name.c_str(),
                 list.size, list.form.c_str());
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

  // Runs the tasks, largest file first, on `jobs` threads. After the first
  // failure no further task starts; the failures are returned.
  std::vector<std::string> RunTasks(std::vector<Task>& tasks) {
    std::vector<Task*> queue;
    for (Task& task : tasks) queue.push_back(&task);
    std::stable_sort(queue.begin(), queue.end(),
                     [](const Task* a, const Task* b) { return a->file->size > b->file->size; });
    unsigned jobs = options_.jobs != 0 ? options_.jobs : std::thread::hardware_concurrency();
    jobs = std::clamp<unsigned>(jobs, 1, static_cast<unsigned>(std::max<size_t>(queue.size(), 1)));

    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::vector<std::string> failures;
    const auto worker = [&] {
      while (!stop) {
        const size_t i = next++;
        if (i >= queue.size()) return;
        try {
          Process(*queue[i]);
          progress_->FileDone();
        } catch (const std::exception& error) {
          std::lock_guard lock(mutex_);
          failures.push_back(PrintableUtf8(queue[i]->file->relative_path) + ": " + error.what());
          stop = true;
        }
      }
    };
    std::vector<std::thread> threads;
    for (unsigned j = 1; j < jobs; ++j) threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads) thread.join();
    return failures;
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
    const std::string archive = served_ + "/" + task.remote_name;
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
  std::string served_;
  std::string list_path_;
  std::string work_;
  uint64_t total_bytes_ = 0;
  PublishState known_;
  PublishState made_;
  std::mutex mutex_;
  std::unique_ptr<ProgressLine> progress_;
};

}  // namespace

void Publish(const Options& options, std::FILE* progress, std::FILE* report) {
  Publication(options, progress, report).Run();
}

}  // namespace varnelo::publish
