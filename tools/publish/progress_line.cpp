/*
 * Counts finished items and bytes in atomics that several threads may raise, and prints them
 * through Show, which alone decides whether a line is due. The mutex guards the record of what was
 * last shown and keeps each line whole.
 */
#include "tools/publish/progress_line.h"

#include <unistd.h>

#include <utility>

namespace varnelo::publish {

std::string MiB(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

ProgressLine::ProgressLine(std::FILE* out, std::string what, std::string items, size_t total_items,
                           uint64_t total_bytes)
    : out_(out),
      terminal_(out != nullptr && ::isatty(::fileno(out)) == 1),
      what_(std::move(what)),
      items_(std::move(items)),
      total_items_(total_items),
      total_bytes_(total_bytes) {}

void ProgressLine::AddBytes(uint64_t n) {
  bytes_ += n;
  if (terminal_) Show(false);
}

void ProgressLine::ItemDone() {
  ++done_;
  Show(false);
}

void ProgressLine::Finish() {
  Show(true);
  if (terminal_ && out_ != nullptr) std::fputc('\n', out_);
}

void ProgressLine::Show(bool force) {
  if (out_ == nullptr) return;
  std::lock_guard lock(mutex_);
  const size_t done = done_;
  const auto now = std::chrono::steady_clock::now();
  if (terminal_) {
    if (!force && now - last_ < std::chrono::milliseconds(100)) return;
  } else {
    // Whole tenths passed: with 25 items, 2 done give 0 and print nothing, 3 give 1 and print a
    // line. A total of zero counts as 10, which avoids the division.
    const size_t tenth = total_items_ == 0 ? 10 : done * 10 / total_items_;
    if (!force && tenth == last_tenth_) return;
    // Finish adds no line when the last one already showed this count; the initial -1 lets a run
    // without items print one.
    if (force && done == last_done_shown_) return;
    last_tenth_ = tenth;
  }
  last_ = now;
  last_done_shown_ = done;
  std::fprintf(out_, "%s%s: %zu/%zu %s, %s of %s%s", terminal_ ? "\r" : "", what_.c_str(), done,
               total_items_, items_.c_str(), MiB(bytes_).c_str(), MiB(total_bytes_).c_str(),
               terminal_ ? "\x1b[K" : "\n");
  std::fflush(out_);
}

}  // namespace varnelo::publish
