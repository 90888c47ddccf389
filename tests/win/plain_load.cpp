// Loads a DLL by its bare name with the default search order, in which the
// program's own folder comes first: what a program does that takes no care.
// The planted-DLL tests run it to show that a planted copy is taken that way.
//   plain_load.exe NAME.dll     exit code 0: loaded, 1: not loaded
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  return ::LoadLibraryW(argv[1]) != nullptr ? 0 : 1;
}
