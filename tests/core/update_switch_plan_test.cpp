// An update's journal: its steps in the order the switch must take them,
// names for the old files that never meet a leftover, and the files a new
// release no longer has, letter case as Windows ignores it.
#include "release_switch/update_switch_plan.h"

#include <gtest/gtest.h>

#include <set>

namespace varnelo {
namespace {

TEST(UpdateSwitchPlan, StagedFilesThenDroppedOnesThenTheList) {
  const std::set<std::string> present = {"a.exe", "旧.txt", "log\\files.msgpack",
                                         "log\\staging\\1.old"};
  const auto exists = [&](const std::string& path) { return present.count(path) != 0; };
  UpdateSwitchFiles files;
  files.staged = {{"a.exe", "log\\staging\\0.new"}, {"数据\\新.dat", "log\\staging\\1.new"}};
  files.dropped = {"旧.txt", "gone-already.dll"};
  files.list = {"log\\files.msgpack", "log\\files.msgpack.tmp"};

  const SwitchJournal journal = PlanUpdateSwitch(files, "log\\staging\\", exists);
  const SwitchJournal expected = {{
      {"a.exe", "log\\staging\\0.new", "log\\staging\\0.old", true},
      // A file still in use from an earlier update holds 1.old.
      {"数据\\新.dat", "log\\staging\\1.new", "log\\staging\\1.old.1", false},
      // A dropped file that is not there has no step.
      {"旧.txt", "", "log\\staging\\2.old", true},
      {"log\\files.msgpack", "log\\files.msgpack.tmp", "log\\staging\\3.old", true},
  }};
  EXPECT_EQ(journal, expected);
  // What a start reads back is what was planned.
  EXPECT_EQ(ReadSwitchJournal(WriteSwitchJournal(journal)).journal, expected);
}

TEST(UpdateSwitchPlan, AsideNamesSkipEveryLeftover) {
  const std::set<std::string> present = {"s\\4.old", "s\\4.old.1", "s\\4.old.2"};
  const auto exists = [&](const std::string& path) { return present.count(path) != 0; };
  EXPECT_EQ(AsideNameFor("s\\", 4, exists), "s\\4.old.3");
  EXPECT_EQ(AsideNameFor("s\\", 5, exists), "s\\5.old");
}

TEST(UpdateSwitchPlan, DroppedPathsIgnoreLetterCaseAsWindowsDoes) {
  struct Case {
    std::vector<std::string> old_paths, new_paths, dropped;
  } cases[] = {
      {{"a.exe", "b.dll"}, {"a.exe"}, {"b.dll"}},
      // Only spelt differently: the same file, kept.
      {{"Lib\\Core.DLL"}, {"lib\\core.dll"}, {}},
      {{"数据\\Ä.txt"}, {"数据\\ä.TXT"}, {}},
      // Windows folds "ß" to itself, so "SS" is another file.
      {{"straße.txt"}, {"STRASSE.TXT"}, {"straße.txt"}},
      // Named twice by the old list: removed once.
      {{"x.txt", "X.TXT"}, {}, {"x.txt"}},
      {{}, {"new.txt"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DroppedPaths(c.old_paths, c.new_paths), c.dropped)
        << (c.old_paths.empty() ? std::string() : c.old_paths.front());
  }
}

}  // namespace
}  // namespace varnelo
