/* What the enrolment helper avdb_enrol writes for an ID: shared by the
 * helper and the tests that check its records. */
#ifndef AMBULO_AVDB_ENROL_H
#define AMBULO_AVDB_ENROL_H

#include <cstdint>
#include <cstdio>

constexpr int kEnrolSide = 256;

inline int16_t enrol_sample(int id, int i) {
  return (int16_t)((unsigned)(i * 2654435761u + (unsigned)id * 40503u) >> 17);
}

inline void enrol_name(int id, char *name, size_t size) { snprintf(name, size, "enrol-%d", id); }

#endif
