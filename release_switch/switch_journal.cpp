/*
 * Turns the steps of a switch into the journal text and back, so that a text cut short or damaged
 * can be told from a whole one. The writer closes the step lines with their count and a hash of
 * everything above. The reader collects steps until that end line and hands the journal out only
 * when both agree; otherwise the steps read so far are dropped and a problem is returned.
 */
#include "release_switch/switch_journal.h"

#include <charconv>
#include <cstdio>

namespace varnelo {
namespace {

constexpr std::string_view kFirstLine = "varnelo-switch 1";
constexpr std::string_view kEndWord = "end ";

uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    // Through unsigned char, so a byte above 0x7F, as UTF-8 paths can hold, is not sign-extended
    // into the upper bits of the hash.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string Hex64(uint64_t value) {
  // Sixteen digits and the terminating null; zero padding keeps the width fixed, since the reader
  // compares the digest as text.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Splits a step's line at its tabs into exactly four fields.
bool SplitStep(std::string_view line, SwitchStep& step) {
  std::string_view fields[4];
  size_t start = 0;
  for (size_t i = 0; i < 4; ++i) {
    const size_t tab = line.find('\t', start);
    // A tab must follow each of the first three fields and none the fourth: a line of three fields
    // fails at i = 2 for want of a tab, one of five at i = 3.
    if ((tab == std::string_view::npos) != (i == 3)) return false;
    fields[i] = line.substr(start, tab == std::string_view::npos ? line.npos : tab - start);
    start = tab + 1;
  }
  if (fields[0].empty() || fields[2].empty() || (fields[3] != "R" && fields[3] != "N")) {
    return false;
  }
  step.target = std::string(fields[0]);
  step.staged = std::string(fields[1]);
  step.aside = std::string(fields[2]);
  step.replaces = fields[3] == "R";
  return true;
}

}  // namespace

const char* to_string(JournalProblem problem) {
  switch (problem) {
    case JournalProblem::kNotAJournal: return "not-a-journal";
    case JournalProblem::kBadStep: return "bad-step";
    case JournalProblem::kNoEnd: return "no-end";
    case JournalProblem::kCountMismatch: return "count-mismatch";
    case JournalProblem::kDigestMismatch: return "digest-mismatch";
  }
  return "?";
}

std::string WriteSwitchJournal(const SwitchJournal& journal) {
  std::string text(kFirstLine);
  text += '\n';
  for (const SwitchStep& step : journal.steps) {
    text += step.target + '\t' + step.staged + '\t' + step.aside + '\t' +
            (step.replaces ? "R" : "N") + '\n';
  }
  // The right side is evaluated before anything is appended, so the hash covers the first line and
  // the steps but not the end line itself.
  text += std::string(kEndWord) + std::to_string(journal.steps.size()) + ' ' + Hex64(Fnv1a64(text)) +
          '\n';
  return text;
}

JournalReading ReadSwitchJournal(std::string_view text) {
  JournalReading reading;
  if (text.substr(0, kFirstLine.size() + 1) != std::string(kFirstLine) + '\n') return reading;
  SwitchJournal journal;
  size_t position = kFirstLine.size() + 1;
  while (position < text.size()) {
    const size_t end = text.find('\n', position);
    if (end == std::string_view::npos) break;  // a last line cut short
    const std::string_view line = text.substr(position, end - position);
    if (line.substr(0, kEndWord.size()) == kEndWord) {
      const std::string_view rest = line.substr(kEndWord.size());
      const size_t blank = rest.find(' ');
      size_t count = 0;
      const std::string_view count_text = rest.substr(0, blank);
      const auto parsed = std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
      // A missing blank is refused here, before `blank + 1` is used below; the ptr test refuses a
      // count with trailing characters, such as `3x`.
      if (blank == std::string_view::npos || parsed.ec != std::errc() ||
          parsed.ptr != count_text.data() + count_text.size() || count != journal.steps.size()) {
        reading.problem = JournalProblem::kCountMismatch;
        return reading;
      }
      // `position` is still the start of the end line, so this hashes what the writer hashed; text
      // after the end line is refused too.
      if (rest.substr(blank + 1) != Hex64(Fnv1a64(text.substr(0, position))) ||
          end + 1 != text.size()) {
        reading.problem = JournalProblem::kDigestMismatch;
        return reading;
      }
      reading.journal = std::move(journal);
      return reading;
    }
    SwitchStep step;
    if (!SplitStep(line, step)) {
      reading.problem = JournalProblem::kBadStep;
      return reading;
    }
    journal.steps.push_back(std::move(step));
    position = end + 1;
  }
  reading.problem = JournalProblem::kNoEnd;
  return reading;
}

}  // namespace varnelo
