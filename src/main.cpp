#include <cstdio>

int main() {
  std::puts("Scribbleboard v 1.00");
  return 0;
}
