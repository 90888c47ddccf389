// The maker's patch commands on files: --make-patch and --apply-patch of
// varnelo-publish, for measuring binary patches on real releases.
// Failures raise std::runtime_error (posix_io.h's Fail).
#pragma once

#include <cstdio>
#include <string>

namespace varnelo::publish {

// Writes into `out_path` the raw patch that makes `new_path` from
// `old_path`; a line on `report` gives the sizes. Fails when the files are
// too large for the maker (patch_maker.h).
void MakePatchFile(const std::string& old_path, const std::string& new_path,
                   const std::string& out_path, std::FILE* report);

// Checks that `old_path` is the patch's old file (size and SHA-256), applies
// the raw patch `patch_path` to it through the installer's applier, reading
// the patch front to back and the old file in pieces, into `out_path`, and
// checks the result's SHA-256. `out_path` is removed after any failure.
void ApplyPatchFile(const std::string& old_path, const std::string& patch_path,
                    const std::string& out_path);

}  // namespace varnelo::publish
