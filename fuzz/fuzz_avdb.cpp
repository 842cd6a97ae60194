/* The database reader and its recovery over arbitrary bytes: every input is
 * written as "avdb.bin", and a model made here says where its whole records
 * end and whether what follows is nothing, a torn record (one a crash can
 * leave: a header of text padded with zeros and a size of 1 .. 4096 x 4096
 * samples, running past the end, and no such header that fits anywhere
 * after it) or damage. Then it is
 *  1. classified against one small query signature (mirrored or not, with
 *     or without a rejection threshold and its clear-match rule, by the
 *     whole signatures or as grids, as the input picks), which must fail on
 *     damage and otherwise compare exactly the whole records, and by the
 *     plain form, whose answer must be the plain verdict's;
 *  2. loaded as a gallery and matched, which must give the same verdict,
 *     and listed, which must give the same records;
 *  3. enrolled into: on damage the file must stay as it was; otherwise it
 *     must then be its whole records, bit for bit, followed by the new
 *     record, whatever torn tail it had;
 *  4. classified again, which must find the new record at distance 0 after
 *     all the earlier whole ones;
 *  5. when damaged (one input in four), repaired: the new file must be
 *     whole records only, each found in the input, and the input kept
 *     beside it.
 * Any difference aborts, which the fuzzer reports as a crash. */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "avdb.h"
#include "fuzz_input.h"

