#include <cstdio>
#include <iostream>

#include "platform/banner.h"

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 1 << 16);
  std::cout << velmora::App("Velmora Studio", "Aug 23, 2026") << std::flush;
  return 0;
}
