/*
 * Appends time-stamped UTF-8 lines to a log file that several threads may share. Open prepares the
 * file and hands it to file_ under mutex_; Write builds its line with FormatLogLine and takes the
 * same mutex for the output. Until an Open succeeds, Write drops its text.
 */
#include "installer/run_log.h"

#include <cstdio>

#include "platform/win_text.h"

namespace varnelo {

DWORD RunLog::Open(const std::wstring& path) {
  UniqueFile file(::CreateFileW(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  LARGE_INTEGER size{};
  // Size 0 covers a file just created and an existing empty one; a log with content gets no second
  // mark.
  if (::GetFileSizeEx(file.get(), &size) && size.QuadPart == 0) {
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    DWORD written = 0;
    ::WriteFile(file.get(), kByteOrderMark, 3, &written, nullptr);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  file_ = std::move(file);
  return 0;
}

std::string FormatLogLine(const SYSTEMTIME& time, const std::wstring& text) {
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", time.wYear,
                time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond,
                time.wMilliseconds);
  // Each CR and LF is replaced singly, so "a\r\nb" becomes "a", two blanks, "b".
  std::wstring one_line = text;
  for (wchar_t& c : one_line) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  return stamp + WideToUtf8(one_line) + "\r\n";
}

void RunLog::Write(const std::wstring& text) {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  // Formatted before locking, so the mutex is held just for the write.
  const std::string line = FormatLogLine(now, text);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  DWORD written = 0;
  ::WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace varnelo
