// Publication of a product into a repository folder, as the installer reads
// it. The repository layout below its root:
//
//   upload/ZOLMAR/<remote name>  one 7z archive per product file
//   upload/ZOLMAR/7z.dll         the archive library
//   upload/ZOLMAR/<remote name of log\files.msgpack>  the file list
//   .varnelo-publish/            the publisher's lock and records
//
// Everything is checked before anything is written. Archives come first, then
// 7z.dll, and the file list last, each replaced atomically, so a server never
// serves a list whose archives are not all in place.
#pragma once

#include <cstdio>

#include "tools/publish/options.h"

namespace varnelo::publish {

// Publishes; the progress line goes to `progress` (a terminal gets one line
// rewritten in place), the summary to `report`. Raises std::runtime_error with
// the reasons when it refuses or fails; the live list is then untouched.
void Publish(const Options& options, std::FILE* progress, std::FILE* report);

}  // namespace varnelo::publish
