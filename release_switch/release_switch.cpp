#include "release_switch/release_switch.h"

namespace varnelo {
namespace {

struct StepFailure {
  std::string path;
  uint32_t error = 0;
  // A forward step found a file where its old file was to go aside: it moved
  // nothing, and going back must not take that file for the old one.
  bool blocked = false;
};

// Renames and remembers the first failure.
bool Rename(SwitchFiles& files, const std::string& from, const std::string& to,
            StepFailure& failure) {
  const uint32_t error = files.Rename(from, to);
  if (error == 0) return true;
  failure.path = from;
  failure.error = error;
  return false;
}

// The new bytes of a step that has reached its last state are in the target.
bool StepDone(const SwitchStep& step, bool target, bool aside) {
  return target && (aside || !step.replaces);
}

bool CanComplete(const SwitchStep& step, SwitchFiles& files) {
  if (step.staged.empty() || files.Exists(step.staged)) return true;
  return StepDone(step, files.Exists(step.target), files.Exists(step.aside));
}

// Takes one step to its last state from whichever state it is in.
bool Forward(const SwitchStep& step, SwitchFiles& files, StepFailure& failure) {
  const bool target = files.Exists(step.target);
  const bool aside = files.Exists(step.aside);
  if (!step.staged.empty() && !files.Exists(step.staged)) {
    if (StepDone(step, target, aside)) return true;
    failure.path = step.staged;
    failure.error = kStagedFileMissing;
    return false;
  }
  if (target) {
    if (aside) {
      failure.path = step.aside;
      failure.error = kUnexpectedFile;
      failure.blocked = true;
      return false;
    }
    if (!Rename(files, step.target, step.aside, failure)) return false;
  }
  return step.staged.empty() || Rename(files, step.staged, step.target, failure);
}

// Takes one step back to its first state from whichever state it is in.
bool Back(const SwitchStep& step, SwitchFiles& files, StepFailure& failure) {
  bool target = files.Exists(step.target);
  const bool aside = files.Exists(step.aside);
  if (!step.staged.empty() && !files.Exists(step.staged) && StepDone(step, target, aside)) {
    if (!Rename(files, step.target, step.staged, failure)) return false;
    target = false;
  }
  if (!aside) return true;
  if (target) {
    failure.path = step.target;
    failure.error = kUnexpectedFile;
    return false;
  }
  return Rename(files, step.aside, step.target, failure);
}

// Undoes steps [0, count) in reverse order; every step is tried, so one that
// cannot go back keeps no other from going back.
SwitchOutcome Undo(const SwitchJournal& journal, size_t count, SwitchFiles& files,
                   SwitchOutcome outcome) {
  outcome.end = SwitchEnd::kUndone;
  for (size_t i = count; i-- > 0;) {
    StepFailure failure;
    if (!Back(journal.steps[i], files, failure) && outcome.end != SwitchEnd::kStuck) {
      outcome.end = SwitchEnd::kStuck;
      outcome.stuck_path = failure.path;
      outcome.stuck_error = failure.error;
    }
  }
  return outcome;
}

}  // namespace

const char* to_string(SwitchEnd end) {
  switch (end) {
    case SwitchEnd::kSwitched: return "switched";
    case SwitchEnd::kUndone: return "undone";
    case SwitchEnd::kStuck: return "stuck";
  }
  return "?";
}

SwitchOutcome RunSwitch(const SwitchJournal& journal, SwitchFiles& files) {
  for (size_t i = 0; i < journal.steps.size(); ++i) {
    StepFailure failure;
    if (!Forward(journal.steps[i], files, failure)) {
      SwitchOutcome outcome;
      outcome.failed_path = failure.path;
      outcome.error = failure.error;
      // The failed step itself may be half done (its old file set aside, by
      // this run or by the one that was cut), unless it was blocked.
      return Undo(journal, failure.blocked ? i : i + 1, files, outcome);
    }
  }
  return {};
}

SwitchOutcome FinishSwitch(const SwitchJournal& journal, SwitchFiles& files) {
  for (const SwitchStep& step : journal.steps) {
    if (!CanComplete(step, files)) {
      SwitchOutcome outcome;
      outcome.failed_path = step.staged;
      outcome.error = kStagedFileMissing;
      return Undo(journal, journal.steps.size(), files, outcome);
    }
  }
  return RunSwitch(journal, files);
}

}  // namespace varnelo
