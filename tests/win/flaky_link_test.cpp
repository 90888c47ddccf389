// Whole runs of the update worker over a flaky link: tests/http_test_server.py
// serves the "flaky" repository of tests/worker/repo_fixture.py as a main
// host and as its mirror, each failing as the rules a test writes into its
// rules.json say; what each server sent is read from its requests.log. The
// retry schedule runs in milliseconds (scale_per_mille 1).
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "format/remote_name.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "test_paths.h"
#include "tests/win/fault_server.h"
#include "tests/win/test_files.h"
#include "transport/resilient_fetch.h"
#include "update/update_worker.h"

namespace varnelo {
namespace {

const std::wstring kBuildFolder = VARNELO_TEST_WINE_BINARY_DIR;
const std::wstring kRepository =
    kBuildFolder + L"\\worker-repos\\cases\\flaky\\upload\\ZOLMAR\\";

using Request = test::FaultServerRequest;

// The worker's view of a fixture's server.
HostPort HostOf(const test::FaultServer& server) { return {"127.0.0.1", server.port()}; }

test::FaultServer& Primary() {
  static test::FaultServer server(kBuildFolder + L"\\flaky-primary\\");
  return server;
}
test::FaultServer& Mirror() {
  static test::FaultServer server(kBuildFolder + L"\\flaky-mirror\\");
  return server;
}

std::string Name(const std::wstring& relative_path) {
  return EncodeRemoteName(FromWide(relative_path));
}
std::string Target(const std::string& name) { return std::string("/upload/ZOLMAR/").append(name); }

const std::string kList = Name(L"log\\files.msgpack");
const std::string kBig = Name(L"big.bin");

uint64_t ServedSize(const std::string& name) {
  return test::ReadFileBytes(kRepository + AsciiToWide(name)).size();
}

std::vector<Request> For(const std::vector<Request>& requests, const std::string& name) {
  std::vector<Request> matching;
  for (const Request& r : requests) {
    if (r.target == Target(name)) matching.push_back(r);
  }
  return matching;
}

std::vector<std::string> Statuses(const std::vector<Request>& requests) {
  std::vector<std::string> statuses;
  for (const Request& r : requests) statuses.push_back(r.status);
  return statuses;
}

uint64_t BodyBytes(const std::vector<Request>& requests) {
  uint64_t sum = 0;
  for (const Request& r : requests) sum += r.body_bytes;
  return sum;
}

class Recorder final : public UpdateObserver {
 public:
  void OnRunStarted(int) override {}
  void OnEntryDone(int index) override {
    ++done;
    done_order.push_back(index);
  }
  void OnRunCompleted(int) override { completed = true; }
  void OnRunFailed(const RunFailure& f) override { failure = f; }
  int done = 0;
  std::vector<int> done_order;
  bool completed = false;
  std::optional<RunFailure> failure;
};

std::string Outcome(const Recorder& recorder) {
  if (recorder.completed) return "completed";
  if (!recorder.failure) return "nothing";
  const RunFailure& f = *recorder.failure;
  std::string text = to_string(f.error);
  if (!f.path.empty()) text.append(" ").append(WideToUtf8(f.path));
  if (!f.transfer.status_line.empty()) {
    text.append(" ").append(Utf16ToUtf8(f.transfer.status_line));
  }
  return text;
}

UpdateWorkerSettings Settings(const std::wstring& install,
                              std::vector<HostPort> mirrors = {}) {
  UpdateWorkerSettings settings;
  settings.install_folder = install;
  settings.repository = HostOf(Primary());
  settings.mirrors = std::move(mirrors);
  settings.library_folder = VARNELO_TEST_7Z_DIR_WINE;
  settings.fetch_limits.retry.scale_per_mille = 1;
  return settings;
}

std::string RunWorker(UpdateWorkerSettings settings, Recorder& recorder) {
  {
    UpdateWorker worker(std::move(settings), recorder);
    worker.Start();
    worker.Join();
  }
  return Outcome(recorder);
}

std::string RunWorker(UpdateWorkerSettings settings) {
  Recorder recorder;
  return RunWorker(std::move(settings), recorder);
}

class FlakyLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(HostOf(Primary()).port, 0) << "the flaky_servers fixture is not running";
    Primary().SetRules({});
    Mirror().SetRules({});
  }
  test::TempFolder install_;
};

