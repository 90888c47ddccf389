// A tests/http_test_server.py instance started by a CTest fixture, as the
// flaky-link tests use it: its rule table (rules.json) and its request log
// (requests.log), both in its state folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace varnelo::test {

// One line of a server's requests.log.
struct FaultServerRequest {
  std::string target, range, if_range, status, step;
  uint64_t body_bytes = 0;
  double arrived = 0;  // Unix seconds when the request's head arrived
  int connection = 0;  // the server's number of the connection it came on
};

class FaultServer {
 public:
  // `state_folder` ends in a backslash.
  explicit FaultServer(std::wstring state_folder);

  // The port from the server's server.txt; 0 when it does not say.
  uint16_t port() const;

  // Replaces the rule table: resource name -> steps. Every steps text gets
  // a count on its last step that no earlier call used, which leaves its
  // meaning (the last step repeats for ever) and restarts its count.
  void SetRules(const std::map<std::string, std::string>& rules);

  // The requests since the last SetRules, once the server has logged the
  // answers under way (a line is written when its answer ends); the
  // questions for the packs' index left out.
  std::vector<FaultServerRequest> Requests() const;

 private:
  std::vector<FaultServerRequest> AllRequests() const;

  std::wstring state_;
  size_t mark_ = 0;
};

}  // namespace varnelo::test
