// Whole runs of the update worker without the window: an observer records
// every event and the failure's kind. Repositories are made and served on
// loopback by tests/worker/repo_fixture.py (one port per case).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <tuple>
#include <vector>

#include "common/utf8.h"
#include "format/remote_name.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "release_switch/installation_switch.h"
#include "test_paths.h"
#include "tests/win/test_files.h"
#include "update/installed_files.h"
#include "update/kept_trust_store.h"
#include "update/update_worker.h"

namespace varnelo {
namespace {

const std::wstring kFixtureFolder =
    std::wstring(VARNELO_TEST_WINE_BINARY_DIR) + L"\\worker-repos\\";
const std::wstring kLibraryFolder = VARNELO_TEST_7Z_DIR_WINE;

uint16_t CasePort(const std::string& name) {
  std::istringstream ports(test::ReadFileBytes(kFixtureFolder + L"ports.txt"));
  std::string case_name;
  int port = 0;
  while (ports >> case_name >> port) {
    if (case_name == name) return static_cast<uint16_t>(port);
  }
  throw std::runtime_error("no such repository case: " + name);
}

// Request paths the case's server saw, in order; the questions for the
// packs' index only with `with_index` (a repository without packs answers
// them 404, and the entries' own archives are fetched as before).
std::vector<std::string> ServedPaths(const std::string& name, bool with_index = false) {
  const std::wstring log_file = kFixtureFolder + L"cases\\" + AsciiToWide(name) + L".log";
  if (!FileExists(log_file)) return {};  // nothing served yet
  std::istringstream log(test::ReadFileBytes(log_file));
  std::vector<std::string> paths;
  std::string method, path;
  while (log >> method >> path) {
    if (with_index || !path.ends_with(".index")) paths.push_back(path);
  }
  return paths;
}

struct Progress {
  int code;  // 1 run started, 2 entry done, 3 run completed
  int number;
  bool operator==(const Progress&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Progress& p) {
  return os << "{" << p.code << "," << p.number << "}";
}

// Records a run's events as the worker reports them, on its thread; read
// once the worker has been joined.
class RecordingObserver final : public UpdateObserver {
 public:
  void OnRunStarted(int entry_count) override { progress.push_back({1, entry_count - 1}); }
  void OnEntryDone(int index) override { progress.push_back({2, index}); }
  void OnRunCompleted(int entry_count) override { progress.push_back({3, entry_count - 1}); }
  void OnRunFailed(const RunFailure& failure) override { failures.push_back(failure); }
  void OnAnswerRefused(const HostPort&, std::wstring_view, const RunFailure& why) override {
    refusals.push_back(why);
  }
  void OnProxyLookupTimedOut(const HostPort& host) override {
    proxy_events.push_back("timed out " + HostHeaderValue(host));
  }
  void OnProxyRoute(const HostPort& host, const ProxyRoute& route) override {
    proxy_events.push_back(HostHeaderValue(host) + " " + ProxyRouteText(route));
  }

  std::vector<Progress> progress;
  std::vector<RunFailure> failures;
  std::vector<RunFailure> refusals;
  std::vector<std::string> proxy_events;
};

UpdateWorkerSettings CaseSettings(const std::string& repository_case,
                                  const std::wstring& install_folder) {
  UpdateWorkerSettings settings;
  settings.install_folder = install_folder;
  settings.repository = {"127.0.0.1", CasePort(repository_case)};
  settings.library_folder = kLibraryFolder;
  return settings;
}

struct RunResult {
  std::vector<Progress> progress;
  std::vector<RunFailure> failures;
  std::vector<RunFailure> refusals;  // answers of hosts passed over
};

// "" for a run that completed; otherwise the failure's kind, its path, and
// what the list's reader or the transfer said, e.g.
// "fetch missing.txt status HTTP/1.1 404 Not Found".
std::string Outcome(const RunResult& run) {
  if (run.failures.empty()) return "";
  const RunFailure& f = run.failures.front();
  std::string text = to_string(f.error);
  const auto word = [&text](std::string_view w) { text.append(" ").append(w); };
  if (!f.path.empty()) word(WideToUtf8(f.path));
  if (f.list_problem == FileListProblem::kMessagePack) {
    word(to_string(f.list_msgpack_error));
  } else if (f.list_problem != FileListProblem::kNone) {
    word(to_string(f.list_problem));
  }
  if (f.transfer.error != TransferError::kNone) {
    word(to_string(f.transfer.error));
    if (!f.transfer.status_line.empty()) word(Utf16ToUtf8(f.transfer.status_line));
  }
  if (run.failures.size() > 1) text += " (and more)";
  return text;
}

RunResult RunWorker(const std::string& repository_case, const std::wstring& install_folder,
                    const std::function<void(UpdateWorkerSettings&)>& adjust = nullptr) {
  RecordingObserver observer;
  UpdateWorkerSettings settings = CaseSettings(repository_case, install_folder);
  if (adjust) adjust(settings);
  {
    UpdateWorker worker(std::move(settings), observer);
    worker.Start();
    worker.Join();
  }
  return {observer.progress, observer.failures, observer.refusals};
}

void OneConnection(UpdateWorkerSettings& settings) { settings.fetch_ahead.connections = 1; }

std::vector<Progress> SuccessfulRun(int entries) {
  std::vector<Progress> p{{1, entries - 1}};
  for (int i = 0; i < entries; ++i) p.push_back({2, i});
  p.push_back({3, entries - 1});
  return p;
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The product as the fixture writes it (version 1).
std::map<std::wstring, std::string> ProductV1() {
  return {
      {L"Zolmar.exe", Repeat("MZ program v1", 100)},
      {L"zolmar64.dll", "component 64 v1"},
      {L"zolmar32.dll", "component 32 v1"},
      {L"图片\\标志.png", "\x89PNG picture"},
      {L"data\\深\\层\\readme.txt", "nested text v1\r\n"},
      {L"empty.dat", ""},
  };
}

void ExpectInstalled(const std::wstring& install,
                     const std::map<std::wstring, std::string>& files) {
  for (const auto& [path, content] : files) {
    SCOPED_TRACE(WideToUtf8(path));
    ASSERT_TRUE(FileExists(install + path));
    EXPECT_EQ(test::ReadFileBytes(install + path), content);
  }
}

// The run's temporary files ("~Zd*.tmp") anywhere below `folder`.
std::vector<std::wstring> TemporaryFilesBelow(const std::wstring& folder) {
  std::vector<std::wstring> found;
  for (const std::wstring& path : test::FilePathsBelow(folder)) {
    const std::wstring name = FileNameOfPath(path);
    if (name.rfind(L"~Zd", 0) == 0 && name.size() > 7 && name.ends_with(L".tmp")) {
      found.push_back(path);
    }
  }
  return found;
}

TEST(Worker, InstallsEveryFileAndKeepsTheList) {
  test::TempFolder install;
  const RunResult run = RunWorker("v1", install.path());
  EXPECT_EQ(Outcome(run), "");
  EXPECT_EQ(run.progress, SuccessfulRun(6));
  ExpectInstalled(install.path(), ProductV1());
  EXPECT_TRUE(FileExists(install / L"log\\files.msgpack"));
  EXPECT_FALSE(FileExists(install / L"log\\files.msgpack.tmp"));
  // Only the kept list and the record of the installed files stay in the
  // working folder.
  EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");
}

TEST(Worker, UpdateFetchesOnlyWhatChangedAndRepairsWhatIsMissing) {
  test::TempFolder install;
  ASSERT_EQ(RunWorker("v1", install.path()).progress, SuccessfulRun(6));
  ASSERT_TRUE(::DeleteFileW((install / L"zolmar32.dll").c_str()));

  const RunResult run = RunWorker("v2", install.path());
  EXPECT_EQ(Outcome(run), "");
  EXPECT_EQ(run.progress, SuccessfulRun(6));
  EXPECT_EQ(test::ReadFileBytes(install / L"data\\深\\层\\readme.txt"),
            "nested text v2, changed\r\n");
  EXPECT_EQ(test::ReadFileBytes(install / L"zolmar32.dll"), "component 32 v1");
  // The list, then the two archives (over two connections: in either order).
  std::vector<std::string> expected = {
      "/upload/ZOLMAR/" + EncodeRemoteName(u"log\\files.msgpack"),
      "/upload/ZOLMAR/" + EncodeRemoteName(u"zolmar32.dll"),
      "/upload/ZOLMAR/" + EncodeRemoteName(u"data\\深\\层\\readme.txt"),
  };
  std::vector<std::string> seen = ServedPaths("v2");
  // The log holds the requests of every test that used this case; the last
  // run's are at its end.
  ASSERT_GE(seen.size(), expected.size());
  seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(expected.size()));
  std::sort(seen.begin() + 1, seen.end());
  std::sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(seen, expected);
}

void SetLastWrite(const std::wstring& path, FILETIME time) {
  UniqueFile file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
  ASSERT_TRUE(file);
  ASSERT_TRUE(::SetFileTime(file.get(), nullptr, nullptr, &time));
}

FILETIME Later(FILETIME time, int64_t seconds) {
  ULARGE_INTEGER ticks{{time.dwLowDateTime, time.dwHighDateTime}};
  ticks.QuadPart += static_cast<uint64_t>(seconds * 10'000'000);
  return {ticks.LowPart, ticks.HighPart};
}

// Writes `bytes` over the start of the existing file: the same file, with its
// ID, and, for as many bytes as it had, the same size.
void OverwriteInPlace(const std::wstring& path, std::string_view bytes) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr));
}

