/*
 * Reads the list file kept in an installation and returns its paths and publishing number, with a
 * state that tells how far the reading came.
 */
#include "installer/kept_list.h"

#include <windows.h>

#include "common/relative_path.h"
#include "common/repository_contract.h"
#include "platform/file_system.h"
#include "platform/win_text.h"
#include "common/msgpack_reader.h"
#include "update/list_policy.h"

namespace varnelo {

KeptList ReadKeptList(const std::wstring& install_folder) {
  KeptList kept;
  // Joined without a separator, so install_folder must bring its trailing backslash.
  const std::wstring path = install_folder + AsciiToWide(contract::kListRelativePath);
  if (!FileExists(path)) return kept;
  // Set ahead of the reading, so that each early return below reports a file that exists but gave
  // no list.
  kept.state = KeptListState::kUnreadable;
  std::string document;
  if (ReadWholeFile(path, kMaxListBytes, document) != 0) return kept;
  MsgPackNode list;
  if (!list.LoadFromBytes(document).ok()) return kept;
  const MsgPackNode* files = list.ItemByName(u"files");
  if (files == nullptr || files->DataType() != MsgPackType::kMap) return kept;
  for (int i = 0; i < files->Count(); ++i) {
    const MsgPackNode* entry = files->Items(i);
    // One unusable entry is skipped and the rest still count.
    if (entry->KeyType() != MsgPackType::kString) continue;
    std::wstring relative_path = ToWide(entry->KeyAsString());
    if (!IsSafeRelativePath(relative_path)) continue;
    kept.relative_paths.push_back(std::move(relative_path));
  }
  const MsgPackNode* published = list.ItemByName(u"published");
  // A missing, non-integer or negative number leaves the default and does not make the list
  // unreadable.
  if (published != nullptr && published->DataType() == MsgPackType::kInteger &&
      published->AsInt64() >= 0) {
    kept.published = published->AsInt64();
  }
  kept.state = KeptListState::kRead;
  return kept;
}

}  // namespace varnelo
