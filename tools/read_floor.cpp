// The floor of a run's cost: only reads and parses the two data files of the
// working directory (mv664.dat and rec664.txt) with plain C library calls, and
// prints what it read so that nothing is optimised away. The whole program is
// timed against this (see scripts/time_run.sh).
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main() {
  static char line[1 << 16];
  double checksum = 0.0;
  long values = 0;

  std::FILE* db = std::fopen("mv664.dat", "r");
  if (!db) return 1;
  if (!std::fgets(line, sizeof line, db)) return 1;  // header
  while (std::fgets(line, sizeof line, db)) {
    char* p = line;
    char* end = nullptr;
    for (float v = std::strtof(p, &end); end != p; v = std::strtof(p, &end)) {
      checksum += static_cast<double>(v);
      ++values;
      p = end;
    }
  }
  std::fclose(db);

  std::FILE* rec = std::fopen("rec664.txt", "r");
  if (!rec) return 1;
  while (std::fgets(line, sizeof line, rec)) {
    std::size_t n = std::strlen(line);
    for (std::size_t k = 0; k + 4 <= n; k += 4) {
      char field[5] = {line[k], line[k + 1], line[k + 2], line[k + 3], 0};
      checksum += std::atoi(field);
      ++values;
    }
  }
  std::fclose(rec);
  std::printf("%ld values, checksum %.3f\n", values, checksum);
  return 0;
}