namespace {

constexpr int kW = 24, kH = 16, kX = 12, kY = 8, kSubject = 77;
const char kName[] = "fuzz-probe";

GS16IMAGE *query;
std::string record; /* the query's record, encoded here */

void le(std::string &s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += (char)(v >> (8 * i) & 0xff);
}

uint64_t le16(const uint8_t *p) { return (uint64_t)(p[0] | p[1] << 8); }

/* Bytes up to the end of the last whole record, and how many of the whole
 * records have samples (records of size 0 are skipped by classification).
 * A record has a name that is not empty. */
size_t whole_prefix(const uint8_t *data, size_t size, int *with_samples, int *records) {
  size_t off = 0;
  *with_samples = *records = 0;
  while (size - off >= 76 && data[off] != 0) {
    const uint64_t w = le16(data + off + 72), h = le16(data + off + 74);
    const uint64_t len = 76 + 2 * w * h;
    if (len > size - off) break;
    if (w && h) ++*with_samples;
    ++*records;
    off += (size_t)len;
  }
  return off;
}

/* The n (up to 76) bytes at h begin a record of the kind a crash leaves. */
bool crash_header(const uint8_t *h, size_t n) {
  const size_t name = n < 64 ? n : 64;
  if (name > 0 && h[0] == 0) return false;
  size_t end = 0;
  while (end < name && h[end] != 0) {
    if (h[end] < 0x20 || h[end] == 0x7f) return false;
    ++end;
  }
  for (size_t i = end; i < name; ++i)
    if (h[i] != 0) return false;
  if (n >= 74 && le16(h + 72) == 0) return false;
  if (n >= 76 && (le16(h + 74) == 0 || le16(h + 72) * le16(h + 74) > 4096 * 4096)) return false;
  return true;
}

/* Whether what follows the whole records (at whole) is damage. */
bool damaged_after(const uint8_t *data, size_t size, size_t whole) {
  if (whole == size) return false;
  const size_t have = size - whole < 76 ? size - whole : 76;
  if (!crash_header(data + whole, have)) return true;
  for (size_t p = whole + 1; p + 76 <= size; ++p)
    if (crash_header(data + p, 76) &&
        76 + 2 * le16(data + p + 72) * le16(data + p + 74) <= size - p)
      return true;
  return false;
}

std::string read_all(const char *path) {
  std::string s;
  FILE *f = fopen(path, "rb");
  if (!f) mismatch("database unreadable after enrolment", 0, 0, 0);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

void same_verdict(const AVDB_VERDICT &a, const AVDB_VERDICT &b) {
  if (a.subject != b.subject) mismatch("gallery subject", a.subject, b.subject, 0);
  if (a.unknown != b.unknown) mismatch("gallery unknown", a.unknown, b.unknown, 0);
  if (a.other_dist != b.other_dist) mismatch("gallery other", a.other_dist, b.other_dist, 0);
  if (a.judgement.value != b.judgement.value)
    mismatch("gallery judged", a.judgement.value, b.judgement.value, 0);
  if (a.judgement.bound != b.judgement.bound)
    mismatch("gallery bound", a.judgement.bound, b.judgement.bound, 0);
  if (a.compared != b.compared) mismatch("gallery compared", a.compared, b.compared, 0);
  if (a.kept != b.kept) mismatch("gallery kept", a.kept, b.kept, 0);
  for (int i = 0; i < a.kept; ++i) {
    const AVDB_MATCH &x = a.nearest[i], &y = b.nearest[i];
    if (x.dist != y.dist) mismatch("gallery distance", x.dist, y.dist, i);
    if (x.subject_ID != y.subject_ID) mismatch("gallery subject_ID", x.subject_ID, y.subject_ID, i);
    if (x.kcnt != y.kcnt) mismatch("gallery votes", x.kcnt, y.kcnt, i);
    if (x.mirrored != y.mirrored) mismatch("gallery orientation", x.mirrored, y.mirrored, i);
    if (strcmp(x.sig_ID, y.sig_ID) != 0) mismatch("gallery name", 0, 0, i);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  enter_scratch_dir();
  query = create_GS16IMAGE(kW, kH);
  for (int i = 0; i < kW * kH; ++i) query->gs[i] = (int16_t)(i * 97 - 9000);
  record = kName;
  record.resize(64, '\0');
  le(record, kSubject, 4);
  le(record, kX, 2);
  le(record, kY, 2);
  le(record, kW, 2);
  le(record, kH, 2);
  for (int i = 0; i < kW * kH; ++i) le(record, (uint16_t)query->gs[i], 2);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  write_bytes("avdb.bin", data, size);
  int records = 0, all_records = 0;
  const size_t whole = whole_prefix(data, size, &records, &all_records);
  const bool damaged = damaged_after(data, size, whole);
  const long reject = size % 3 == 0 && size ? 1 + 997L * data[0] : 0;
  AVDB_OPTIONS opts;
  opts.mirror = (int)(size & 1);
  opts.row_slack = size > 3 ? data[3] % 5 : 0;
  opts.decide.reject = reject;
  /* The clear-match rule, up to a bound the walk's own steps raise. */
  opts.decide.reject_ratio_percent = size > 2 ? data[2] % 101 : 0;
  opts.decide.reject_steps = 1;
  opts.step_distance = size > 1 ? reject + 4999L * data[1] : 0;
  /* The grid match too, judged by the whole-signature rule or by the
   * gallery's own scale. */
  opts.part_match = size % 5 == 1;
  opts.decide.accept_percent = opts.part_match && size > 4 ? data[4] % 3 * 50 : 0;

  AVDB_VERDICT streamed;
  const int classified =
      classify_AVDB_ITEM_at("avdb.bin", query, kX, kY, &opts, nullptr, &streamed);
  if ((classified != 0) != damaged) mismatch("classification on damage", classified, damaged, 0);
  AVDB_GALLERY g;
  const int loaded = load_AVDB_GALLERY("avdb.bin", &g);
  if ((loaded != 0) != damaged) mismatch("gallery load on damage", loaded, damaged, 0);
  std::vector<AVDB_RECORD> listed;
  const int list_status = list_AVDB_RECORDS("avdb.bin", &listed, nullptr);
  if ((list_status != 0) != damaged) mismatch("listing on damage", list_status, damaged, 0);

  if (damaged) {
    if (add_AVDB_ITEM_at("avdb.bin", query, kX, kY, kName, kSubject) != -1)
      mismatch("enrolment into damage", 0, -1, 0);
    const std::string after = read_all("avdb.bin");
    if (after.size() != size || memcmp(after.data(), data, size) != 0)
      mismatch("damaged file changed", (long)after.size(), (long)size, 0);
    /* A repair syncs two files and the folder: one damaged input in four
     * is repaired, so that the others keep the fuzzer fast. */
    AVDB_REPAIR repair;
    if (size % 4 == 0 && repair_AVDB("avdb.bin", &repair) == 1) {
      const std::string kept = read_all("avdb.bin"), old = read_all(repair.backup.c_str());
      if (old.size() != size || memcmp(old.data(), data, size) != 0)
        mismatch("old file not kept", (long)old.size(), (long)size, 0);
      int with = 0, n = 0;
      const uint8_t *k = (const uint8_t *)kept.data();
      if (whole_prefix(k, kept.size(), &with, &n) != kept.size() || n != repair.kept)
        mismatch("repaired file not whole", n, repair.kept, 0);
      for (size_t off = 0; off < kept.size();) {
        const size_t len = 76 + 2 * le16(k + off + 72) * le16(k + off + 74);
        if (!memmem(data, size, k + off, len))
          mismatch("a record not in the input", (long)off, 0, 0);
        off += len;
      }
      remove(repair.backup.c_str());
    }
    return 0;
  }

  if (streamed.compared != records) mismatch("records compared", streamed.compared, records, 0);
  if ((int)listed.size() != all_records)
    mismatch("records listed", (long)listed.size(), all_records, 0);
  AVDB_VERDICT plain;
  if (classify_AVDB_ITEM_at(nullptr, query, kX, kY, nullptr, nullptr, &plain) != 0)
    mismatch("plain classification failed", -1, 0, 0);
  const int16_t answer = classify_AVDB_ITEM(query, kX, kY);
  if (answer != (int16_t)plain.subject) mismatch("plain answer", answer, plain.subject, 0);

  if (g.count != records) mismatch("gallery entries", g.count, records, 0);
  AVDB_VERDICT matched;
  if (match_AVDB_GALLERY(&g, query, kX, kY, &opts, nullptr, nullptr, &matched) != 0)
    mismatch("gallery match failed", -1, 0, 0);
  same_verdict(matched, streamed);
  free_AVDB_GALLERY(&g);

  if (add_AVDB_ITEM_at("avdb.bin", query, kX, kY, kName, kSubject) != 0)
    mismatch("enrolment failed", -1, 0, 0);
  const std::string after = read_all("avdb.bin");
  if (after.size() != whole + record.size())
    mismatch("length after enrolment", (long)after.size(), (long)(whole + record.size()), 0);
  if (memcmp(after.data(), data, whole) != 0) mismatch("whole records changed", 0, 0, 0);
  if (after.compare(whole, std::string::npos, record) != 0) mismatch("new record", 0, 0, 0);

  AVDB_VERDICT again;
  if (classify_AVDB_ITEM_at("avdb.bin", query, kX, kY, &opts, nullptr, &again) != 0)
    mismatch("classification after enrolment failed", -1, 0, 0);
  if (again.compared != records + 1)
    mismatch("records after enrolment", again.compared, records + 1, 0);
  if (again.nearest[0].dist != 0 || strcmp(again.nearest[0].sig_ID, kName) != 0)
    mismatch("new record not nearest", again.nearest[0].dist, 0, 0);
  return 0;
}
