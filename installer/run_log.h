// The log of a run started with /LOG=<file>: every step, and every text a
// box would have shown, one time-stamped line each, so that IT staff can
// read afterwards what an unattended run did.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "platform/unique_handle.h"

namespace varnelo {

class RunLog {
 public:
  // A log that writes nowhere (no /LOG= given).
  RunLog() = default;
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // Opens `path` for appending, creating it (with a UTF-8 byte order mark)
  // when missing. Returns 0 or the Windows error code of the failed open.
  [[nodiscard]] DWORD Open(const std::wstring& path);

  // Appends "YYYY-MM-DD HH:MM:SS.mmm <text>" in local time, UTF-8, CRLF;
  // line breaks inside `text` become blanks, so that one step is one line.
  // Safe from any thread. A write that fails is dropped: the log never stops
  // a run.
  void Write(const std::wstring& text);

 private:
  std::mutex mutex_;
  UniqueFile file_;
};

// The line Write appends, for a given local time.
std::string FormatLogLine(const SYSTEMTIME& time, const std::wstring& text);

}  // namespace varnelo