// A cut archive is continued from where it stopped: the server sends its
// bytes about once, and the resumed archive passes the same digest check.
TEST_F(FlakyLink, ACutArchiveIsResumedNotFetchedAgain) {
  for (const char* steps : {"cut,ok", "cut-reset,ok", "cut:1000,cut:1000,ok"}) {
    SCOPED_TRACE(steps);
    test::TempFolder install;
    Primary().SetRules({{kBig, steps}});
    ASSERT_EQ(RunWorker(Settings(install.path())), "completed");
    const std::vector<Request> big = For(Primary().Requests(), kBig);
    ASSERT_GE(big.size(), 2u);
    EXPECT_EQ(big.front().range, "-");
    EXPECT_EQ(big.front().status, "200");
    // Each retry asks for the rest from what had arrived: all that was sent
    // after a close, at most that after a reset (which drops what the
    // server's socket still held).
    uint64_t sent = 0;
    uint64_t start = 0;
    for (size_t i = 0; i < big.size(); ++i) {
      const Request& r = big[i];
      if (i > 0) {
        ASSERT_EQ(r.range.rfind("bytes=", 0), 0u) << r.range;
        start = std::stoull(r.range.substr(6));
        if (big[i - 1].step.rfind("cut-reset", 0) == 0) {
          EXPECT_LE(start, sent);
          EXPECT_GT(start, 0u);
        } else {
          EXPECT_EQ(start, sent);
        }
        EXPECT_EQ(r.if_range, "match");
        EXPECT_EQ(r.status, "206");
      }
      sent = start + r.body_bytes;
    }
    EXPECT_EQ(big.back().step, "ok");
    EXPECT_EQ(sent, ServedSize(kBig));
    if (std::string(steps).find("reset") == std::string::npos) {
      EXPECT_EQ(BodyBytes(big), ServedSize(kBig));
    }
    EXPECT_EQ(test::ListFolder(install / L"log"), L"files.msgpack|files.state");
  }
}

