/*
 * Turns an install folder's kept file list into a state, its usable paths and a publication time.
 * Judging the bytes is separate from reading them, so both entry points reach the same verdict.
 */
#include "update/kept_list.h"

#include <windows.h>

#include "common/relative_path.h"
#include "format/file_list_reader.h"
#include "format/repository_contract.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "update/list_policy.h"

namespace varnelo {

KeptList ReadKeptList(const std::wstring& install_folder) {
  const std::wstring path = install_folder + AsciiToWide(contract::kListRelativePath);
  if (!FileExists(path)) return {};
  std::string document;
  // A list that is there but cannot be read must not pass for kMissing, which means that nothing
  // is installed.
  if (ReadWholeFile(path, kMaxListBytes, document) != 0) return {KeptListState::kUnreadable, {}, {}};
  return KeptListOf(document);
}

KeptList KeptListOf(std::string_view document) {
  KeptList kept;
  kept.state = KeptListState::kUnreadable;
  const ParsedFileList list = ParseFileList(document);
  if (!list.ok()) return kept;
  for (const FileListEntry& entry : list.entries) {
    std::wstring relative_path = ToWide(entry.relative_path);
    if (!IsSafeRelativePath(relative_path)) continue;
    kept.relative_paths.push_back(std::move(relative_path));
  }
  // A missing or too late time leaves published empty; the paths still count.
  if (list.published && *list.published <= kLatestPublishedTime) {
    kept.published = static_cast<int64_t>(*list.published);
  }
  kept.state = KeptListState::kRead;
  return kept;
}

}  // namespace varnelo
