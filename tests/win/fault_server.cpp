/*
 * Drives a test server through files in its state folder: the rule table is written, the port and
 * the request log are read back. Every call reads the files afresh; only `mark_` is remembered,
 * the log's length at the last SetRules, from which Requests cuts its answer. That holds as long
 * as the log only grows in between.
 */
#include "tests/win/fault_server.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/win/test_files.h"

namespace varnelo::test {

FaultServer::FaultServer(std::wstring state_folder) : state_(std::move(state_folder)) {}

uint16_t FaultServer::port() const {
  std::istringstream lines(ReadFileBytes(state_ + L"server.txt"));
  std::string name;
  int value = 0;
  while (lines >> name >> value) {
    if (name == "port") return static_cast<uint16_t>(value);
  }
  return 0;
}

void FaultServer::SetRules(const std::map<std::string, std::string>& rules) {
  // Shared by all instances, so two servers never get the same count either; the first call turns
  // "cut,ok" into "cut,ok*101".
  static int generation = 100;
  ++generation;
  std::string json = "{";
  for (const auto& [name, steps] : rules) {
    if (json.size() > 1) json += ", ";
    // Names and steps go in unescaped, so they must hold no quotes or backslashes.
    json.append("\"").append(name).append("\": \"").append(steps).append("*");
    json.append(std::to_string(generation)).append("\"");
  }
  json.append("}");
  WriteFileBytes(state_ + L"rules.json", json);
  // Counted with the same filter Requests applies, so the mark fits its list.
  mark_ = AllRequests().size();
}

std::vector<FaultServerRequest> FaultServer::Requests() const {
  std::vector<FaultServerRequest> all = AllRequests();
  // Two equal counts 100 ms apart mean the log is quiet; after 20 polls, about two seconds, the
  // latest reading is taken as it is.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<FaultServerRequest> again = AllRequests();
    if (again.size() == all.size()) break;
    all = std::move(again);
  }
  return std::vector<FaultServerRequest>(all.begin() + static_cast<std::ptrdiff_t>(mark_),
                                         all.end());
}

std::vector<FaultServerRequest> FaultServer::AllRequests() const {
  std::istringstream log(ReadFileBytes(state_ + L"requests.log"));
  std::vector<FaultServerRequest> requests;
  std::string line;
  while (std::getline(log, line)) {
    std::istringstream fields(line);
    std::string method;
    FaultServerRequest r;
    // A line with fewer than nine fields is dropped; `method` is read only to step over its
    // column.
    if (fields >> r.arrived >> r.connection >> method >> r.target >> r.range >> r.if_range >> r.status >>
        r.body_bytes >> r.step) {
      // The questions for the packs' index aside: these repositories have
      // none (404), and every entry comes from its own archive.
      if (r.target.ends_with(".index")) continue;
      requests.push_back(r);
    }
  }
  return requests;
}

}  // namespace varnelo::test
