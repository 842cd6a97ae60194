/* avdb_enrol PATH ID — enrols one synthetic 256 x 256 signature into the
 * database at PATH with add_AVDB_ITEM_at and exits 0 (1 when the enrolment
 * fails, 2 on a bad command line). The record is named "enrol-ID", has
 * subject ID, anchor (ID mod 256, 7) and sample i = enrol_sample(ID, i), so
 * a test can tell every record apart and check it byte for byte.
 *
 * avdb_enrol PATH remove SUBJECT — takes every record of SUBJECT out of the
 * database at PATH with remove_AVDB_RECORDS and exits 0 (1 when it fails).
 *
 * Just before enrolling or removing it writes one byte, "r", to standard
 * output: a test that kills them at random moments aims its kills from
 * there. */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "avdb.h"
#include "avdb_enrol.h"

/* Says it is about to start; nobody listening is no reason to stop. */
static void ready() {
  if (write(1, "r", 1) != 1) {
  }
}

int main(int argc, char **argv) {
  if (argc == 4 && strcmp(argv[2], "remove") == 0) {
    AVDB_REMOVAL what = {};
    what.subject_ID = atoi(argv[3]);
    ready();
    return remove_AVDB_RECORDS(argv[1], &what, nullptr) < 0 ? 1 : 0;
  }
  if (argc != 3) return 2;
  const int id = atoi(argv[2]);
  GS16IMAGE *sig = create_GS16IMAGE(kEnrolSide, kEnrolSide);
  if (!sig) return 1;
  for (int i = 0; i < kEnrolSide * kEnrolSide; ++i) sig->gs[i] = enrol_sample(id, i);
  char name[32];
  enrol_name(id, name, sizeof name);
  ready();
  const int rc = add_AVDB_ITEM_at(argv[1], sig, id % 256, 7, name, id);
  free_GS16IMAGE(sig);
  return rc == 0 ? 0 : 1;
}
