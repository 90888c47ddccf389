// The line below the progress bar, and the rate it shows.
#include <gtest/gtest.h>

#include "installer/transfer_rate.h"
#include "installer/user_texts.h"

namespace varnelo {
namespace {

FetchActivity Fetching(int entry, int count, const wchar_t* path, uint64_t bytes, uint64_t total) {
  FetchActivity a;
  a.entry = entry;
  a.entry_count = count;
  a.relative_path = path;
  a.run_bytes = bytes;
  a.run_known_total = total;
  return a;
}

TEST(FetchStatusText, Lines) {
  const uint64_t mb = 1 << 20;
  EXPECT_EQ(FetchStatusText(Fetching(11, 1001, L"bin\\foo.dll", 48 * mb + mb / 5, 120 * mb),
                            6.1 * mb),
            L"正在下载 12/1001：bin\\foo.dll　48.2 MB / 120.0 MB　6.1 MB/s　剩余约 12 秒");
  // No rate yet: neither rate nor time left.
  EXPECT_EQ(FetchStatusText(Fetching(-1, 0, L"log\\files.msgpack", 300, 2048), std::nullopt),
            L"正在下载：log\\files.msgpack　300 B / 2.0 KB");
  // Nothing more announced than what came: no total, no time left.
  EXPECT_EQ(FetchStatusText(Fetching(0, 3, L"a", 1536, 1536), 1024.0),
            L"正在下载 1/3：a　1.5 KB　1.0 KB/s");
  EXPECT_EQ(FetchStatusText(Fetching(0, 3, L"a", 0, 600 * mb), 1.0 * mb),
            L"正在下载 1/3：a　0 B / 600.0 MB　1.0 MB/s　剩余约 10 分钟");
  FetchActivity checking;
  checking.phase = FetchPhase::kChecking;
  EXPECT_EQ(FetchStatusText(checking, 5.0), L"正在校验已安装的文件…");
  FetchActivity waiting = Fetching(3, 9, L"x", 0, 0);
  waiting.phase = FetchPhase::kWaitingToRetry;
  waiting.retry = 2;
  waiting.retry_delay_ms = 4100;
  EXPECT_EQ(FetchStatusText(waiting, std::nullopt), L"正在重试（第 2 次，5 秒后）…");
  EXPECT_EQ(ByteSizeText(3ull << 30), L"3.0 GB");
}

TEST(FetchStatusText, RateOverTheLastSeconds) {
  TransferRate rate;
  rate.Add(0, 0);
  EXPECT_FALSE(rate.BytesPerSecond().has_value());
  rate.Add(500, 1000);
  EXPECT_FALSE(rate.BytesPerSecond().has_value());  // under a second of samples
  rate.Add(2000, 4000);
  EXPECT_DOUBLE_EQ(*rate.BytesPerSecond(), 2000.0);
  // Fast at first, then slow: the old samples leave the window.
  for (uint64_t ms = 3000; ms <= 20000; ms += 1000) rate.Add(ms, 4000 + (ms - 2000) / 10);
  EXPECT_NEAR(*rate.BytesPerSecond(), 100.0, 0.01);
  // A transfer that starts over restarts the measure.
  rate.Add(21000, 10);
  EXPECT_FALSE(rate.BytesPerSecond().has_value());
}

}  // namespace
}  // namespace varnelo
