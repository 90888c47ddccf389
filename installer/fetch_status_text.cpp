/*
 * Turns the progress of a fetch into one line of Chinese text. Byte counts go through TransferRate
 * as timed samples, and the rate it yields is handed back to FetchStatusText, which joins phase,
 * entry, sizes, rate and time left.
 */
#include "installer/fetch_status_text.h"

#include <cmath>
#include <cwchar>

namespace varnelo {

// The oldest sample goes only while the second is already kWindowMs old, so the span stays near
// the window: with samples at 0, 3000, 6000 and 8000 ms, the one at 0 goes and 5000 ms remain.
void TransferRate::Add(uint64_t now_ms, uint64_t bytes) {
  if (!samples_.empty() && bytes < samples_.back().bytes) samples_.clear();
  samples_.push_back({now_ms, bytes});
  while (samples_.size() > 2 && now_ms - samples_[1].ms >= kWindowMs) samples_.pop_front();
}

std::optional<double> TransferRate::BytesPerSecond() const {
  if (samples_.size() < 2) return std::nullopt;
  const uint64_t span = samples_.back().ms - samples_.front().ms;
  if (span < 1000) return std::nullopt;
  // Add clears the samples when the count falls, so this unsigned difference cannot wrap.
  return static_cast<double>(samples_.back().bytes - samples_.front().bytes) * 1000.0 /
         static_cast<double>(span);
}

namespace {

std::wstring OneDecimal(double value, const wchar_t* unit) {
  wchar_t text[64];
  std::swprintf(text, sizeof text / sizeof text[0], L"%.1f %ls", value, unit);
  return text;
}

std::wstring TimeLeftText(uint64_t seconds) {
  if (seconds < 100) return L"剩余约 " + std::to_wstring(seconds) + L" 秒";
  // Minutes are rounded up: 100 seconds give 159 / 60 = 2.
  return L"剩余约 " + std::to_wstring((seconds + 59) / 60) + L" 分钟";
}

}  // namespace

std::wstring ByteSizeText(uint64_t bytes) {
  if (bytes < 1024) return std::to_wstring(bytes) + L" B";
  if (bytes < (1ull << 20)) return OneDecimal(static_cast<double>(bytes) / 1024.0, L"KB");
  if (bytes < (1ull << 30)) return OneDecimal(static_cast<double>(bytes) / (1 << 20), L"MB");
  return OneDecimal(static_cast<double>(bytes) / (1 << 30), L"GB");
}

std::wstring FetchStatusText(const FetchActivity& activity,
                             std::optional<double> bytes_per_second) {
  switch (activity.phase) {
    case FetchPhase::kChecking:
      return L"正在校验已安装的文件…";
    case FetchPhase::kWaitingToRetry: {
      // Rounded up to whole seconds: 1500 ms shows as 2.
      const uint32_t seconds = (activity.retry_delay_ms + 999) / 1000;
      return L"正在重试（第 " + std::to_wstring(activity.retry) + L" 次，" +
             std::to_wstring(seconds) + L" 秒后）…";
    }
    case FetchPhase::kFetching:
      break;
  }
  std::wstring text = L"正在下载";
  if (activity.entry >= 0 && activity.entry_count > 0) {
    text += L" " + std::to_wstring(activity.entry + 1) + L"/" +
            std::to_wstring(activity.entry_count);
  }
  text += L"：" + activity.relative_path + L"　" + ByteSizeText(activity.run_bytes);
  // An unknown or already reached total is left out; the same test below keeps the subtraction
  // from wrapping.
  if (activity.run_known_total > activity.run_bytes) {
    text += L" / " + ByteSizeText(activity.run_known_total);
  }
  // The floor of 1.0 also keeps the division below away from zero.
  if (bytes_per_second && *bytes_per_second >= 1.0) {
    text += L"　" + ByteSizeText(static_cast<uint64_t>(*bytes_per_second)) + L"/s";
    if (activity.run_known_total > activity.run_bytes) {
      const double left = static_cast<double>(activity.run_known_total - activity.run_bytes) /
                          *bytes_per_second;
      text += L"　" + TimeLeftText(static_cast<uint64_t>(std::ceil(left)));
    }
  }
  return text;
}

}  // namespace varnelo
