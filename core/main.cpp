#include <cstdio>
int main() {
  std::fputs("vostrel: 창 호스트가 아직 없다\n", stderr);
  return 2;
}