// A completed run records each installed file's size, time and ID with its
// digest; the next run trusts that instead of reading a file only when all
// three are unchanged and the file was written at least 2 s before the
// record. Each case starts from an installation whose files were written an
// hour before its record, then changes zolmar64.dll's content at the same
// size: where the record may be trusted, the run does not read the file and
// so keeps the changed content (which shows that it was not read); otherwise
// it reads it, finds it damaged, and fetches it again.
TEST(Worker, AnUpdateReadsOnlyTheFilesThatMayHaveChanged) {
  const std::string changed = "component 64 XX";
  ASSERT_EQ(changed.size(), ProductV1().at(L"zolmar64.dll").size());
  struct Case {
    const char* what;
    std::function<void(const std::wstring& dll, const std::wstring& record, FILETIME recorded)>
        change;
    bool trusted;
  };
  const Case cases[] = {
      {"size, time and ID as recorded",
       [](const std::wstring& dll, const std::wstring&, FILETIME recorded) {
         SetLastWrite(dll, recorded);
       },
       true},
      {"same size, a new time",
       [](const std::wstring& dll, const std::wstring&, FILETIME recorded) {
         SetLastWrite(dll, Later(recorded, 10));
       },
       false},
      {"same size and time, another file",
       [&changed](const std::wstring& dll, const std::wstring&, FILETIME recorded) {
         test::WriteFileBytes(dll + L".new", changed);
         ASSERT_TRUE(::MoveFileExW((dll + L".new").c_str(), dll.c_str(), MOVEFILE_REPLACE_EXISTING));
         SetLastWrite(dll, recorded);
       },
       false},
      {"written within 2 s of the record",
       [](const std::wstring& dll, const std::wstring& record, FILETIME recorded) {
         SetLastWrite(dll, recorded);
         SetLastWrite(record, Later(recorded, 1));
       },
       false},
      {"a damaged record",
       [](const std::wstring& dll, const std::wstring& record, FILETIME recorded) {
         SetLastWrite(dll, recorded);
         test::WriteFileBytes(record, "\x93\x01garbage\n\xff");
       },
       false},
      {"no record",
       [](const std::wstring& dll, const std::wstring& record, FILETIME recorded) {
         SetLastWrite(dll, recorded);
         ASSERT_TRUE(::DeleteFileW(record.c_str()));
       },
       false},
  };
  const std::string base = "/upload/ZOLMAR/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder install;
    ASSERT_EQ(Outcome(RunWorker("v1", install.path())), "");
    FILETIME hour_ago;
    ::GetSystemTimeAsFileTime(&hour_ago);
    hour_ago = Later(hour_ago, -3600);
    for (const auto& [path, content] : ProductV1()) SetLastWrite(install.path() + path, hour_ago);
    // Every time differs from the record: all are read, and recorded anew.
    ASSERT_EQ(Outcome(RunWorker("v1", install.path())), "");
    ASSERT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");

    const std::wstring dll = install / L"zolmar64.dll";
    const std::wstring record = install / L"log\\files.state";
    OverwriteInPlace(dll, changed);
    c.change(dll, record, hour_ago);
    const size_t served_before = ServedPaths("v1").size();
    const RunResult run = RunWorker("v1", install.path());
    EXPECT_EQ(Outcome(run), "");
    EXPECT_EQ(run.progress, SuccessfulRun(6));
    const std::vector<std::string> all = ServedPaths("v1");
    const std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(served_before),
                                        all.end());
    std::vector<std::string> expected{base + EncodeRemoteName(u"log\\files.msgpack")};
    if (!c.trusted) expected.push_back(base + EncodeRemoteName(u"zolmar64.dll"));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(test::ReadFileBytes(dll), c.trusted ? changed : "component 64 v1");
    // The other files were trusted or read, never fetched, and stay.
    ExpectInstalled(install.path(), [] {
      auto others = ProductV1();
      others.erase(L"zolmar64.dll");
      return others;
    }());
    EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");
  }
}

// The stamp recorded for a file the run placed is the one the next run
// finds: once the record is old enough, the next run trusts it and reads
// nothing. Shown with a file changed in place afterwards at the same size
// and its time put back: the next run keeps it, so it did not read it.
TEST(Worker, AFilePlacedByARunIsTrustedByTheNext) {
  test::TempFolder install;
  ASSERT_EQ(Outcome(RunWorker("v1", install.path())), "");
  const std::wstring dll = install / L"zolmar64.dll";
  const std::wstring record = install / L"log\\files.state";
  const std::optional<FileStamp> placed = StampOfPath(dll);
  ASSERT_TRUE(placed.has_value());
  FILETIME placed_time{static_cast<DWORD>(placed->last_write),
                       static_cast<DWORD>(placed->last_write >> 32)};
  // The record as if written a minute after the files: past the 2 s rule.
  SetLastWrite(record, Later(placed_time, 60));
  const std::string changed = "component 64 XX";
  ASSERT_EQ(changed.size(), ProductV1().at(L"zolmar64.dll").size());
  OverwriteInPlace(dll, changed);
  SetLastWrite(dll, placed_time);
  ASSERT_EQ(StampOfPath(dll), placed);

  const size_t served_before = ServedPaths("v1").size();
  EXPECT_EQ(Outcome(RunWorker("v1", install.path())), "");
  const std::vector<std::string> all = ServedPaths("v1");
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(served_before),
                                     all.end()),
            std::vector<std::string>{"/upload/ZOLMAR/" + EncodeRemoteName(u"log\\files.msgpack")});
  EXPECT_EQ(test::ReadFileBytes(dll), changed);
}

TEST(Worker, EmptyListCompletesWithMinusOne) {
  test::TempFolder install;
  const RunResult run = RunWorker("empty", install.path());
  EXPECT_EQ(run.progress, (std::vector<Progress>{{1, -1}, {3, -1}}));
  EXPECT_TRUE(FileExists(install / L"log\\files.msgpack"));
}

TEST(Worker, ListWithoutAFilesMapIsAListError) {
  test::TempFolder install;
  const RunResult run = RunWorker("nofiles", install.path());
  EXPECT_TRUE(run.progress.empty());
  EXPECT_EQ(Outcome(run), "list-unreadable no-files");
  EXPECT_EQ(test::ListFolder(install / L"log"), L"");
}

