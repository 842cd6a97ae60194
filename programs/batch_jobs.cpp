/* batch_jobs — a count from the command line, the cores online. */
#include "batch_jobs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

bool parse_count(const char *s, int lo, int hi, int *out) {
  char *end = nullptr;
  errno = 0;
  const long v = strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return false;
  *out = (int)v;
  return true;
}

int cores_online() {
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  return cores > 0 ? (int)cores : 1;
}
