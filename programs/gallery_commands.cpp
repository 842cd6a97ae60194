/* gallery_commands — list, remove and repair, in words (see the header). */
#include "gallery_commands.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "avdb.h"

namespace {

/* The status of a command that found nothing to do. */
constexpr int kNothingDone = 2;

// Only exactly 1 takes the singular: "0 records", "1 record", "2 records".
std::string plural(long n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Records go to standard output and every remark to standard error, so redirected output holds
// record lines only. Whatever records were filled in are printed before the status is looked at.
int list(const char *db) {
  std::vector<AVDB_RECORD> records;
  std::string tail;
  const int status = list_AVDB_RECORDS(db, &records, &tail);
  // A subject may have several records; the set counts each number once for the summary.
  std::set<int> subjects;
  for (const AVDB_RECORD &r : records) {
    subjects.insert(r.subject_ID);
    printf("subject %d %s at byte %llu: %d x %d samples, anchor (%d, %d)%s\n", r.subject_ID,
           quoted_AVDB_NAME(r.sig_ID).c_str(), (unsigned long long)r.offset, r.w, r.h, r.com_x,
           r.com_y, r.w && r.h ? "" : " (no image: classification skips it)");
  }
  // Standard output may be buffered; without the flush the remarks on standard error could appear
  // ahead of the records.
  fflush(stdout);
  if (status < 0) return -1;
  if (!tail.empty())
    fprintf(stderr, "ambulo: \"%s\" ends in %s; the next \"ambulo add\" cuts it off\n", db,
            tail.c_str());
  if (records.empty()) {
    fprintf(stderr, "ambulo: nobody is enrolled in \"%s\"\n", db);
    return kNothingDone;
  }
  fprintf(stderr, "ambulo: %s of %s in \"%s\"\n",
          plural((long)records.size(), "record", "records").c_str(),
          plural((long)subjects.size(), "subject", "subjects").c_str(), db);
  return 0;
}

int remove_records(const COMMAND_LINE *c, const char *db) {
  AVDB_REMOVAL what = {};
  // by_offset tells which of the two keys was given; the other still holds its zero from the
  // parser.
  what.by_offset = c->by_offset;
  what.subject_ID = c->subjectID;
  what.offset = c->offset;
  long left = 0;
  const long removed = remove_AVDB_RECORDS(db, &what, &left);
  if (removed < 0) return -1;
  // Zero is not a failure: it means no record matched, and gets its own status and a message
  // fitting the key used.
  if (removed == 0) {
    if (c->by_offset)
      fprintf(stderr,
              "ambulo: no record starts at byte %llu of \"%s\" (\"ambulo list\" gives where they "
              "start); nothing removed\n",
              c->offset, db);
    else
      fprintf(stderr, "ambulo: subject %d is not enrolled in \"%s\"; nothing removed\n",
              c->subjectID, db);
    return kNothingDone;
  }
  if (c->by_offset)
    fprintf(stderr, "ambulo: removed the record at byte %llu from \"%s\"; %s left\n", c->offset, db,
            plural(left, "record", "records").c_str());
  else
    fprintf(stderr, "ambulo: removed %s of subject %d from \"%s\"; %s left\n",
            plural(removed, "record", "records").c_str(), c->subjectID, db,
            plural(left, "record", "records").c_str());
  return 0;
}

int repair(const char *db) {
  AVDB_REPAIR done;
  // Three outcomes: negative for a failure, 0 when there was nothing to repair, and otherwise a
  // repair whose details are in done.
  const int status = repair_AVDB(db, &done);
  if (status < 0) return -1;
  if (status == 0) {
    fprintf(stderr, "ambulo: \"%s\" holds whole records only; nothing to repair\n", db);
    return kNothingDone;
  }
  for (const std::string &line : done.left_out)
    fprintf(stderr, "ambulo: left out %s\n", line.c_str());
  fprintf(stderr, "ambulo: repaired \"%s\": %s kept; the old file is kept as \"%s\"\n", db,
          plural(done.kept, "whole record", "whole records").c_str(), done.backup.c_str());
  return 0;
}

}  // namespace

// Gives 0 when the command did its work, kNothingDone when there was nothing to list, remove or
// repair, and -1 on failure or for a mode that is not one of the database's.
int run_gallery_command(const COMMAND_LINE *c) {
  const char *db = c->database ? c->database : "avdb.bin";
  switch (c->mode) {
    case MODE_LIST:
      return list(db);
    case MODE_REMOVE:
      return remove_records(c, db);
    case MODE_REPAIR:
      return repair(db);
    default:
      return -1;
  }
}
