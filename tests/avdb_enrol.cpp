/* avdb_enrol PATH ID — enrols one synthetic 256 x 256 signature into the
 * database at PATH with add_AVDB_ITEM_at and exits 0 (1 when the enrolment
 * fails, 2 on a bad command line). The record is named "enrol-ID", has
 * subject ID, anchor (ID mod 256, 7) and sample i = enrol_sample(ID, i), so
 * a test can tell every record apart and check it byte for byte.
 *
 * Just before enrolling it writes one byte, "r", to standard output: a test
 * that kills enrolments at random moments aims its kills from there. */
#include <unistd.h>

#include <cstdlib>

#include "avdb.h"
#include "avdb_enrol.h"

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  const int id = atoi(argv[2]);
  GS16IMAGE *sig = create_GS16IMAGE(kEnrolSide, kEnrolSide);
  if (!sig) return 1;
  for (int i = 0; i < kEnrolSide * kEnrolSide; ++i) sig->gs[i] = enrol_sample(id, i);
  char name[32];
  enrol_name(id, name, sizeof name);
  if (write(1, "r", 1) != 1) { /* nobody listening: enrol all the same */
  }
  const int rc = add_AVDB_ITEM_at(argv[1], sig, id % 256, 7, name, id);
  free_GS16IMAGE(sig);
  return rc == 0 ? 0 : 1;
}
