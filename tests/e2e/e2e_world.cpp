/*
 * Lets the end-to-end tests set up and inspect what surrounds the program: the served repository,
 * nginx's access log, a run without clicks and the user's registry.
 */
#include "tests/e2e/e2e_world.h"

#include <sstream>

#include "tests/e2e/ui_driver.h"
#include "tests/win/test_files.h"

namespace varnelo::e2e {

void ServeVersion(const wchar_t* version) {
  test::CopyFolder(kWorld + L"repo-" + version + L"\\upload\\ZOLMAR", kLiveRepo);
}

std::vector<std::string> AccessLogRequests() {
  std::istringstream log(test::ReadFileBytes(kWorld + L"nginx\\access.log"));
  std::vector<std::string> requests;
  std::string line;
  while (std::getline(log, line)) {
    const size_t start = line.find("\"GET ");
    if (start == std::string::npos) continue;
    // The 5 skips the quote, GET and the space, so "GET /a.txt HTTP/1.1" yields /a.txt.
    const size_t end = line.find(' ', start + 5);
    requests.push_back(line.substr(start + 5, end - start - 5));
  }
  return requests;
}

Finished RunQuietly(const std::wstring& exe, const std::wstring& arguments) {
  DrivenProcess process = DrivenProcess::Launch(exe, arguments);
  Finished finished;
  const ULONGLONG deadline = ::GetTickCount64() + kRunTimeout;
  while (::GetTickCount64() < deadline) {
    if (!TopWindows(process.id(), L"").empty()) finished.showed_a_window = true;
    // This wait also paces the loop, so windows are looked for about every 50 ms. If the deadline
    // passes first, exit_code stays empty.
    finished.exit_code = process.WaitForExit(50);
    if (finished.exit_code) break;
  }
  return finished;
}

std::optional<std::wstring> UserText(const std::wstring& key, const wchar_t* name) {
  return test::RegistryText(HKEY_CURRENT_USER, key, name);
}

bool UserKeyExists(const std::wstring& key) {
  return test::RegistryKeyExists(HKEY_CURRENT_USER, key);
}

std::wstring ShellFolder(const wchar_t* value) {
  // A missing value becomes an empty path, which callers must not take for a folder.
  return UserText(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", value)
      .value_or(L"");
}

}  // namespace varnelo::e2e
