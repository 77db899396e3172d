// Docker Compose as far as `tembra up` asks: that it is installed. For the
// journeys of tembra.exe under wine, found on the search path as
// docker-compose.exe.
#include <cstdio>

int main() {
  std::printf("Docker Compose version v2.0.0 (stub of the Windows journeys)\n");
  return 0;
}