// An archive fetched into memory over the flaky link: a cut transfer is
// continued from the bytes kept in memory, or in the file it spilled to; a
// host that keeps cutting it gives way to the mirror, which sends it whole;
// a fetch that gives up keeps neither bytes nor file.
TEST_F(FlakyLink, AnArchiveInMemoryIsResumedOrDropped) {
  const std::string served = test::ReadFileBytes(kRepository + AsciiToWide(kBig));
  const struct {
    const char* what;
    const char* primary_steps;
    bool with_mirror;
    size_t memory_limit;
    bool ok;
    bool in_memory;
    std::vector<std::string> primary_statuses;
    std::vector<std::string> mirror_ranges;
  } cases[] = {
      {"in memory, resumed", "cut,ok", false, 4 << 20, true, true, {"200", "206"}, {}},
      {"spilled, resumed", "cut,ok", false, 1 << 20, true, false, {"200", "206"}, {}},
      {"in memory, given up", "cut,404", false, 4 << 20, false, true, {"200", "404"}, {}},
      {"spilled, given up", "cut,404", false, 1 << 20, false, false, {"200", "404"}, {}},
      {"the mirror starts over", "cut", true, 4 << 20, true, true,
       {"200", "206", "206", "206", "206"}, {"-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Primary().SetRules({{kBig, c.primary_steps}});
    Mirror().SetRules({});
    std::vector<HostPort> hosts{HostOf(Primary())};
    if (c.with_mirror) hosts.push_back(HostOf(Mirror()));
    RepositoryHosts run_hosts(std::move(hosts));
    ResilientFetcher fetcher(run_hosts, kDefaultConnectTimeoutMs, kDefaultReadTimeoutMs);
    FetchLimits limits;
    limits.retry.scale_per_mille = 1;
    FetchedResource archive;
    archive.path = install_ / L"archive.7z";
    const FetchResult result = fetcher.FetchResource(kBig, archive, c.memory_limit, limits);
    EXPECT_EQ(result.ok(), c.ok);
    EXPECT_EQ(Statuses(For(Primary().Requests(), kBig)), c.primary_statuses);
    std::vector<std::string> mirror_ranges;
    for (const Request& r : For(Mirror().Requests(), kBig)) mirror_ranges.push_back(r.range);
    EXPECT_EQ(mirror_ranges, c.mirror_ranges);
    if (c.ok) {
      EXPECT_EQ(archive.in_memory, c.in_memory);
      EXPECT_EQ(FileExists(archive.path), !c.in_memory);
      EXPECT_TRUE(archive.in_memory ? archive.bytes == served
                                    : test::ReadFileBytes(archive.path) == served);
    } else {
      EXPECT_TRUE(archive.bytes.empty());
      EXPECT_FALSE(FileExists(archive.path));
    }
    ::DeleteFileW(archive.path.c_str());
  }
}

// A resource replaced between the cut and the retry is fetched whole again
// (If-Range no longer matches, the server answers 200) and still installs.
TEST_F(FlakyLink, AReplacedResourceStartsOver) {
  Primary().SetRules({{kBig, "cut,change,ok"}});
  ASSERT_EQ(RunWorker(Settings(install_.path())), "completed");
  const std::vector<Request> big = For(Primary().Requests(), kBig);
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[1].if_range, "stale");
  EXPECT_EQ(big[1].status, "200");
  EXPECT_EQ(big[1].body_bytes, ServedSize(kBig));
}

TEST_F(FlakyLink, PassingFailuresAreRetried) {
  const struct {
    std::string name;
    const char* steps;
    std::vector<std::string> statuses;
  } cases[] = {
      {kList, "503,503,ok", {"503", "503", "200"}},
      {kList, "503:none,ok", {"503", "200"}},
      {kList, "reset,ok", {"reset", "200"}},
      {kBig, "reset,503,reset,503,ok", {"reset", "503", "reset", "503", "200"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    test::TempFolder install;
    Primary().SetRules({{c.name, c.steps}});
    EXPECT_EQ(RunWorker(Settings(install.path())), "completed");
    EXPECT_EQ(Statuses(For(Primary().Requests(), c.name)), c.statuses);
  }
}

// Four more tries, then the run says what the last one got; a 404 is said at
// once. The working folder keeps nothing of the failed run.
TEST_F(FlakyLink, WhatCannotPassIsSaid) {
  const struct {
    std::string name;
    const char* steps;
    std::string outcome;
    size_t requests;
  } cases[] = {
      {kBig, "404", "fetch big.bin HTTP/1.1 404 Not Found", 1},
      {kList, "404", "fetch log\\files.msgpack HTTP/1.1 404 Not Found", 1},
      {kBig, "503", "fetch big.bin HTTP/1.1 503 Service Unavailable", 5},
      {kBig, "cut", "fetch big.bin", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    test::TempFolder install;
    Primary().SetRules({{c.name, c.steps}});
    EXPECT_EQ(RunWorker(Settings(install.path())), c.outcome);
    EXPECT_EQ(For(Primary().Requests(), c.name).size(), c.requests);
    EXPECT_EQ(test::ListFolder(install / L"log"), L"");
  }
}

// A host that answers 503 to everything gives way to the mirror after its
// retries, and is not asked again in the run; the list's and the archives'
// checks hold for the mirror's bytes as for the host's.
TEST_F(FlakyLink, AFailingHostGivesWayToTheMirror) {
  Primary().SetRules({{"*", "503"}, {kList, "503"}});
  ASSERT_EQ(RunWorker(Settings(install_.path(), {HostOf(Mirror())})), "completed");
  const std::vector<Request> primary = Primary().Requests();
  EXPECT_EQ(primary.size(), 5u);
  EXPECT_EQ(For(primary, kList).size(), 5u);
  const std::vector<Request> mirror = Mirror().Requests();
  EXPECT_EQ(For(mirror, kList).size(), 1u);
  EXPECT_EQ(For(mirror, kBig).size(), 1u);
  EXPECT_EQ(mirror.size(), 8u);  // the list and seven archives
  EXPECT_EQ(test::ReadFileBytes(install_ / L"zolmar32.dll"), "component 32 v1");
}

// 7z.dll comes from the mirror too when the host fails it.
TEST_F(FlakyLink, TheArchiveLibraryComesFromTheMirror) {
  test::TempFolder library;
  Primary().SetRules({{"7z.dll", "reset"}});
  UpdateWorkerSettings settings = Settings(install_.path(), {HostOf(Mirror())});
  settings.library_folder = library.path();
  ASSERT_EQ(RunWorker(std::move(settings)), "completed");
  EXPECT_EQ(For(Primary().Requests(), "7z.dll").size(), 5u);
  EXPECT_EQ(Statuses(For(Mirror().Requests(), "7z.dll")), std::vector<std::string>{"200"});
  EXPECT_TRUE(FileExists(library / L"7z.dll"));
}

// A stop during the wait before a retry ends the run at once, not after the
// server's Retry-After of 30 s.
TEST_F(FlakyLink, AStopEndsTheWaitBeforeARetry) {
  Primary().SetRules({{kList, "503:30"}});
  UpdateWorkerSettings settings = Settings(install_.path());
  settings.fetch_limits.retry.scale_per_mille = 1000;
  Recorder recorder;
  const auto started = std::chrono::steady_clock::now();
  {
    UpdateWorker worker(std::move(settings), recorder);
    worker.Start();
    for (int i = 0; i < 100 && For(Primary().Requests(), kList).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    worker.RequestStop();
    worker.Join();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(Outcome(recorder), "cancelled log\\files.msgpack");
  EXPECT_EQ(For(Primary().Requests(), kList).size(), 1u);
}

// The archives of the flaky repository, in list order.
const std::vector<std::wstring> kArchives = {L"Zolmar.exe",   L"zolmar64.dll",
                                             L"zolmar32.dll", L"图片\\标志.png",
                                             L"data\\深\\层\\readme.txt", L"empty.dat",
                                             L"big.bin"};

std::set<int> ConnectionsOf(const std::vector<Request>& requests) {
  std::set<int> connections;
  for (const Request& r : requests) {
    if (r.target != Target(kList)) connections.insert(r.connection);
  }
  return connections;
}

// Archives come over several connections at once, and whichever ends first,
// files are placed in list order. With one connection, every request
// follows the one before on it.
TEST_F(FlakyLink, ArchivesComeTogetherAndArePlacedInListOrder) {
  for (const size_t connections : {size_t{1}, kDefaultFetchConnections}) {
    SCOPED_TRACE(connections);
    test::TempFolder install;
    // The first archive takes its time, so the others end before it.
    Primary().SetRules({{Name(kArchives[0]), "slow:1500"}});
    UpdateWorkerSettings settings = Settings(install.path());
    settings.fetch_ahead.connections = connections;
    Recorder recorder;
    ASSERT_EQ(RunWorker(std::move(settings), recorder), "completed");
    EXPECT_EQ(recorder.done_order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(test::ReadFileBytes(install / L"zolmar32.dll"), "component 32 v1");
    const std::vector<Request> requests = Primary().Requests();
    ASSERT_EQ(requests.size(), 1 + kArchives.size());
    if (connections == 1) {
      EXPECT_EQ(ConnectionsOf(requests).size(), 1u);
      continue;
    }
    EXPECT_GT(ConnectionsOf(requests).size(), 1u);
    // Every archive was asked for while the first was still coming.
    const double first = For(requests, Name(kArchives[0])).front().arrived;
    for (size_t i = 1; i < kArchives.size(); ++i) {
      EXPECT_LT(For(requests, Name(kArchives[i])).front().arrived, first + 1.0)
          << WideToUtf8(kArchives[i]);
    }
  }
}

// A failure stops every transfer in flight at once, whatever the order:
// a later archive failing while earlier ones are still coming, or one
// failing among several that come. Nothing is placed (the first entry never
// completed), nothing is asked again, and the working folder keeps nothing.
TEST_F(FlakyLink, AFailureStopsEveryTransferInFlight) {
  const struct {
    const char* name;
    std::map<std::string, std::string> rules;
    std::string outcome;
  } cases[] = {
      {"a later one fails while the first comes",
       {{Name(kArchives[0]), "slow:8000"}, {Name(kArchives[2]), "404"}},
       "fetch zolmar32.dll HTTP/1.1 404 Not Found"},
      {"one fails among several coming",
       {{"*", "slow:8000"}, {kList, "ok"}, {Name(kArchives[3]), "404"}},
       "fetch 图片\\标志.png HTTP/1.1 404 Not Found"},
      {"the first fails while later ones come",
       {{"*", "slow:8000"}, {kList, "ok"}, {Name(kArchives[0]), "404"}},
       "fetch Zolmar.exe HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder install;
    Primary().SetRules(c.rules);
    Recorder recorder;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(RunWorker(Settings(install.path()), recorder), c.outcome);
    // Not after the slow transfers' 8 s: they were cut.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(recorder.done, 0);
    // The run's copy of 7z.dll, and no product file.
    EXPECT_EQ(test::ListFolder(install.path()), L"7z.dll|log");
    EXPECT_EQ(test::ListFolder(install / L"log"), L"");
    // Wait until the server has seen the cut transfers end (so that the next
    // case's log starts clean), then check nothing was asked twice. A request
    // is logged once its answer ends, and a slow answer notices a client gone
    // at its next piece (400 ms apart): the log must have the named slow
    // resources and then stay unchanged for longer than two pieces, or the
    // "*" ones of this case could land in the next one's log.
    std::vector<Request> requests;
    int quiet_polls = 0;
    for (int i = 0; i < 75 && quiet_polls < 6; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::vector<Request> now = Primary().Requests();
      quiet_polls = now.size() == requests.size() ? quiet_polls + 1 : 0;
      requests = now;
      for (const auto& [name, steps] : c.rules) {
        if (steps.rfind("slow", 0) == 0 && name != "*" && For(requests, name).empty()) quiet_polls = 0;
      }
    }
    for (const std::wstring& archive : kArchives) {
      EXPECT_LE(For(requests, Name(archive)).size(), 1u) << WideToUtf8(archive);
    }
  }
}

}  // namespace
}  // namespace varnelo
