// Whole runs of the update worker without the window: a message-only window
// on the test's thread stands in for it, with the window's own adapter of the
// worker's events, recording every progress message and failure text. Repositories are made and served on loopback
// by tests/worker/repo_fixture.py (one port per case).
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "common/remote_name.h"
#include "platform/file_system.h"
#include "platform/unique_handle.h"
#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/win/test_files.h"
#include "installer/run_messages.h"
#include "installer/window_update_observer.h"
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

// Request paths the case's server saw, in order.
std::vector<std::string> ServedPaths(const std::string& name) {
  const std::wstring log_file = kFixtureFolder + L"cases\\" + AsciiToWide(name) + L".log";
  if (!FileExists(log_file)) return {};  // nothing served yet
  std::istringstream log(test::ReadFileBytes(log_file));
  std::vector<std::string> paths;
  std::string method, path;
  while (log >> method >> path) paths.push_back(path);
  return paths;
}

struct Progress {
  WPARAM code;
  LPARAM number;
  bool operator==(const Progress&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Progress& p) {
  return os << "{" << p.code << "," << static_cast<long long>(p.number) << "}";
}

// Stands in for the window: records progress, runs worker calls.
class FakeWindow {
 public:
  FakeWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &FakeWindow::Proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VarneloWorkerTestWindow";
    ::RegisterClassW(&wc);
    hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              wc.hInstance, this);
  }
  ~FakeWindow() { ::DestroyWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }
  std::vector<Progress> progress;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_NCCREATE) {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
    }
    auto* self = reinterpret_cast<FakeWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_INSTALLPROGRESS && self != nullptr) {
      self->progress.push_back({wParam, lParam});
      return 0;
    }
    if (msg == WM_WORKERCALL) return RunWorkerCall(lParam);
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  }
  HWND hwnd_ = nullptr;
};

// A worker that tells the test when it has freed itself.
class ObservedWorker final : public UpdateWorker {
 public:
  ObservedWorker(UpdateWorkerSettings settings, std::unique_ptr<UpdateObserver> observer,
                 HANDLE done)
      : UpdateWorker(std::move(settings), std::move(observer)), done_(done) {}
  ~ObservedWorker() override { ::SetEvent(done_); }

 private:
  HANDLE done_;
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
  std::vector<std::wstring> reports;
  bool reports_on_window_thread = true;
};

struct RunOptions {
  bool report_failures = true;
  std::function<void(UpdateWorkerSettings&)> adjust;
};

