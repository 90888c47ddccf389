// The served folder's packs/ (format/pack_index.h): packs and indexes, each
// named by content, written once and kept while a kept release names them.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "format/pack_index.h"

namespace varnelo::publish {

struct WrittenPack {
  PackFile file;
  std::vector<PackItem> items;  // in the order given
  bool already_there = false;   // an identical pack was kept
};

class PacksFolder {
 public:
  // `served` is the served folder; packs/ below it is created when missing,
  // and leftovers of an interrupted publication in it are removed.
  explicit PacksFolder(const std::string& served);

  // The pack of the files `items`, end to end, named by its SHA-256; an
  // identical pack already there is kept. `items` must not be empty.
  WrittenPack WritePack(const std::vector<std::string>& items) const;

  // Writes `bytes` as the index of the list whose SHA-256 is `list_sha256`;
  // false when that index was there with these very bytes (an unsigned list
  // published again), and was kept.
  bool WriteIndex(const Sha256Digest& list_sha256, std::string_view bytes) const;

  // The packs the index of `list_sha256` names, as remote names, with the
  // index's own; none when there is no readable index.
  std::set<std::string> NamedByIndex(const Sha256Digest& list_sha256) const;

  // Removes every pack and index whose remote name is not in `kept`.
  struct Removed {
    size_t packs = 0;
    size_t indexes = 0;
  };
  Removed KeepOnly(const std::set<std::string>& kept) const;

  // Flushes the folder's entries to disk.
  void Sync() const;

 private:
  std::string PathOf(const std::string& remote_name) const;

  std::string served_;
  std::string folder_;
};

}  // namespace varnelo::publish
