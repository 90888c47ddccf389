// Publication of a product into a repository folder, as the installer reads
// it. The repository layout below its root:
//
//   upload/ZOLMAR/<remote name>  one 7z archive per product file
//   upload/ZOLMAR/7z.dll         the archive library
//   upload/ZOLMAR/packs/         the packs and pack indexes of the kept
//                                releases (format/pack_index.h)
//   upload/ZOLMAR/<remote name of log\files.msgpack>  the file list
//   upload/ZOLMAR/<remote name of log\files.timestamp>  its timestamp
//                                (signing/timestamp_writer.h), beside a signed
//                                list only
//   .varnelo-publish/            never served: the lock, the archives'
//                                records (state), the kept releases
//                                (history, release_history.h), the
//                                archives of their file versions (versions/,
//                                version_store.h) and the patches made
//                                (patches/, patches/patch_store.h), and the
//                                timestamps' record (timestamp,
//                                signing/timestamp_record.h)
//
// Everything is checked before anything is written. Archives come first, then
// 7z.dll, the packs and the index, the file list and its timestamp last, each
// replaced atomically, so a server never serves a list whose archives, packs
// or index are not all in place. What no kept release needs is removed after
// the timestamp.
#pragma once

#include <cstdio>

#include "tools/publish/options.h"

namespace varnelo::publish {

// Publishes; the progress line goes to `progress` (a terminal gets one line
// rewritten in place), the summary to `report`. Raises std::runtime_error with
// the reasons when it refuses or fails; the live list is then untouched.
void Publish(const Options& options, std::FILE* progress, std::FILE* report);

// Signs a new timestamp, with a later version and expiry, for the signed list
// the repository serves (`options` as --refresh takes them), and says so on
// `report` in one line. Changes nothing else that is served. Raises
// std::runtime_error with the reasons when it refuses or fails.
void RefreshTimestamp(const Options& options, std::FILE* report);

}  // namespace varnelo::publish