TEST(Worker, StaleTemporaryListHeldOpenStopsTheRun) {
  test::TempFolder install;
  ASSERT_EQ(CreateFolderTree(install / L"log"), 0u);
  const std::wstring stale = install / L"log\\files.msgpack.tmp";
  test::WriteFileBytes(stale, "old");
  UniqueFile holder(::CreateFileW(stale.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  const size_t served_before = ServedPaths("v1").size();
  const RunResult run = RunWorker("v1", install.path());
  EXPECT_EQ(Outcome(run), "delete-temp-list " + WideToUtf8(stale));
  EXPECT_TRUE(run.progress.empty());
  EXPECT_EQ(ServedPaths("v1").size(), served_before);  // nothing fetched
}

TEST(Worker, FailuresSayWhatWentWrong) {
  struct Case {
    const char* repository;
    std::string outcome;
    std::vector<Progress> progress;
  };
  const Case cases[] = {
      {"nolist", "fetch log\\files.msgpack status HTTP/1.1 404 Not Found", {}},
      {"archive404", "fetch missing.txt status HTTP/1.1 404 Not Found", {{1, 1}, {2, 0}}},
      {"uppercase", "digest-mismatch Zolmar.exe", {{1, 0}}},
      {"notarchive", "unpack page.dll", {{1, 0}}},
      {"emptygarbage", "unpack keep.txt", {{1, 0}}},
      {"filesint", "list-unreadable files-not-map", {}},
      {"intvalue", "list-unreadable 图\\b.txt value-not-text", {}},
      {"binvalue", "list-unreadable 图\\b.txt value-not-text", {}},
      // Framed as signed, but not in the signed shape: no keyed build would
      // take it, and neither does this one.
      {"signedneg", "list-signature", {}},
      {"garbled", "list-unreadable reserved-type", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository);
    test::TempFolder install;
    // One archive at a time, so that what was placed before the failure is
    // fixed (tests/win/flaky_link_test.cpp has the orderings of several).
    const RunResult run = RunWorker(c.repository, install.path(), OneConnection);
    EXPECT_EQ(Outcome(run), c.outcome);
    EXPECT_EQ(run.progress, c.progress);
    // Nothing of the failed run stays in the working folder.
    EXPECT_EQ(test::ListFolder(install / L"log"), L"");
  }
}

// Each file is unpacked beside its target under a temporary name and
// renamed into place, from an archive in memory or one too large for it
// (fetched into its file). Whether the run completes or fails (on a digest,
// with later entries unpacked beside theirs; on an archive), no temporary
// file stays in the install folder and the working folder keeps only the
// list and the record, or nothing.
TEST(Worker, NoTemporaryFileOutlivesARun) {
  const struct {
    const char* repository;
    std::string outcome;
  } cases[] = {
      {"v1", ""},
      {"spilled", ""},
      {"deepbad", "digest-mismatch a\\b\\bad.txt"},
      {"uppercase", "digest-mismatch Zolmar.exe"},
      {"notarchive", "unpack page.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repository);
    test::TempFolder install;
    const RunResult run = RunWorker(c.repository, install.path());
    EXPECT_EQ(Outcome(run), c.outcome);
    EXPECT_EQ(TemporaryFilesBelow(install.path()), std::vector<std::wstring>{});
    EXPECT_EQ(test::ListFolder(install / L"log"),
              c.outcome.empty() ? L"files.msgpack|files.state" : L"");
  }
}

// An archive that is no archive fails as such, whatever the list says its
// file's digest is (the digest of no bytes once let it pass as an empty
// file); the installed file stays.
TEST(Worker, AnArchiveThatDoesNotUnpackKeepsTheInstalledFile) {
  test::TempFolder install;
  test::WriteFileBytes(install / L"keep.txt", "the user's text");
  const RunResult run = RunWorker("emptygarbage", install.path());
  EXPECT_EQ(Outcome(run), "unpack keep.txt");
  EXPECT_EQ(test::ReadFileBytes(install / L"keep.txt"), "the user's text");
}

// Lists whose entries cannot all be placed faithfully are refused with the
// first such path before any archive is fetched: nothing is placed.
TEST(Worker, UnplaceableListsAreRefusedBeforeAnyFetch) {
  struct Case {
    const char* repository;
    std::string outcome;
  };
  const Case cases[] = {
      {"badpath", "unsafe-path ..\\evil.dll"},
      {"emptykey", "unsafe-path"},
      {"nilkey", "unsafe-path"},
      {"intkey", "unsafe-path 7"},
      {"casepair", "unsafe-path readme.txt"},
      {"libname", "unsafe-path 7z.dll"},
      {"device", "unsafe-path aux.txt"},
      {"workfile", "unsafe-path log\\files.msgpack"},
      {"trailingdot", "unsafe-path name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository);
    test::TempFolder install;
    const size_t served_before = ServedPaths(c.repository).size();
    const RunResult run = RunWorker(c.repository, install.path());
    EXPECT_EQ(Outcome(run), c.outcome);
    EXPECT_TRUE(run.progress.empty());
    EXPECT_EQ(ServedPaths(c.repository).size(), served_before + 1);  // the list only
    EXPECT_EQ(test::ListFolder(install.path()), L"7z.dll|log");
    EXPECT_EQ(test::ListFolder(install / L"log"), L"");
  }
}

TEST(Worker, AProductMayShipItsOwnInstaller) {
  test::TempFolder install;
  const RunResult run = RunWorker("ownsetup", install.path());
  EXPECT_EQ(Outcome(run), "");
  EXPECT_EQ(test::ReadFileBytes(install / L"VarneloSetup.exe"), "MZ setup");
}

TEST(Worker, RefusedPathWritesNothingOutsideTheInstallFolder) {
  test::TempFolder parent;
  const std::wstring install = parent / L"app\\";
  ASSERT_EQ(CreateFolderTree(install), 0u);
  RunWorker("badpath", install);
  EXPECT_FALSE(FileExists(parent / L"evil.dll"));
  EXPECT_EQ(test::ListFolder(parent.path()), L"app");
}

TEST(Worker, EntriesWithTheSameFileNameBothLand) {
  test::TempFolder install;
  const RunResult run = RunWorker("samename", install.path());
  EXPECT_EQ(run.progress, SuccessfulRun(2));
  EXPECT_EQ(test::ReadFileBytes(install / L"a\\x.dll"), "x in a");
  EXPECT_EQ(test::ReadFileBytes(install / L"b\\x.dll"), "x in b");
}

// Paths of 57 UTF-8 bytes and more once made remote names with line breaks;
// now their names are one line and they install like any other.
TEST(Worker, LongPathsInstall) {
  test::TempFolder install;
  const RunResult run = RunWorker("longname", install.path());
  EXPECT_EQ(Outcome(run), "");
  EXPECT_EQ(run.progress, SuccessfulRun(3));
}

// A target just under the path length Windows takes whose folder has no
// room for the temporary name beside it is unpacked in the working folder
// (the same volume) and renamed from there. (Wine takes longer paths too:
// there this shows only that such a target installs and leaves nothing.)
TEST(Worker, ATargetWithoutRoomForATemporaryNameBesideItInstalls) {
  test::TempFolder base;
  constexpr size_t kInstallLength = 258 - 181;
  ASSERT_LT(base.path().size() + 1, kInstallLength) << WideToUtf8(base.path());
  const std::wstring install =
      base.path() + std::wstring(kInstallLength - base.path().size() - 1, L'i') + L"\\";
  ASSERT_EQ(install.size(), kInstallLength);
  ASSERT_EQ(CreateFolderTree(install), 0u);
  const RunResult run = RunWorker("nearmax", install);
  EXPECT_EQ(Outcome(run), "");
  const std::wstring target = install + std::wstring(100, L'p') + L"\\" + std::wstring(78, L'q') +
                              L"\\a";
  EXPECT_EQ(target.size(), 258u);
  EXPECT_EQ(test::ReadFileBytes(target), "a at the end of a long path");
  EXPECT_EQ(TemporaryFilesBelow(install), std::vector<std::wstring>{});
  EXPECT_EQ(test::ListFolder(install + L"log"), L"files.msgpack|files.state");
}

TEST(Worker, OnlyTheListedItemOfAnArchiveIsUnpacked) {
  test::TempFolder install;
  const RunResult run = RunWorker("manyitems", install.path());
  EXPECT_EQ(Outcome(run), "");
  EXPECT_EQ(run.progress, SuccessfulRun(1));
  EXPECT_EQ(test::ListFolder(install.path()), L"7z.dll|log|wanted.txt");
  EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");
}

// Over one connection the next archives come while entries unpack; when an
// entry fails, the archives fetched ahead are deleted and nothing more is
// fetched: at most the ones unpacking beside it and one waiting.
TEST(Worker, AFailureStopsTheFetchAheadAndDropsItsArchive) {
  test::TempFolder install;
  const size_t served_before = ServedPaths("badfirst").size();
  const RunResult run = RunWorker("badfirst", install.path(), OneConnection);
  EXPECT_EQ(Outcome(run), "digest-mismatch a.txt");
  EXPECT_EQ(run.progress, (std::vector<Progress>{{1, 5}}));
  const std::vector<std::string> all = ServedPaths("badfirst");
  const std::vector<std::string> seen(all.begin() + static_cast<std::ptrdiff_t>(served_before),
                                      all.end());
  const std::string base = "/upload/ZOLMAR/";
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen[0], base + EncodeRemoteName(u"log\\files.msgpack"));
  EXPECT_EQ(seen[1], base + EncodeRemoteName(u"a.txt"));
  // The list, then in list order at most a.txt and the kParallelUnpacks
  // archives after it.
  EXPECT_LE(seen.size(), 2 + kParallelUnpacks);
  const char16_t* const names[] = {u"b.txt", u"c.txt", u"d.txt"};
  for (size_t i = 2; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], base + EncodeRemoteName(names[i - 2]));
  }
  EXPECT_EQ(test::ListFolder(install / L"log"), L"");
  EXPECT_EQ(test::ListFolder(install.path()), L"7z.dll|log");
}

// A run starts by clearing what an earlier run left in the working folder.
TEST(Worker, LeftoversOfAnEarlierRunAreCleared) {
  test::TempFolder install;
  ASSERT_EQ(CreateFolderTree(install / L"log\\unpack"), 0u);
  test::WriteFileBytes(install / L"log\\archive.7z", "cut short");
  test::WriteFileBytes(install / L"log\\unpack\\Zolmar.exe", "half");
  test::WriteFileBytes(install / L"log\\stray.bin", "stray");
  const RunResult run = RunWorker("v1", install.path());
  EXPECT_EQ(run.progress, SuccessfulRun(6));
  EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");
}

TEST(Worker, AWorkingFolderThatIsAFileIsReported) {
  test::TempFolder install;
  test::WriteFileBytes(install / L"log", "not a folder");
  const RunResult run = RunWorker("v1", install.path());
  EXPECT_EQ(Outcome(run), "work-folder " + WideToUtf8(install.path()) + "log\\");
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].system_error, 0u);
  EXPECT_TRUE(run.progress.empty());
}

