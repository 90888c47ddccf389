// The smallest Windows program of a preset: run under Wine, it shows whether
// this machine runs programs of the preset's bitness at all.
#include <cstdio>

int main() {
  std::printf("%d-bit Windows program ran\n", static_cast<int>(sizeof(void*) * 8));
  return 0;
}
