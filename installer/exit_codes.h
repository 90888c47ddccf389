// The exit codes of VarneloSetup.exe. They are a promise to the scripts of
// IT staff (docs/using.md, "For IT staff"): never renumber one.
//
//   code  name                 the run ...
//   ----  -------------------  ------------------------------------------------
//     0   kSuccess             installed, updated or uninstalled everything
//     1   kUnexpected          met an error of no kind below (e.g. a shortcut
//                              could not be made, a helper thread could not be
//                              started; the log says which)
//     2   kCommandLine         could not use its command line: an unknown
//                              argument, a switch without its value, /D= with
//                              /uninstall, a /LOG= file that cannot be written
//     3   kCancelled           was cancelled: the user answered No, or the run
//                              was stopped
//     4   kFolder              refused the install folder (desktop, drive root,
//                              not a full path, too short), could not make it,
//                              or may not change the installation in it (made
//                              by a program started as administrator)
//     5   kList                failed on the file list: not fetched, unreadable,
//                              not signed by the maker, older than the
//                              installed one, or naming a path it may not use
//     6   kArchive             failed on an archive or on 7z.dll: not fetched,
//                              too slow, too large, not unpacked, not the
//                              library the program is built for
//     7   kDigest              found an unpacked file whose MD5 digest is not
//                              the list's
//     8   kDisk                could not write, move or delete a file, or would
//                              have left less than the free-space reserve
//     9   kNothingToUninstall  (/uninstall) found no installation in its folder
//
// Without arguments the program shows its window and ends with 0, as it
// always did. What a failure's code is: run_failures.h.
#pragma once

namespace varnelo {

enum class ExitCode : int {
  kSuccess = 0,
  kUnexpected = 1,
  kCommandLine = 2,
  kCancelled = 3,
  kFolder = 4,
  kList = 5,
  kArchive = 6,
  kDigest = 7,
  kDisk = 8,
  kNothingToUninstall = 9,
};

}  // namespace varnelo