// A keyed build takes only lists its maker signed, never one older than the
// last it installed; a refused list fetches, unpacks and places nothing and
// leaves the kept list as it was. (Each list comes with a fresh timestamp
// naming it; the timestamp's own cases are below.)
TEST(Worker, KeyedBuildInstallsAndUpdatesFromSignedLists) {
  test::TempFolder install;
  const auto keyed = [](UpdateWorkerSettings& s) {
    s.list_keys.daily = test::ReadFileBytes(kFixtureFolder + L"list_key.der");
  };
  RunResult run = RunWorker("signed1", install.path(), keyed);
  EXPECT_EQ(Outcome(run), "");
  EXPECT_EQ(run.progress, SuccessfulRun(6));
  run = RunWorker("signed2", install.path(), keyed);
  EXPECT_EQ(Outcome(run), "");
  EXPECT_EQ(test::ReadFileBytes(install / L"data\\深\\层\\readme.txt"),
            "nested text v2, changed\r\n");
  // The same list again is taken.
  EXPECT_EQ(Outcome(RunWorker("signed2", install.path(), keyed)), "");
}

TEST(Worker, KeyedBuildRefusesUnsignedForgedAndOlderLists) {
  const auto keyed = [](UpdateWorkerSettings& s) {
    s.list_keys.daily = test::ReadFileBytes(kFixtureFolder + L"list_key.der");
  };
  struct Case {
    const char* repository;
    std::string outcome;
  };
  const Case cases[] = {
      {"unsignedts", "list-signature"},  // unsigned
      {"otherkey", "list-signature"},  // signed by another key
      {"tampered", "list-signature"},  // one MD5 text changed after signing
      {"appended", "list-signature"},  // a byte after the signature
      {"cutshort", "list-signature"},  // the signature cut short
      {"oldlist", "list-rollback"},    // older than the installed one
      // Signed by the maker's key, but not in the signed shape.
      {"signedneg", "list-signature"},    // a negative time
      {"signedtext", "list-signature"},   // a time as text
      {"signedorder", "list-signature"},  // "published" before "files"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository);
    test::TempFolder install;
    // What a signed release left: its kept list and one file.
    ASSERT_EQ(Outcome(RunWorker("signed2", install.path(), keyed)), "");
    const std::string kept = test::ReadFileBytes(install / L"log\\files.msgpack");
    ASSERT_TRUE(::DeleteFileW((install / L"zolmar32.dll").c_str()));
    const size_t served_before = ServedPaths(c.repository).size();
    const RunResult run = RunWorker(c.repository, install.path(), keyed);
    EXPECT_EQ(Outcome(run), c.outcome);
    EXPECT_TRUE(run.progress.empty());
    // The timestamp and the list only.
    EXPECT_EQ(ServedPaths(c.repository).size(), served_before + 2);
    EXPECT_FALSE(FileExists(install / L"zolmar32.dll"));
    EXPECT_EQ(test::ReadFileBytes(install / L"log\\files.msgpack"), kept);
    EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state|files.trust");
  }
}

TEST(Worker, TargetInUseWithoutDeleteSharingCannotBeReplaced) {
  test::TempFolder install;
  ASSERT_EQ(RunWorker("v1", install.path()).progress, SuccessfulRun(6));
  test::WriteFileBytes(install / L"zolmar64.dll", "damaged");
  UniqueFile holder(::CreateFileW((install / L"zolmar64.dll").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  ASSERT_TRUE(holder);
  const RunResult run = RunWorker("v1", install.path());
  EXPECT_EQ(Outcome(run), "move zolmar64.dll");
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].system_error, 0u);
  // The file that could not be placed is not left beside it.
  EXPECT_EQ(TemporaryFilesBelow(install.path()), std::vector<std::wstring>{});
}