RunResult RunWorker(const std::string& repository_case, const std::wstring& install_folder,
                    RunOptions options = {}) {
  FakeWindow window;
  RunResult result;
  UniqueKernelHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  const DWORD window_thread = ::GetCurrentThreadId();
  std::function<void(const RunFailure&)> on_failure;
  if (options.report_failures) {
    on_failure = [&result, window_thread](const RunFailure& failure) {
      result.reports.push_back(RunFailureText(failure));
      if (::GetCurrentThreadId() != window_thread) result.reports_on_window_thread = false;
    };
  }
  UpdateWorkerSettings settings = CaseSettings(repository_case, install_folder);
  if (options.adjust) options.adjust(settings);
  auto* worker = new ObservedWorker(
      std::move(settings), std::make_unique<WindowUpdateObserver>(window.hwnd(), on_failure),
      done.get());
  worker->Start();
  const DWORD deadline = ::GetTickCount() + 120000;
  for (;;) {
    HANDLE handle = done.get();
    const DWORD wait = ::MsgWaitForMultipleObjects(1, &handle, FALSE, 1000, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    if (wait == WAIT_OBJECT_0) break;
    if (::GetTickCount() > deadline) throw std::runtime_error("the worker did not end");
  }
  result.progress = window.progress;
  return result;
}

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

TEST(Worker, InstallsEveryFileAndKeepsTheList) {
  test::TempFolder install;
  const RunResult run = RunWorker("v1", install.path());
  EXPECT_TRUE(run.reports.empty()) << WideToUtf8(run.reports.front());
  EXPECT_EQ(run.progress, SuccessfulRun(6));
  ExpectInstalled(install.path(), ProductV1());
  EXPECT_TRUE(FileExists(install / L"log\\files.msgpack"));
  EXPECT_FALSE(FileExists(install / L"log\\files.msgpack.tmp"));
  // Only the kept list stays in the working folder.
  EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack");
}

TEST(Worker, UpdateFetchesOnlyWhatChangedAndRepairsWhatIsMissing) {
  test::TempFolder install;
  ASSERT_EQ(RunWorker("v1", install.path()).progress, SuccessfulRun(6));
  ASSERT_TRUE(::DeleteFileW((install / L"zolmar32.dll").c_str()));

  const RunResult run = RunWorker("v2", install.path());
  EXPECT_TRUE(run.reports.empty());
  EXPECT_EQ(run.progress, SuccessfulRun(6));
  EXPECT_EQ(test::ReadFileBytes(install / L"data\\深\\层\\readme.txt"),
            "nested text v2, changed\r\n");
  EXPECT_EQ(test::ReadFileBytes(install / L"zolmar32.dll"), "component 32 v1");
  const std::vector<std::string> expected = {
      "/upload/ZOLMAR/" + EncodeRemoteName(u"log\\files.msgpack"),
      "/upload/ZOLMAR/" + EncodeRemoteName(u"zolmar32.dll"),
      "/upload/ZOLMAR/" + EncodeRemoteName(u"data\\深\\层\\readme.txt"),
  };
  std::vector<std::string> seen = ServedPaths("v2");
  // The log holds the requests of every test that used this case; the last
  // run's are at its end.
  ASSERT_GE(seen.size(), expected.size());
  seen.erase(seen.begin(), seen.end() - static_cast<std::ptrdiff_t>(expected.size()));
  EXPECT_EQ(seen, expected);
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
  EXPECT_EQ(run.reports, std::vector<std::wstring>{L"解析列表文件错误！列表中没有files项"});
  EXPECT_EQ(test::ListFolder(install / L"log"), L"");
}

TEST(Worker, StaleTemporaryListHeldOpenStopsTheRun) {
  test::TempFolder install;
  ASSERT_TRUE(ForceDirectories(install / L"log"));
  const std::wstring stale = install / L"log\\files.msgpack.tmp";
  test::WriteFileBytes(stale, "old");
  UniqueFile holder(::CreateFileW(stale.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  const size_t served_before = ServedPaths("v1").size();
  const RunResult run = RunWorker("v1", install.path());
  EXPECT_EQ(run.reports, std::vector<std::wstring>{L"删除" + stale + L"失败！"});
  EXPECT_TRUE(run.progress.empty());
  EXPECT_EQ(ServedPaths("v1").size(), served_before);  // nothing fetched
}

TEST(Worker, FailureReportsCarryTheirTexts) {
  struct Case {
    const char* repository;
    std::wstring report;
    std::vector<Progress> progress;
  };
  const Case cases[] = {
      {"nolist", L"返回错误：HTTP/1.1 404 Not Found log\\files.msgpack", {}},
      {"archive404", L"返回错误：HTTP/1.1 404 Not Found missing.txt", {{1, 1}, {2, 0}}},
      {"uppercase", L"检查MD5失败:Zolmar.exe", {{1, 0}}},
      {"notarchive", L"检查MD5失败:page.dll", {{1, 0}}},
      {"notarchiveempty", L"检查MD5失败:page.dll", {{1, 0}}},
      {"badpath", L"文件路径不合法，已停止安装:..\\evil.dll", {{1, 1}, {2, 0}}},
      // Lists whose entries cannot be installed.
      {"emptykey", L"文件路径不合法，已停止安装:", {{1, 0}}},
      {"nilkey", L"文件路径不合法，已停止安装:", {{1, 0}}},
      {"intkey", L"文件路径不合法，已停止安装:7", {{1, 0}}},
      {"filesint", L"解析列表文件错误！列表的files项不是映射", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository);
    test::TempFolder install;
    const RunResult run = RunWorker(c.repository, install.path());
    EXPECT_EQ(run.reports, std::vector<std::wstring>{c.report});
    EXPECT_TRUE(run.reports_on_window_thread);
    EXPECT_EQ(run.progress, c.progress);
    // Nothing of the failed run stays in the working folder.
    EXPECT_EQ(test::ListFolder(install / L"log"), L"");
  }
}

TEST(Worker, GarbledListReportsTheReadersMessage) {
  test::TempFolder install;
  const RunResult run = RunWorker("garbled", install.path());
  ASSERT_EQ(run.reports, std::vector<std::wstring>{L"解析列表文件错误！保留的类型"});
  EXPECT_TRUE(run.progress.empty());
}

TEST(Worker, RefusedPathWritesNothingOutsideTheInstallFolder) {
  test::TempFolder parent;
  const std::wstring install = parent / L"app\\";
  ASSERT_TRUE(ForceDirectories(install));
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
  EXPECT_TRUE(run.reports.empty()) << WideToUtf8(run.reports.front());
  EXPECT_EQ(run.progress, SuccessfulRun(3));
}

TEST(Worker, OnlyTheListedItemOfAnArchiveIsUnpacked) {
  test::TempFolder install;
  const RunResult run = RunWorker("manyitems", install.path());
  EXPECT_TRUE(run.reports.empty()) << WideToUtf8(run.reports.front());
  EXPECT_EQ(run.progress, SuccessfulRun(1));
  EXPECT_EQ(test::ListFolder(install.path()), L"log|wanted.txt");
  EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack");
}

// The next archives come while entries unpack; when an entry fails, the
// archives fetched ahead are deleted and nothing more is fetched: at most
// the ones unpacking beside it and one waiting.
TEST(Worker, AFailureStopsTheFetchAheadAndDropsItsArchive) {
  test::TempFolder install;
  const size_t served_before = ServedPaths("badfirst").size();
  const RunResult run = RunWorker("badfirst", install.path());
  EXPECT_EQ(run.reports, std::vector<std::wstring>{L"检查MD5失败:a.txt"});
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
  EXPECT_EQ(test::ListFolder(install.path()), L"log");
}

// A run starts by clearing what an earlier run left in the working folder.
TEST(Worker, LeftoversOfAnEarlierRunAreCleared) {
  test::TempFolder install;
  ASSERT_TRUE(ForceDirectories(install / L"log\\unpack"));
  test::WriteFileBytes(install / L"log\\archive.7z", "cut short");
  test::WriteFileBytes(install / L"log\\unpack\\Zolmar.exe", "half");
  test::WriteFileBytes(install / L"log\\stray.bin", "stray");
  const RunResult run = RunWorker("v1", install.path());
  EXPECT_EQ(run.progress, SuccessfulRun(6));
  EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack");
}

TEST(Worker, AWorkingFolderThatIsAFileIsReported) {
  test::TempFolder install;
  test::WriteFileBytes(install / L"log", "not a folder");
  const RunResult run = RunWorker("v1", install.path());
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0].rfind(L"无法创建目录:" + install.path() + L"log\\。", 0), 0u)
      << WideToUtf8(run.reports[0]);
  EXPECT_TRUE(run.progress.empty());
}

// A keyed build takes only lists its maker signed, never one older than the
// last it installed; a refused list fetches, unpacks and places nothing and
// leaves the kept list as it was.
TEST(Worker, KeyedBuildInstallsAndUpdatesFromSignedLists) {
  test::TempFolder install;
  const RunOptions keyed{.report_failures = true, .adjust = [](UpdateWorkerSettings& s) {
                           s.list_public_key = test::ReadFileBytes(kFixtureFolder + L"list_key.der");
                         }};
  RunResult run = RunWorker("signed1", install.path(), keyed);
  EXPECT_TRUE(run.reports.empty()) << WideToUtf8(run.reports.front());
  EXPECT_EQ(run.progress, SuccessfulRun(6));
  run = RunWorker("signed2", install.path(), keyed);
  EXPECT_TRUE(run.reports.empty()) << WideToUtf8(run.reports.front());
  EXPECT_EQ(test::ReadFileBytes(install / L"data\\深\\层\\readme.txt"),
            "nested text v2, changed\r\n");
  // The same list again is taken.
  EXPECT_TRUE(RunWorker("signed2", install.path(), keyed).reports.empty());
}

TEST(Worker, KeyedBuildRefusesUnsignedForgedAndOlderLists) {
  const RunOptions keyed{.report_failures = true, .adjust = [](UpdateWorkerSettings& s) {
                           s.list_public_key = test::ReadFileBytes(kFixtureFolder + L"list_key.der");
                         }};
  struct Case {
    const char* repository;
    std::wstring report;
  };
  const Case cases[] = {
      {"v1", L"列表文件签名无效！"},          // unsigned
      {"otherkey", L"列表文件签名无效！"},    // signed by another key
      {"tampered", L"列表文件签名无效！"},    // one MD5 text changed after signing
      {"appended", L"列表文件签名无效！"},    // a byte after the signature
      {"cutshort", L"列表文件签名无效！"},    // the signature cut short
      {"signed1", L"列表文件早于已安装的版本！"},  // older than the installed one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.repository);
    test::TempFolder install;
    // What a signed release left: its kept list and one file.
    ASSERT_TRUE(RunWorker("signed2", install.path(), keyed).reports.empty());
    const std::string kept = test::ReadFileBytes(install / L"log\\files.msgpack");
    ASSERT_TRUE(::DeleteFileW((install / L"zolmar32.dll").c_str()));
    const size_t served_before = ServedPaths(c.repository).size();
    const RunResult run = RunWorker(c.repository, install.path(), keyed);
    EXPECT_EQ(run.reports, std::vector<std::wstring>{c.report});
    EXPECT_TRUE(run.progress.empty());
    EXPECT_EQ(ServedPaths(c.repository).size(), served_before + 1);  // the list only
    EXPECT_FALSE(FileExists(install / L"zolmar32.dll"));
    EXPECT_EQ(test::ReadFileBytes(install / L"log\\files.msgpack"), kept);
    EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack");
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
  ASSERT_EQ(run.reports.size(), 1u);
  EXPECT_EQ(run.reports[0].rfind(L"移动文件失败:zolmar64.dll。", 0), 0u)
      << WideToUtf8(run.reports[0]);
  EXPECT_GT(run.reports[0].size(), std::wstring(L"移动文件失败:zolmar64.dll。").size());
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
  if (run.reports.empty()) {
    EXPECT_EQ(run.progress, SuccessfulRun(6));
    EXPECT_EQ(test::ReadFileBytes(install / L"zolmar64.dll"), "component 64 v1");
  } else {
    ASSERT_EQ(run.reports.size(), 1u);
    EXPECT_EQ(run.reports[0].rfind(L"失败:zolmar64.dll。", 0), 0u) << WideToUtf8(run.reports[0]);
    EXPECT_EQ(run.progress, (std::vector<Progress>{{1, 5}, {2, 0}}));
    // Nothing of the failed run stays in the working folder.
    EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack");
  }
  holder.reset();
  // Once the handle is gone, a run puts the file in place.
  const RunResult again = RunWorker("v1", install.path());
  EXPECT_TRUE(again.reports.empty());
  EXPECT_EQ(test::ReadFileBytes(install / L"zolmar64.dll"), "component 64 v1");
}

TEST(Worker, FailedRunLeavesTheKeptListUntouched) {
  test::TempFolder install;
  ASSERT_EQ(RunWorker("v1", install.path()).progress, SuccessfulRun(6));
  const std::string kept = test::ReadFileBytes(install / L"log\\files.msgpack");
  RunWorker("archive404", install.path());
  EXPECT_EQ(test::ReadFileBytes(install / L"log\\files.msgpack"), kept);
}

TEST(Worker, WithoutAFailureHandlerFailuresEndSilently) {
  test::TempFolder install;
  const RunResult run = RunWorker("archive404", install.path(), {.report_failures = false, .adjust = nullptr});
  EXPECT_TRUE(run.reports.empty());
  EXPECT_EQ(run.progress, (std::vector<Progress>{{1, 1}, {2, 0}}));
}

TEST(Worker, TerminationRequestedBeforeTheStartSkipsTheRun) {
  test::TempFolder install;
  FakeWindow window;
  UniqueKernelHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  auto* worker = new ObservedWorker(CaseSettings("v1", install.path()),
                                    std::make_unique<WindowUpdateObserver>(window.hwnd(), nullptr),
                                    done.get());
  worker->Terminate();
  worker->Start();
  ASSERT_EQ(::WaitForSingleObject(done.get(), 30000), WAIT_OBJECT_0);
  EXPECT_TRUE(window.progress.empty());
  EXPECT_FALSE(DirectoryExists(install / L"log"));
}

}  // namespace
}  // namespace varnelo
