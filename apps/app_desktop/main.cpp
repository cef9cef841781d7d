#include <iostream>

#include "platform/banner.h"

int main() {
  std::cout << velmora::App("Velmora Studio", "Aug 23, 2026") << std::flush;
  return 0;
}