// Deleting a file that another process holds with delete sharing succeeds,
// but whether its name is free at once depends on the system: Windows 10 and
// later free it (the retried move then succeeds), older Windows and Wine keep
// it until the handle closes (the retry fails with "失败:").
TEST(Worker, TargetInUseWithDeleteSharingIsDeletedAndTheMoveRetried) {
  test::TempFolder install;
  ASSERT_EQ(RunWorker("v1", install.path()).progress, SuccessfulRun(6));
  test::WriteFileBytes(install / L"zolmar64.dll", "damaged");
  UniqueFile holder(::CreateFileW((install / L"zolmar64.dll").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  const RunResult run = RunWorker("v1", install.path());
  if (run.failures.empty()) {
    EXPECT_EQ(run.progress, SuccessfulRun(6));
    EXPECT_EQ(test::ReadFileBytes(install / L"zolmar64.dll"), "component 64 v1");
  } else {
    EXPECT_EQ(Outcome(run), "move-retry zolmar64.dll");
    EXPECT_EQ(run.progress, (std::vector<Progress>{{1, 5}, {2, 0}}));
    // Nothing of the failed run stays in the working folder.
    EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");
  }
  holder.reset();
  // Once the handle is gone, a run puts the file in place.
  const RunResult again = RunWorker("v1", install.path());
  EXPECT_EQ(Outcome(again), "");
  EXPECT_EQ(test::ReadFileBytes(install / L"zolmar64.dll"), "component 64 v1");
}

TEST(Worker, FailedRunLeavesTheKeptListUntouched) {
  test::TempFolder install;
  ASSERT_EQ(RunWorker("v1", install.path()).progress, SuccessfulRun(6));
  const std::string kept = test::ReadFileBytes(install / L"log\\files.msgpack");
  RunWorker("archive404", install.path());
  EXPECT_EQ(test::ReadFileBytes(install / L"log\\files.msgpack"), kept);
}

TEST(Worker, AStopRequestedBeforeTheStartSkipsTheRun) {
  test::TempFolder install;
  RecordingObserver observer;
  {
    UpdateWorker worker(CaseSettings("v1", install.path()), observer);
    worker.RequestStop();
    worker.Start();
    worker.Join();
  }
  EXPECT_TRUE(observer.progress.empty());
  EXPECT_TRUE(observer.failures.empty());
  EXPECT_FALSE(DirectoryExists(install / L"log"));
}

// The window closing while an archive trickles in (it would take a minute):
// the transfer is cut, what the run fetched is deleted, and the run ends as
// cancelled instead of completing.
TEST(Worker, AStopCutsTheTransferAndLeavesNothing) {
  test::TempFolder install;
  RecordingObserver observer;
  const std::string archive = "/upload/ZOLMAR/" + EncodeRemoteName(u"slow.bin");
  const auto archive_requests = [&archive] {
    const std::vector<std::string> paths = ServedPaths("slow");
    return std::count(paths.begin(), paths.end(), archive);
  };
  const auto before = archive_requests();
  {
    UpdateWorker worker(CaseSettings("slow", install.path()), observer);
    worker.Start();
    // Wait until the archive is on its way (in memory or in a file).
    for (int i = 0; i < 300 && archive_requests() == before; ++i) ::Sleep(50);
    ASSERT_GT(archive_requests(), before);
    ::Sleep(300);
    worker.RequestStop();
  }  // joins
  ASSERT_EQ(observer.failures.size(), 1u);
  EXPECT_EQ(observer.failures[0].error, RunError::kCancelled);
  EXPECT_EQ(test::ListFolder(install / L"log"), L"");
  EXPECT_FALSE(FileExists(install / L"slow.bin"));
}

// A thread of the fetch side that the system cannot start (a checking
// thread, the first or the last connection): the threads started before it
// are stopped and joined at once, and the first entry taken carries the
// failure with the system's error, instead of the process ending with
// joinable threads in the fetcher's members.
TEST(WorkerThreads, AFetchThreadThatCannotStartIsTheRunsFailure) {
  const std::vector<ListEntry> entries{{L"Zolmar.exe", L"00000000000000000000000000000000"},
                                       {L"empty.dat", L"d41d8cd98f00b204e9800998ecf8427e"}};
  for (const size_t failing : {size_t{0}, size_t{1}, EntryFetcher::kCheckThreads,
                               EntryFetcher::kCheckThreads + kDefaultFetchConnections - 1}) {
    SCOPED_TRACE(failing);
    test::TempFolder install;
    // Nothing listens there: a connection started before the failure is
    // refused and waits to try again, so no entry completes before the stop.
    RepositoryHosts hosts({{"127.0.0.1", 1}});
    const FileStateLookup record;
    std::atomic<size_t> ended{0};
    size_t started = 0;
    const ThreadStarter start = [&](std::function<void()> body) {
      if (started == failing) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      ++started;
      return StartSystemThread([&ended, body = std::move(body)] {
        body();
        ++ended;
      });
    };
    EntryFetcherSettings settings;
    settings.install_folder = install.path();
    settings.work_folder = install / L"log\\";
    std::stop_source run_stop;
    EntryFetcher fetcher(hosts, std::move(settings), entries, run_stop.get_token(), record, nullptr,
                         start);
    EXPECT_EQ(started, failing);
    EXPECT_EQ(ended.load(), failing);
    const FetchedEntry first = fetcher.Next();
    ASSERT_TRUE(first.failure.has_value());
    EXPECT_EQ(first.failure->error, RunError::kThreadStart);
    EXPECT_EQ(first.failure->system_error, static_cast<uint32_t>(ERROR_NOT_ENOUGH_MEMORY));
  }
}

// A host's route as its lookup gives it, told before any fetch: a lookup
// that ran past its bound is said before its route.
TEST(Worker, EachHostsRouteAndALookupPastItsBoundAreTold) {
  test::TempFolder install;
  RecordingObserver observer;
  UpdateWorkerSettings settings = CaseSettings("v1", install.path());
  const std::string repository = HostHeaderValue(settings.repository);
  const HostPort mirror{"mirror.invalid", 8080};
  settings.mirrors = {mirror};
  settings.proxy_route = [mirror](const HostPort& host, std::stop_token) {
    if (host == mirror) return ProxyLookup{{ProxyHopTo({"proxy.invalid", 3128})}, true};
    return ProxyLookup{{DirectHop()}, false};
  };
  {
    UpdateWorker worker(std::move(settings), observer);
    worker.Start();
    worker.Join();
  }
  EXPECT_EQ(observer.failures.size(), 0u);
  EXPECT_EQ(observer.progress, SuccessfulRun(6));
  EXPECT_EQ(observer.proxy_events,
            (std::vector<std::string>{repository + " DIRECT", "timed out mirror.invalid:8080",
                                      "mirror.invalid:8080 proxy.invalid:3128"}));
}

// The window closing while a host's proxy is looked up (automatic detection
// can hold WinHTTP for long, in a call that cannot be cut): the run leaves
// the lookup behind and ends as cancelled at once, having fetched nothing.
// The bound on the wait is generous, not a measure of speed.
TEST(Worker, AStopDuringAProxyLookupEndsTheRunAtOnce) {
  test::TempFolder install;
  RecordingObserver observer;
  const size_t served_before = ServedPaths("v1").size();
  // Shared: the lookup outlives the worker and this test's locals.
  const auto looking = std::make_shared<std::atomic<bool>>(false);
  UpdateWorkerSettings settings = CaseSettings("v1", install.path());
  settings.proxy_route = [looking](const HostPort&, std::stop_token) {
    looking->store(true);
    ::Sleep(60000);  // heeds no stop, as WinHTTP's call does not
    return ProxyLookup{};
  };
  ULONGLONG stop_to_end_ms = 0;
  {
    UpdateWorker worker(std::move(settings), observer);
    worker.Start();
    for (int i = 0; i < 300 && !looking->load(); ++i) ::Sleep(50);
    ASSERT_TRUE(looking->load());
    const ULONGLONG stopped_at = ::GetTickCount64();
    worker.RequestStop();
    worker.Join();
    stop_to_end_ms = ::GetTickCount64() - stopped_at;
  }
  EXPECT_LT(stop_to_end_ms, 5000u);
  ASSERT_EQ(observer.failures.size(), 1u);
  EXPECT_EQ(observer.failures[0].error, RunError::kCancelled);
  EXPECT_TRUE(observer.progress.empty());
  EXPECT_TRUE(observer.proxy_events.empty());
  EXPECT_EQ(ServedPaths("v1").size(), served_before);
  EXPECT_FALSE(FileExists(install / L"Zolmar.exe"));
}

// Release 3 as the packs' cases serve it.
std::map<std::wstring, std::string> ProductV3() {
  std::map<std::wstring, std::string> files = ProductV1();
  files[L"Zolmar.exe"] = Repeat("MZ program v3", 100) + " and a tail";
  files[L"data\\深\\层\\readme.txt"] = "nested text v3, changed again\r\n";
  files[L"新\\文件.txt"] = "new in v3";
  return files;
}

// What a run asked the case's server for, after the first `before` requests,
// each as "timestamp", "list", "index", "pack" or the relative path of an own
// archive.
std::vector<std::string> RequestsSince(const std::string& repository_case, size_t before) {
  const std::vector<std::string> paths = ServedPaths(repository_case, true);
  std::vector<std::string> kinds;
  const std::string base = "/upload/ZOLMAR/";
  for (size_t i = before; i < paths.size(); ++i) {
    const std::string name = paths[i].substr(base.size());
    if (name == EncodeRemoteName(u"log\\files.msgpack")) {
      kinds.push_back("list");
    } else if (name == EncodeRemoteName(u"log\\files.timestamp")) {
      kinds.push_back("timestamp");
    } else if (name.starts_with("packs/") && name.ends_with(".index")) {
      kinds.push_back("index");
    } else if (name.starts_with("packs/") && name.ends_with(".pack")) {
      kinds.push_back("pack");
    } else {
      const std::optional<std::u16string> path = DecodeRemoteName(name);
      kinds.push_back(path ? Utf16ToUtf8(*path) : name);
    }
  }
  return kinds;
}

using Requests = std::vector<std::string>;

// A fresh install from packs: the list, its index and one range request of
// the archive pack, never an archive of its own.
TEST(WorkerPacks, AFreshInstallTakesThreeRequests) {
  test::TempFolder install;
  const size_t before = ServedPaths("packs3", true).size();
  const RunResult run = RunWorker("packs3", install.path());
  EXPECT_EQ(Outcome(run), "");
  EXPECT_EQ(run.progress, SuccessfulRun(7));
  ExpectInstalled(install.path(), ProductV3());
  EXPECT_EQ(RequestsSince("packs3", before), (Requests{"list", "index", "pack"}));
  EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");
}

// From either older release straight to release 3: the two changed files
// from patches of the version each has, the new one from the archive pack,
// one request for each pack.
TEST(WorkerPacks, AnUpdateFromEachOlderReleaseTakesItsPatches) {
  for (const char* older : {"v1", "v2"}) {
    SCOPED_TRACE(older);
    test::TempFolder install;
    ASSERT_EQ(Outcome(RunWorker(older, install.path())), "");
    const size_t before = ServedPaths("packs3", true).size();
    const RunResult run = RunWorker("packs3", install.path());
    EXPECT_EQ(Outcome(run), "");
    EXPECT_EQ(run.progress, SuccessfulRun(7));
    ExpectInstalled(install.path(), ProductV3());
    EXPECT_EQ(RequestsSince("packs3", before), (Requests{"list", "index", "pack", "pack"}));
    EXPECT_TRUE(TemporaryFilesBelow(install.path()).empty());
    EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");
  }
}

// What the packs cannot make comes from the entries' own archives, and the
// run succeeds: an installed file no patch starts from (its archive from the
// pack), a patch that does not make its file, an archive damaged inside the
// pack, a server that answers a range with the whole pack.
TEST(WorkerPacks, WhatThePacksCannotMakeComesFromElsewhere) {
  struct Case {
    const char* repository;
    const char* older;  // installed first; "" for none
    bool change_program;  // Zolmar.exe changed by hand after that
    Requests requests;
  };
  const Case cases[] = {
      {"packs3", "v2", true, {"list", "index", "pack", "pack"}},
      {"packs3badpatch", "v2", false,
       {"list", "index", "pack", "pack", "data\\深\\层\\readme.txt"}},
      {"packs3badrange", "", false, {"list", "index", "pack", "新\\文件.txt"}},
      {"packs3-norange", "", false, {"list", "index", "pack"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository);
    test::TempFolder install;
    if (*c.older != '\0') {
      ASSERT_EQ(Outcome(RunWorker(c.older, install.path())), "");
    }
    if (c.change_program) test::WriteFileBytes(install / L"Zolmar.exe", "MZ changed by hand");
    const size_t before = ServedPaths(c.repository, true).size();
    const RunResult run = RunWorker(c.repository, install.path());
    EXPECT_EQ(Outcome(run), "");
    ExpectInstalled(install.path(), ProductV3());
    // The list and the index come first; the packs' requests and an own
    // archive's may overlap, in any order.
    Requests requests = RequestsSince(c.repository, before);
    Requests expected = c.requests;
    std::sort(requests.begin() + std::min<std::ptrdiff_t>(2, std::ssize(requests)), requests.end());
    std::sort(expected.begin() + 2, expected.end());
    EXPECT_EQ(requests, expected);
    EXPECT_TRUE(TemporaryFilesBelow(install.path()).empty());
    EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");
  }
}

// A keyed build takes the packs only with the maker's signature on their
// index; an index signed by another key ends the run before anything is
// placed. An unkeyed build does not look at the signature.
TEST(WorkerPacks, KeyedBuildTakesOnlyASignedIndex) {
  const auto keyed = [](UpdateWorkerSettings& s) {
    s.list_keys.daily = test::ReadFileBytes(kFixtureFolder + L"list_key.der");
  };
  {
    test::TempFolder install;
    ASSERT_EQ(Outcome(RunWorker("signed1", install.path(), keyed)), "");
    const size_t before = ServedPaths("packs3signed", true).size();
    EXPECT_EQ(Outcome(RunWorker("packs3signed", install.path(), keyed)), "");
    ExpectInstalled(install.path(), ProductV3());
    EXPECT_EQ(RequestsSince("packs3signed", before),
              (Requests{"timestamp", "list", "index", "pack", "pack"}));
  }
  test::TempFolder install;
  ASSERT_EQ(Outcome(RunWorker("signed1", install.path(), keyed)), "");
  const std::string kept = test::ReadFileBytes(install / L"log\\files.msgpack");
  const size_t before = ServedPaths("packs3otherkey", true).size();
  const RunResult run = RunWorker("packs3otherkey", install.path(), keyed);
  EXPECT_EQ(Outcome(run), "pack-index-signature");
  EXPECT_TRUE(run.progress.empty());
  EXPECT_EQ(RequestsSince("packs3otherkey", before), (Requests{"timestamp", "list", "index"}));
  ExpectInstalled(install.path(), ProductV1());
  EXPECT_EQ(test::ReadFileBytes(install / L"log\\files.msgpack"), kept);
  EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state|files.trust");

  EXPECT_EQ(Outcome(RunWorker("packs3otherkey", install.path())), "");
  ExpectInstalled(install.path(), ProductV3());
}

// A patch is applied only to the installed file its check found. Here the
// text is written again after its check, as the run places its first
// entry (before the text's patch is taken up): the same size and ID, a new
// time, and the bytes the patch takes from the old file as they were, so
// that the patch would still make the listed file. It is not applied to
// that file: the entry's own archive makes it.
TEST(WorkerPacks, APatchIsNotAppliedToAFileChangedSinceItsCheck) {
  test::TempFolder install;
  ASSERT_EQ(Outcome(RunWorker("v2", install.path())), "");
  const std::wstring text = install / L"data\\深\\层\\readme.txt";
  ASSERT_EQ(test::ReadFileBytes(text), "nested text v2, changed\r\n");

  class ChangingObserver final : public UpdateObserver {
   public:
    explicit ChangingObserver(std::wstring path) : path_(std::move(path)) {}
    void OnRunStarted(int) override {}
    void OnEntryDone(int index) override {
      if (index != 0 || changed) return;
      // Written as an editor would, then dated a minute on.
      UniqueFile file(::CreateFileW(path_.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
      const std::string_view bytes = "nested text vX, changed\r\n";
      DWORD written = 0;
      FILETIME now;
      ::GetSystemTimeAsFileTime(&now);
      const FILETIME later = Later(now, 60);
      changed = file && ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()),
                                    &written, nullptr) &&
                written == bytes.size() && ::SetFileTime(file.get(), nullptr, nullptr, &later);
    }
    void OnRunCompleted(int) override {}
    void OnRunFailed(const RunFailure& failure) override { failures.push_back(failure); }

    bool changed = false;
    std::vector<RunFailure> failures;

   private:
    const std::wstring path_;
  } observer(text);

  const size_t before = ServedPaths("packs3", true).size();
  {
    UpdateWorker worker(CaseSettings("packs3", install.path()), observer);
    worker.Start();
    worker.Join();
  }
  ASSERT_TRUE(observer.changed);
  EXPECT_TRUE(observer.failures.empty());
  ExpectInstalled(install.path(), ProductV3());
  Requests requests = RequestsSince("packs3", before);
  ASSERT_GE(requests.size(), 2u);
  std::sort(requests.begin() + 2, requests.end());
  EXPECT_EQ(requests, (Requests{"list", "index", "data\\深\\层\\readme.txt", "pack", "pack"}));
  EXPECT_TRUE(TemporaryFilesBelow(install.path()).empty());
  EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");
}

// An index the run refuses ends it before anything is placed, and its
// failure says which check refused it and how (the log's words: the box says
// only that the index is not to be used).
TEST(WorkerPacks, ARefusedIndexSaysWhy) {
  const auto keyed = [](UpdateWorkerSettings& s) {
    s.list_keys.daily = test::ReadFileBytes(kFixtureFolder + L"list_key.der");
  };
  const struct {
    const char* repository;
    bool keyed;
    const char* outcome;
    std::wstring detail;  // its start
  } cases[] = {
      {"packs3cutindex", false, "pack-index-invalid", L"unreadable, truncated"},
      {"packs3anotherlist", false, "pack-index-invalid",
       L"the index of another list, SHA-256 "
       L"b1fcd24b7e48ad0dba1ab094e2585ae4cfd08e8459d2d82839586b1e39a6ee10, not "},
      {"packs3otherdigest", false, "pack-index-invalid",
       L"the archive of zolmar32.dll has MD5 00000000000000000000000000000000, the list "
       L"d3bd2d44de3d03ad562454f36adf9039"},
      {"packs3unsignedindex", true, "pack-index-signature", L"not signed"},
      {"packs3otherkey", true, "pack-index-signature",
       L"the signature is not the list key's over these bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repository);
    test::TempFolder install;
    const RunResult run = RunWorker(c.repository, install.path(),
                                    c.keyed ? std::function<void(UpdateWorkerSettings&)>(keyed)
                                            : nullptr);
    EXPECT_EQ(Outcome(run), c.outcome);
    ASSERT_FALSE(run.failures.empty());
    EXPECT_TRUE(run.failures.front().detail.starts_with(c.detail)) << run.failures.front().detail;
    EXPECT_TRUE(run.progress.empty());
    EXPECT_FALSE(test::PathExists(install / L"Zolmar.exe"));
  }
}

void Keyed(UpdateWorkerSettings& settings) {
  settings.list_keys.daily = test::ReadFileBytes(kFixtureFolder + L"list_key.der");
}

void KeyedWithBackup(UpdateWorkerSettings& settings) {
  Keyed(settings);
  settings.list_keys.backup = test::ReadFileBytes(kFixtureFolder + L"backup_key.der");
}

// A keyed run fetches the list's timestamp first and takes only a list it
// names, while it has not expired and is no older than the last one taken.
// A refusal fetches nothing after the timestamp (the list, for a list that
// is not the one named) and leaves the installation as it was.
TEST(WorkerTimestamp, TakesOnlyTheFreshCurrentList) {
  test::TempFolder install;
  ASSERT_EQ(Outcome(RunWorker("signed2", install.path(), Keyed)), "");
  const std::string kept = test::ReadFileBytes(install / L"log\\files.msgpack");
  // A timestamp refreshed for the same list: taken, and no archive fetched
  // (the packs' index is asked for, and this repository has none).
  size_t before = ServedPaths("refreshed", true).size();
  EXPECT_EQ(Outcome(RunWorker("refreshed", install.path(), Keyed)), "");
  EXPECT_EQ(RequestsSince("refreshed", before), (Requests{"timestamp", "list", "index"}));
  EXPECT_EQ(test::ReadFileBytes(install / L"log\\files.trust"), "timestamp-version 3\n");

  const struct {
    const char* repository;
    std::string outcome;
    Requests requests;
  } refused[] = {
      // Served again after version 3 was taken (a frozen repository).
      {"signed2", "list-rollback", {"timestamp"}},
      {"expired", "list-expired", {"timestamp"}},
      // Asked once more in case the repository was between the two files.
      {"mismatch", "list-timestamp-mismatch", {"timestamp", "list", "timestamp"}},
      {"tsotherkey", "list-timestamp-signature", {"timestamp"}},
      {"tsgarbage", "list-timestamp-invalid", {"timestamp"}},
      {"notimestamp", "fetch log\\files.timestamp status HTTP/1.1 404 Not Found", {"timestamp"}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.repository);
    before = ServedPaths(c.repository, true).size();
    const RunResult run = RunWorker(c.repository, install.path(), Keyed);
    const std::string outcome = Outcome(run);
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome);
    EXPECT_TRUE(run.progress.empty());
    EXPECT_EQ(RequestsSince(c.repository, before), c.requests);
    EXPECT_EQ(test::ReadFileBytes(install / L"log\\files.msgpack"), kept);
    EXPECT_EQ(test::ReadFileBytes(install / L"log\\files.trust"), "timestamp-version 3\n");
    EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state|files.trust");
  }
  // The expired timestamp's refusal says until when it held and what the
  // machine's clock said.
  const RunResult expired = RunWorker("expired", install.path(), Keyed);
  ASSERT_EQ(expired.failures.size(), 1u);
  EXPECT_TRUE(expired.failures[0].path.ends_with(L" UTC"));
  EXPECT_TRUE(expired.failures[0].detail.ends_with(L" UTC"));
  EXPECT_LT(expired.failures[0].path, expired.failures[0].detail);
  // An unkeyed build fetches no timestamp.
  before = ServedPaths("expired", true).size();
  EXPECT_EQ(Outcome(RunWorker("expired", install.path())), "");
  EXPECT_EQ(RequestsSince("expired", before)[0], "list");
}

// A mirror whose timestamp has expired is not used: the run goes on to the
// next host. With no host left, the refusal is the expired timestamp's.
TEST(WorkerTimestamp, AStaleMirrorIsPassedOver) {
  const auto stale_first = [](UpdateWorkerSettings& s) {
    Keyed(s);
    s.mirrors = {{"127.0.0.1", CasePort("freshmirror")}};
  };
  test::TempFolder install;
  size_t stale_before = ServedPaths("stalemirror", true).size();
  const size_t fresh_before = ServedPaths("freshmirror", true).size();
  EXPECT_EQ(Outcome(RunWorker("stalemirror", install.path(), stale_first)), "");
  ExpectInstalled(install.path(), ProductV1());
  EXPECT_EQ(RequestsSince("stalemirror", stale_before), (Requests{"timestamp"}));
  const Requests fresh = RequestsSince("freshmirror", fresh_before);
  ASSERT_GE(fresh.size(), 3u);
  EXPECT_EQ(Requests(fresh.begin(), fresh.begin() + 2), (Requests{"timestamp", "list"}));

  const auto both_stale = [](UpdateWorkerSettings& s) {
    Keyed(s);
    s.mirrors = {{"127.0.0.1", CasePort("stalemirror")}};
  };
  test::TempFolder other;
  stale_before = ServedPaths("stalemirror", true).size();
  EXPECT_EQ(Outcome(RunWorker("expired", other.path(), both_stale)).substr(0, 12),
            "list-expired");
  EXPECT_EQ(RequestsSince("stalemirror", stale_before), (Requests{"timestamp"}));
  EXPECT_FALSE(FileExists(other / L"Zolmar.exe"));
}

// A build with a backup key follows a change of the daily key: the backup
// key signs a release whose timestamp names the new key, the new key signs
// the next, and from then on the old daily key alone is refused.
TEST(WorkerTimestamp, FollowsARotationOfTheDailyKey) {
  test::TempFolder install;
  ASSERT_EQ(Outcome(RunWorker("signed1", install.path(), KeyedWithBackup)), "");
  ASSERT_EQ(Outcome(RunWorker("rot1", install.path(), KeyedWithBackup)), "");
  EXPECT_NE(test::ReadFileBytes(install / L"log\\files.trust").find("rotation 1 "),
            std::string::npos);
  ASSERT_EQ(Outcome(RunWorker("rot2", install.path(), KeyedWithBackup)), "");
  ExpectInstalled(install.path(), ProductV1());
  const std::string kept = test::ReadFileBytes(install / L"log\\files.msgpack");
  // Signed by the old daily key: the timestamp, or the list under a
  // timestamp of the new key.
  EXPECT_EQ(Outcome(RunWorker("rotold", install.path(), KeyedWithBackup)),
            "list-timestamp-signature");
  EXPECT_EQ(Outcome(RunWorker("rotoldlist", install.path(), KeyedWithBackup)), "list-signature");
  EXPECT_EQ(test::ReadFileBytes(install / L"log\\files.msgpack"), kept);

  // An installation that was not run during the change learns of it from
  // the new key's timestamp, which carries the rotation on.
  test::TempFolder late;
  ASSERT_EQ(Outcome(RunWorker("signed1", late.path(), KeyedWithBackup)), "");
  EXPECT_EQ(Outcome(RunWorker("rot2", late.path(), KeyedWithBackup)), "");
  EXPECT_EQ(Outcome(RunWorker("rotold", late.path(), KeyedWithBackup)),
            "list-timestamp-signature");
  // A build without the backup key cannot follow the change.
  test::TempFolder one_key;
  EXPECT_EQ(Outcome(RunWorker("rot1", one_key.path(), Keyed)), "list-timestamp-signature");
}

// Whatever makes a host's timestamp unacceptable (bytes that are no
// timestamp, too many of them, another key's signature, an error page that
// never ends) passes that host over, as a stale one does: with a healthy
// mirror the update goes on, and the refusal is told for the log. With no
// host left, the failure is the last host's.
TEST(WorkerTimestamp, EveryHostIsAskedBeforeTheRunFails) {
  const struct {
    const char* first_host;
    const char* refusal;  // told for the first host; "" for a failed fetch
  } cases[] = {
      {"tsgarbage", "list-timestamp-invalid"},
      {"tsrandom", "list-timestamp-invalid"},
      {"tslarge", "list-timestamp-invalid"},
      {"tsotherkey", "list-timestamp-signature"},
      // A 503 whose body drips: dropped at the pace floor, retried, then
      // the mirror.
      {"tsdrip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_host);
    test::TempFolder install;
    const size_t first_before = ServedPaths(c.first_host, true).size();
    const RunResult run = RunWorker(c.first_host, install.path(), [](UpdateWorkerSettings& s) {
      Keyed(s);
      s.mirrors = {{"127.0.0.1", CasePort("freshmirror")}};
      s.fetch_limits.slow_window_ms = 1500;
      s.fetch_limits.retry.retries = 1;
      s.fetch_limits.retry.scale_per_mille = 1;
    });
    EXPECT_EQ(Outcome(run), "");
    ExpectInstalled(install.path(), ProductV1());
    const Requests first = RequestsSince(c.first_host, first_before);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(std::count(first.begin(), first.end(), "timestamp"), std::ssize(first));
    if (*c.refusal != '\0') {
      ASSERT_EQ(run.refusals.size(), 1u);
      EXPECT_EQ(to_string(run.refusals[0].error), std::string(c.refusal));
    } else {
      EXPECT_TRUE(run.refusals.empty());
    }
  }
  // No host left: the last one's reason.
  for (const auto& [first, mirror, outcome] :
       {std::tuple{"tsgarbage", "tsotherkey", "list-timestamp-signature"},
        std::tuple{"tsotherkey", "tsgarbage", "list-timestamp-invalid"}}) {
    test::TempFolder install;
    const RunResult run = RunWorker(first, install.path(), [mirror](UpdateWorkerSettings& s) {
      Keyed(s);
      s.mirrors = {{"127.0.0.1", CasePort(mirror)}};
    });
    EXPECT_EQ(Outcome(run), outcome) << first;
    EXPECT_EQ(run.refusals.size(), 2u) << first;
    EXPECT_FALSE(FileExists(install / L"Zolmar.exe"));
  }
}

// What an installation keeps of a change of the daily key survives the loss
// of either of its places; a place that is there but cannot be read ends
// every run with its own failure, never as "nothing kept"; and with both
// places gone, the kept list (signed by the new key) still keeps the
// replaced key out, while the maker's timestamps, which carry the rotation,
// are taken and rebuild the record.
TEST(WorkerTimestamp, ALostRecordNeverBringsBackTheReplacedKey) {
  test::TempFolder install;
  for (const char* release : {"signed1", "rot1", "rot2"}) {
    ASSERT_EQ(Outcome(RunWorker(release, install.path(), KeyedWithBackup)), "") << release;
  }
  const KeptTrustLocation location = KeptTrustLocationOf(install.path(), kKeptTrustRegistryKey);
  const std::string record = test::ReadFileBytes(location.file);
  ASSERT_NE(record.find("rotation 1 "), std::string::npos);
  const KeptTrust expected = *ParseKeptTrust(record);
  const std::string kept = test::ReadFileBytes(install / L"log\\files.msgpack");
  const auto write_copy = [&](const std::wstring& text) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, location.registry_key.c_str(),
                                location.registry_value.c_str(), REG_SZ, text.c_str(),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  };
  const std::string damaged_file = "trust-record-damaged " + WideToUtf8(location.file);
  const std::string damaged_copy =
      "trust-record-damaged " + WideToUtf8(KeptTrustPlaceName(location, 1));
  const struct {
    const char* what;
    std::function<void()> damage;
    std::string replaced_key;  // the outcome of a release signed by the old daily key
    std::string new_key;       // of the maker's next release
  } cases[] = {
      {"the file emptied", [&] { test::WriteFileBytes(location.file, ""); }, damaged_file,
       damaged_file},
      {"the file cut short",
       [&] { test::WriteFileBytes(location.file, record.substr(0, record.size() - 9)); },
       damaged_file, damaged_file},
      {"the registry copy overwritten", [&] { write_copy(L"rotation x\n"); }, damaged_copy,
       damaged_copy},
      {"the file deleted", [&] { ::DeleteFileW(location.file.c_str()); },
       "list-timestamp-signature", ""},
      {"the registry copy deleted", [&] { ASSERT_EQ(RemoveKeptTrustCopy(location), 0u); },
       "list-timestamp-signature", ""},
      {"both deleted",
       [&] {
         ::DeleteFileW(location.file.c_str());
         ASSERT_EQ(RemoveKeptTrustCopy(location), 0u);
       },
       "list-timestamp-signature", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    const RunResult refused = RunWorker("rotold", install.path(), KeyedWithBackup);
    EXPECT_EQ(Outcome(refused), c.replaced_key);
    EXPECT_TRUE(refused.progress.empty());
    EXPECT_EQ(test::ReadFileBytes(install / L"log\\files.msgpack"), kept);
    EXPECT_EQ(Outcome(RunWorker("rot2", install.path(), KeyedWithBackup)), c.new_key);
    // Put right for the next case: as the user told by the failure does.
    if (!c.new_key.empty()) {
      ::DeleteFileW(location.file.c_str());
      ASSERT_EQ(RemoveKeptTrustCopy(location), 0u);
      ASSERT_EQ(Outcome(RunWorker("rot2", install.path(), KeyedWithBackup)), "");
    }
    // The maker's release rebuilt both places: the same version and new
    // key (the rotation's signature may be another of the backup key's, as
    // each timestamp carries its own).
    const std::array<KeptTrustPlace, 2> places = ReadKeptTrustPlaces(location);
    for (const KeptTrustPlace& place : places) {
      ASSERT_EQ(place.state, KeptTrustPlace::State::kReadable);
      EXPECT_EQ(place.trust.timestamp_version, expected.timestamp_version);
      ASSERT_TRUE(place.trust.rotation.has_value());
      EXPECT_EQ(place.trust.rotation->number, expected.rotation->number);
      EXPECT_EQ(place.trust.rotation->public_key, expected.rotation->public_key);
    }
  }
}

// A 206 that answers bytes nobody asked for, without end, is a bad answer
// as soon as its head is read: the pack's entries come from their own
// archives and the update completes.
TEST(WorkerPacks, AnEndlessAnswerOfWhatWasNotAskedEndsInTheOwnArchives) {
  test::TempFolder install;
  const size_t before = ServedPaths("packs3-bogus206", true).size();
  const RunResult run = RunWorker("packs3-bogus206", install.path(), [](UpdateWorkerSettings& s) {
    s.fetch_limits.retry.scale_per_mille = 1;
  });
  EXPECT_EQ(Outcome(run), "");
  ExpectInstalled(install.path(), ProductV3());
  const Requests requests = RequestsSince("packs3-bogus206", before);
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(Requests(requests.begin(), requests.begin() + 2), (Requests{"list", "index"}));
  // Every entry's own archive was asked for.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& r) { return r != "pack"; }) - 2,
            std::ssize(ProductV3()));
  EXPECT_TRUE(TemporaryFilesBelow(install.path()).empty());
}


// Updates switch whole: release 1 installed, then release 4 (every file
// changed, zolmar32.dll dropped, two files added).
std::map<std::wstring, std::string> ProductV4() {
  std::map<std::wstring, std::string> files;
  for (const auto& [path, content] : ProductV1()) {
    if (path != L"zolmar32.dll") files[path] = content + " v4";
  }
  files[L"新\\加.txt"] = "added in v4";
  files[L"新\\最后\\末.txt"] = "last in v4";
  return files;
}

class WorkerSwitch : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Outcome(RunWorker("v1", install_.path())), "");
    kept_list_v1_ = test::ReadFileBytes(install_ / L"log\\files.msgpack");
  }
  void ExpectRelease1Whole() {
    EXPECT_EQ(test::InstalledProductFiles(install_.path()), ProductV1());
    EXPECT_EQ(test::ReadFileBytes(install_ / L"log\\files.msgpack"), kept_list_v1_);
  }
  // Neither release whole: a switch cut in its middle.
  bool Mixed() {
    const std::wstring kept = install_ / L"log\\files.msgpack";
    const std::map<std::wstring, std::string> product = test::InstalledProductFiles(install_.path());
    const bool list_v1 = FileExists(kept) && test::ReadFileBytes(kept) == kept_list_v1_;
    const bool list_v4 = FileExists(kept) && !list_v1;
    return !(product == ProductV1() && list_v1) && !(product == ProductV4() && list_v4);
  }
  void ExpectRelease4Whole() {
    EXPECT_EQ(test::InstalledProductFiles(install_.path()), ProductV4());
    EXPECT_NE(test::ReadFileBytes(install_ / L"log\\files.msgpack"), kept_list_v1_);
  }
  test::TempFolder install_;
  std::string kept_list_v1_;
};

TEST_F(WorkerSwitch, AnUpdateSwitchesWholeAndRemovesWhatTheReleaseDropped) {
  const RunResult run = RunWorker("v4", install_.path());
  EXPECT_EQ(Outcome(run), "");
  EXPECT_EQ(run.progress, SuccessfulRun(7));
  ExpectRelease4Whole();
  // Neither the staging, the old files nor the journal stay.
  EXPECT_EQ(test::ListFolder(install_ / L"log"), L"files.msgpack|files.state");
  // The record describes the switched files: the next run reads none.
  EXPECT_EQ(Outcome(RunWorker("v4", install_.path())), "");
  ExpectRelease4Whole();
}

// The last file's archive is missing: every other file was fetched, made and
// checked, and none of them is installed.
TEST_F(WorkerSwitch, AFailureBeforeTheSwitchChangesNothingInstalled) {
  const RunResult run = RunWorker("v4missing", install_.path(), OneConnection);
  EXPECT_EQ(Outcome(run), "fetch 新\\最后\\末.txt status HTTP/1.1 404 Not Found");
  ExpectRelease1Whole();
  EXPECT_EQ(test::ListFolder(install_ / L"log"), L"files.msgpack|files.state");
  EXPECT_EQ(Outcome(RunWorker("v4", install_.path())), "");
  ExpectRelease4Whole();
}

// A file that another program holds without delete sharing cannot be
// renamed: the files switched before it go back, and the old release is
// whole again.
TEST_F(WorkerSwitch, AFileInUseUndoesTheSwitch) {
  UniqueFile holder(::CreateFileW((install_ / L"empty.dat").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
  ASSERT_TRUE(holder);
  const RunResult run = RunWorker("v4", install_.path());
  EXPECT_EQ(Outcome(run), "move empty.dat");
  ASSERT_EQ(run.failures.size(), 1u);
  EXPECT_NE(run.failures[0].system_error, 0u);
  holder.reset();
  ExpectRelease1Whole();
  EXPECT_EQ(test::ListFolder(install_ / L"log"), L"files.msgpack|files.state");
}

// The window closed while the switch runs: it is finished, and the run
// completes.
TEST_F(WorkerSwitch, AStopDuringTheSwitchLetsItFinish) {
  RecordingObserver observer;
  UpdateWorkerSettings settings = CaseSettings("v4", install_.path());
  std::unique_ptr<UpdateWorker> worker;
  settings.switch_after_rename = [&worker] { worker->RequestStop(); };
  worker = std::make_unique<UpdateWorker>(std::move(settings), observer);
  worker->Start();
  worker->Join();
  EXPECT_TRUE(observer.failures.empty()) << to_string(observer.failures.front());
  EXPECT_EQ(observer.progress, SuccessfulRun(7));
  ExpectRelease4Whole();
}

// The process "killed" after each rename of the switch (the hook throws out
// of it, leaving the files as they are): the journal and the staging stay,
// and the next start finishes the switch from them.
TEST_F(WorkerSwitch, ASwitchCutAfterAnyRenameIsFinishedAtTheNextStart) {
  struct Killed {};
  // Release 4's switch: 5 files replaced (2 renames each), 2 added (1), 1
  // removed (1), then the list (2): 15 renames.
  for (int cut_after : {1, 2, 7, 12, 13, 14}) {
    SCOPED_TRACE(cut_after);
    test::RemoveTree(install_.path());
    ASSERT_EQ(CreateFolderTree(install_.path()), 0u);
    SetUp();
    int renames = 0;
    const RunResult cut = RunWorker("v4", install_.path(), [&](UpdateWorkerSettings& s) {
      s.switch_after_rename = [&] {
        if (++renames == cut_after) throw Killed{};
      };
    });
    ASSERT_EQ(cut.failures.size(), 1u);
    EXPECT_TRUE(test::PathExists(install_ / L"log\\switch.journal"));
    EXPECT_TRUE(Mixed());

    const std::optional<CutSwitch> finished = FinishCutSwitch(install_.path());
    ASSERT_TRUE(finished && finished->finished);
    EXPECT_EQ(finished->finished->outcome.end, SwitchEnd::kSwitched);
    ExpectRelease4Whole();
    EXPECT_FALSE(test::PathExists(install_ / L"log\\switch.journal"));
    // The next run finds release 4 installed.
    EXPECT_EQ(Outcome(RunWorker("v4", install_.path())), "");
    ExpectRelease4Whole();
  }
}

// A run that finds a journal finishes its switch before it reads anything.
TEST_F(WorkerSwitch, ARunFinishesACutSwitchFirst) {
  struct Killed {};
  int renames = 0;
  RunWorker("v4", install_.path(), [&](UpdateWorkerSettings& s) {
    s.switch_after_rename = [&] {
      if (++renames == 5) throw Killed{};
    };
  });
  ASSERT_TRUE(test::PathExists(install_ / L"log\\switch.journal"));
  const RunResult run = RunWorker("v4", install_.path());
  EXPECT_EQ(Outcome(run), "");
  ExpectRelease4Whole();
  EXPECT_EQ(test::ListFolder(install_ / L"log"), L"files.msgpack|files.state");
}

}  // namespace
}  // namespace varnelo
