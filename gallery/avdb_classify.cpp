/* avdb_classify — classification, which joins the database's three units:
 * it reads the records (avdb.cpp), compares each with the query
 * (avdb_distance.cpp), ranks them and votes (avdb_decision.cpp), and has the
 * decision unit (decision.h) judge the answer, measuring the whole
 * signatures where the decision judges those. classify_AVDB_ITEM_at
 * goes through the file and prints each whole record's distance, the
 * nearest and the vote; match_AVDB_GALLERY does the same on the records held
 * in memory and prints nothing.
 *
 * The grid match (part_match) needs the whole gallery before any distance:
 * its units and its scale are the gallery's own. Its records are read
 * first, then compared; the whole-signature match streams through the file.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "avdb.h"
#include "avdb_decision.h"
#include "avdb_distance.h"
#include "avdb_internal.h"
#include "name_text.h"

namespace {

/* A stored name as it is printed: control characters escaped. */
std::string shown(const char *sig_ID) { return printable_name(sig_ID, strlen(sig_ID)); }
/* Whether the classification was asked to stop. */
bool stopped(const AVDB_OPTIONS *opts) { return opts && opts->stop && *opts->stop; }

/* The line of one compared record. */
void print_distance(FILE *out, const AVDB_MATCH &m, bool mirroring) {
  if (mirroring)
    fprintf(out, " distance from \"%s\" = %ld (%s)\n", shown(m.sig_ID).c_str(), m.dist,
            m.mirrored ? "mirrored" : "as is");
  else
    fprintf(out, " distance from \"%s\" = %ld\n", shown(m.sig_ID).c_str(), m.dist);
  fflush(out);
}

/* The nearest, ranked, and the answer. */
void print_verdict(FILE *out, const AVDB_VERDICT *v) {
  for (int p = 0; p < v->kept; ++p) {
    const AVDB_MATCH *e = &v->nearest[p];
    fprintf(out, "i=%d: \"%s\" (%d) d=%ld\n", p + 1, shown(e->sig_ID).c_str(), e->subject_ID,
            e->dist);
  }
  if (v->unknown) {
    fprintf(out, "most likely subject id=unknown\n");
    fprintf(out, "nearest candidate id=%d \"%s\" d=%ld\n", v->nearest[0].subject_ID,
            shown(v->nearest[0].sig_ID).c_str(), v->nearest[0].dist);
  } else {
    fprintf(out, "most likely subject id=%d\n", v->subject);
  }
}


/* Counts the shaping of a compared record's signature into v. */
void count_shaping(AVDB_VERDICT *v, const GS16IMAGE *sig) {
  if (keeps_aspect_AVDB(sig))
    v->kept_aspect++;
  else
    v->stretched++;
}

/* Entries whose whole-signature distance judges the grid match's answer
 * under the whole rule: the nearest few by the grid match (among them the
 * answer and the nearest other subject). */
constexpr int kJudged = 8;

/* Whether what was prepared serves matching under opts. */
bool prepared_for(const AVDB_PREPARED *p, const AVDB_OPTIONS *opts) {
  if (!opts || !opts->part_match || !p->opts.part_match || p->opts.mirror != opts->mirror ||
      p->opts.projection != opts->projection)
    return false;
  const DECISION_RULES made = avdb::rules_of(&p->opts), wanted = avdb::rules_of(opts);
  return wants_scale_DECISION(&made) == wants_scale_DECISION(&wanted);
}

/* The distinct subjects of the entries with an image among items[0..n). */
int people_of(const AVDB_ITEM *items, int n) {
  std::vector<int> subjects;
  for (int i = 0; i < n; i++)
    if (items[i].fullsig && items[i].fullsig->gs) subjects.push_back(items[i].subject_ID);
  std::sort(subjects.begin(), subjects.end());
  return (int)(std::unique(subjects.begin(), subjects.end()) - subjects.begin());
}

/* The features of the entries items[0..n), their people and, when a share
 * of the scale may judge, the gallery's scale. */
void prepare(AVDB_PREPARED *p, const AVDB_ITEM *items, int n, const AVDB_OPTIONS *opts, int jobs) {
  p->opts = *opts;
  p->features.assign((size_t)n, avdb::FEATURES{});
  std::vector<const avdb::FEATURES *> all;
  std::vector<int> subjects;
  for (int i = 0; i < n && !stopped(opts); i++) {
    const AVDB_ITEM *e = &items[i];
    if (!e->fullsig || !e->fullsig->gs) continue;
    avdb::make_features(&p->features[(size_t)i], e->fullsig, e->com_x, opts);
    all.push_back(&p->features[(size_t)i]);
    subjects.push_back(e->subject_ID);
  }
  p->people = people_of(items, n);
  const DECISION_RULES rules = avdb::rules_of(opts);
  p->scale = wants_scale_DECISION(&rules)
                 ? avdb::gallery_scale(all.data(), subjects.data(), (int)all.size(), opts, jobs)
                 : -1;
}

/* What the whole rule judges of the grid match's answer: the whole-signature
 * distances of the answer's nearest entry and of the nearest entry of
 * another subject, among the kJudged nearest by the grid match. False when
 * the whole signatures could not be compared (the message is written). */
bool judged_on_signatures(JUDGED *in, const AVDB_VERDICT *v, const AVDB_ITEM *items, int n,
                          const long *dists, const avdb::PROBE *grid_probe,
                          const AVDB_OPTIONS *opts) {
  if (!grid_probe->as_is.fullsig) return false; /* a query that kept no signature */
  AVDB_OPTIONS whole = *opts;
  whole.part_match = 0;
  whole.projection = nullptr;
  avdb::PROBE probe;
  if (!avdb::make_probe(&probe, grid_probe->as_is.fullsig, grid_probe->as_is.com_x,
                        grid_probe->as_is.com_y, &whole, "classify_AVDB_ITEM"))
    return false;
  std::vector<int> order;
  for (int i = 0; i < n; i++)
    if (dists[i] >= 0 && dists[i] != AVDB_NO_DISTANCE) order.push_back(i);
  const size_t judged = std::min(order.size(), (size_t)kJudged);
  std::partial_sort(order.begin(), order.begin() + (long)judged, order.end(),
                    [&](int a, int b) { return dists[a] < dists[b]; });
  long answer = -1, other = -1;
  for (size_t k = 0; k < judged; k++) {
    const AVDB_MATCH m = avdb::compare_entry(&probe, &items[order[k]]);
    long &d = m.subject_ID == v->subject ? answer : other;
    if (d < 0 || m.dist < d) d = m.dist;
  }
  avdb::free_probe(&probe);
  in->answer = in->subject = v->subject;
  in->value = answer;
  in->other = other;
  in->step_distance = opts->step_distance;
  return true;
}

/* The vote's answer judged under v's decision: on the match's own distances,
 * or on the whole signatures (grid match only: items, dists and the probe
 * then given). */
void judge(AVDB_VERDICT *v, const AVDB_OPTIONS *opts, const AVDB_ITEM *items, int n,
           const long *dists, const avdb::PROBE *probe) {
  avdb::vote(v);
  if (v->kept == 0) return;
  const long steps = opts ? opts->step_distance : 0;
  JUDGED in = avdb::judged_nearest(v, steps);
  /* A nearest distance that could not be measured is judged as it is: it
   * names nobody. */
  if (v->decision.rule == RULE_WHOLE && v->decision.whole_signatures && probe &&
      in.value != AVDB_NO_DISTANCE && !judged_on_signatures(&in, v, items, n, dists, probe, opts)) {
    /* Nothing could be judged: nobody is named. */
    v->judgement = judge_DECISION(&v->decision, &in);
    v->judgement.accepted = 0;
    v->unknown = 1;
    return;
  }
  v->judgement = judge_DECISION(&v->decision, &in);
  v->unknown = !v->judgement.accepted;
}

/* The prepared features of items[0..n), null for an entry without an image. */
std::vector<const avdb::FEATURES *> entry_features(const AVDB_ITEM *items, int n,
                                                   const AVDB_PREPARED *ready) {
  std::vector<const avdb::FEATURES *> entries((size_t)n, nullptr);
  for (int i = 0; i < n; ++i)
    if (items[i].fullsig && items[i].fullsig->gs) entries[(size_t)i] = &ready->features[(size_t)i];
  return entries;
}

/* The verdict of the grid match from its distances own and turned to
 * items[0..n): the distances printed on out (when given) in file order,
 * copied into dists and mirrored (when given). */
void grid_verdict(const avdb::PROBE *probe, const AVDB_ITEM *items, int n, const AVDB_PREPARED *ready,
                  const AVDB_OPTIONS *opts, FILE *out, const long *own, const int *turned,
                  long *dists, int *mirrored, AVDB_VERDICT *v) {
  for (int i = 0; i < n; ++i) {
    if (dists) dists[i] = own[i];
    if (mirrored) mirrored[i] = turned[i];
    if (!items[i].fullsig || !items[i].fullsig->gs) continue;
    AVDB_MATCH m;
    memset(&m, 0, sizeof m);
    memcpy(m.sig_ID, items[i].sig_ID, (size_t)avdb::name_len(items[i].sig_ID));
    m.subject_ID = items[i].subject_ID;
    m.dist = own[i];
    m.mirrored = turned[i];
    if (out) print_distance(out, m, probe->mirroring);
    avdb::rank_match(v, m);
    count_shaping(v, items[i].fullsig);
  }
  /* The rule of this gallery: its people and, where prepared, its scale. */
  const DECISION_RULES rules = avdb::rules_of(opts);
  v->decision = make_DECISION(&rules, ready ? ready->people : people_of(items, n),
                              ready ? ready->scale : -1);
  judge(v, opts, items, n, own, probe);
}

/* The grid match of the probe against items[0..n) with what was prepared
 * for them: the distances (into dists and mirrored, when given; -1 for an
 * entry without an image), printed on out (when given) in file order, and
 * the verdict. */
void grid_match(avdb::PROBE *probe, const AVDB_ITEM *items, int n, const AVDB_PREPARED *ready,
                const AVDB_OPTIONS *opts, FILE *out, long *dists, int *mirrored,
                AVDB_VERDICT *v) {
  const std::vector<const avdb::FEATURES *> entries = entry_features(items, n, ready);
  std::vector<long> own((size_t)n, -1);
  std::vector<int> turned((size_t)n, 0);
  avdb::features_distances(&probe->features, entries.data(), n, opts, own.data(), turned.data());
  grid_verdict(probe, items, n, ready, opts, out, own.data(), turned.data(), dists, mirrored, v);
}

}  // namespace

int classify_AVDB_ITEM_at(const char *path, const GS16IMAGE *gs, int com_x, int com_y,
                          const AVDB_OPTIONS *opts, FILE *out, AVDB_VERDICT *verdict) {
  AVDB_VERDICT v;
  avdb::start_verdict(&v);
  if (verdict) *verdict = v;
  if (!gs || !gs->gs) {
    fprintf(stderr, "classify_AVDB_ITEM: passed gs == NULL\n");
    return -1;
  }
  avdb::DB_READER r;
  if (!avdb::open_reader(&r, path, "classify_AVDB_ITEM", !(opts && opts->quiet))) return -1;
  avdb::PROBE probe;
  if (!avdb::make_probe(&probe, gs, com_x, com_y, opts, "classify_AVDB_ITEM")) {
    avdb::close_reader(&r);
    return -1;
  }
  avdb::READ_RESULT got = avdb::READ_END;
  AVDB_ITEM e;
  std::vector<AVDB_ITEM> held; /* the grid match's records, compared once all are read */
  std::vector<int> subjects;   /* the whole-signature match's, for the people */
  while (!stopped(opts) && (got = avdb::next_whole_record(&r, &e)) == avdb::READ_RECORD) {
    if (probe.grids) {
      held.push_back(e);
      continue;
    }
    const AVDB_MATCH m = avdb::compare_entry(&probe, &e);
    count_shaping(&v, e.fullsig);
    free_GS16IMAGE(e.fullsig);
    if (out) print_distance(out, m, probe.mirroring);
    avdb::rank_match(&v, m);
    subjects.push_back(m.subject_ID);
  }
  avdb::close_reader(&r);
  if (got != avdb::READ_FAIL && !stopped(opts)) {
    if (probe.grids) {
      AVDB_PREPARED ready;
      prepare(&ready, held.data(), (int)held.size(), opts, 1);
      if (!stopped(opts))
        grid_match(&probe, held.data(), (int)held.size(), &ready, opts, out, nullptr, nullptr, &v);
    } else {
      std::sort(subjects.begin(), subjects.end());
      const int people = (int)(std::unique(subjects.begin(), subjects.end()) - subjects.begin());
      const DECISION_RULES rules = avdb::rules_of(opts);
      v.decision = make_DECISION(&rules, people, -1);
      judge(&v, opts, nullptr, 0, nullptr, nullptr);
    }
  }
  for (AVDB_ITEM &h : held) free_GS16IMAGE(h.fullsig);
  avdb::free_probe(&probe);
  if (got == avdb::READ_FAIL) return -1;
  if (stopped(opts)) return AVDB_STOPPED;
  if (out) print_verdict(out, &v);
  if (verdict) *verdict = v;
  return 0;
}

int keeps_aspect_AVDB(const GS16IMAGE *sig) {
  if (!sig || !sig->gs || sig->w < 3) return 0;
  const int w = sig->w;
  for (int y = 0; y < sig->h; y++)
    if (sig->gs[(size_t)y * w] != 0 || sig->gs[(size_t)y * w + w - 1] != 0) return 0;
  return 1;
}

int16_t classify_AVDB_ITEM(const GS16IMAGE *gs, int com_x, int com_y) {
  AVDB_VERDICT v;
  if (classify_AVDB_ITEM_at(nullptr, gs, com_x, com_y, nullptr, stdout, &v) != 0) return -1;
  return (int16_t)v.subject;
}

int match_AVDB_GALLERY(const AVDB_GALLERY *g, const GS16IMAGE *gs, int com_x, int com_y,
                       const AVDB_OPTIONS *opts, long *dists, int *mirrored,
                       AVDB_VERDICT *verdict) {
  AVDB_VERDICT v;
  avdb::start_verdict(&v);
  if (verdict) *verdict = v;
  if (!g || (g->count > 0 && !g->items)) {
    fprintf(stderr, "match_AVDB_GALLERY: passed g == NULL\n");
    return -1;
  }
  if (!gs || !gs->gs) {
    fprintf(stderr, "match_AVDB_GALLERY: passed gs == NULL\n");
    return -1;
  }
  avdb::PROBE probe;
  if (!avdb::make_probe(&probe, gs, com_x, com_y, opts, "match_AVDB_GALLERY")) return -1;
  if (probe.grids) {
    /* What prepare_AVDB_GALLERY made serves only the options it was made for. */
    const AVDB_PREPARED *ready =
        g->prepared && prepared_for(g->prepared, opts) ? g->prepared : nullptr;
    AVDB_PREPARED own;
    if (!ready) {
      prepare(&own, g->items, g->count, opts, 1);
      ready = &own;
    }
    grid_match(&probe, g->items, g->count, ready, opts, nullptr, dists, mirrored, &v);
    avdb::free_probe(&probe);
    if (verdict) *verdict = v;
    return 0;
  }
  for (int i = 0; i < g->count; ++i) {
    const AVDB_ITEM *e = &g->items[i];
    if (!e->fullsig || !e->fullsig->gs) { /* not an entry load_AVDB_GALLERY makes */
      if (dists) dists[i] = -1;
      if (mirrored) mirrored[i] = 0;
      continue;
    }
    const AVDB_MATCH m = avdb::compare_entry(&probe, e);
    if (dists) dists[i] = m.dist;
    if (mirrored) mirrored[i] = m.mirrored;
    avdb::rank_match(&v, m);
    count_shaping(&v, e->fullsig);
  }
  avdb::free_probe(&probe);
  v.decision = decision_AVDB_GALLERY(g, opts);
  judge(&v, opts, nullptr, 0, nullptr, nullptr);
  if (verdict) *verdict = v;
  return 0;
}

int prepare_AVDB_GALLERY(AVDB_GALLERY *g, const AVDB_OPTIONS *opts, int jobs) {
  if (!g || (g->count > 0 && !g->items)) {
    fprintf(stderr, "prepare_AVDB_GALLERY: passed g == NULL\n");
    return -1;
  }
  delete g->prepared;
  g->prepared = nullptr;
  if (!opts || !opts->part_match) return 0; /* the whole-image match needs nothing made */
  g->prepared = new AVDB_PREPARED;
  prepare(g->prepared, g->items, g->count, opts, jobs);
  return 0;
}


/* A probe made once: its grids or embedding, and the signature itself
 * when answers are judged on the whole signatures. */
struct AVDB_QUERY {
  avdb::PROBE probe;
  GS16IMAGE *kept = nullptr; /* the signature's copy, for the judging */
};

AVDB_QUERY *make_AVDB_QUERY(const GS16IMAGE *gs, int com_x, int com_y, const AVDB_OPTIONS *opts) {
  if (!gs || !gs->gs || !opts || !opts->part_match) {
    fprintf(stderr, "make_AVDB_QUERY: passed %s\n",
            !gs || !gs->gs ? "gs == NULL" : "options without the grid match");
    return nullptr;
  }
  AVDB_QUERY *q = new AVDB_QUERY;
  const GS16IMAGE *image = gs;
  /* The whole signatures may judge: the whole rule, or a share of a scale
   * in a gallery too small for one. */
  const DECISION_RULES rules = avdb::rules_of(opts);
  if (!rules.closed_set && rules.reject > 0) {
    q->kept = create_GS16IMAGE(gs->w, gs->h);
    if (!q->kept) {
      avdb::report_no_image("make_AVDB_QUERY");
      delete q;
      return nullptr;
    }
    memcpy(q->kept->gs, gs->gs, sizeof *gs->gs * gs->w * gs->h);
    image = q->kept;
  }
  avdb::make_probe(&q->probe, image, com_x, com_y, opts, "make_AVDB_QUERY"); /* grids: no image made */
  if (!q->kept) q->probe.as_is.fullsig = nullptr; /* the caller's signature is not kept */
  return q;
}

void free_AVDB_QUERY(AVDB_QUERY *q) {
  if (!q) return;
  avdb::free_probe(&q->probe);
  free_GS16IMAGE(q->kept);
  delete q;
}

int match_ranges_AVDB_GALLERY(const AVDB_GALLERY *g, const AVDB_QUERY *q, const AVDB_OPTIONS *opts,
                              std::span<const AVDB_RANGE> ranges, long *dists, int *mirrored,
                              AVDB_VERDICT *verdicts) {
  const DECISION_RULES rules = avdb::rules_of(opts);
  if (!g || (g->count > 0 && !g->items) || !q || !opts || !opts->part_match ||
      wants_scale_DECISION(&rules)) {
    fprintf(stderr, "match_ranges_AVDB_GALLERY: passed %s\n",
            !g || !q ? "NULL" : "options it cannot match ranges under");
    return -1;
  }
  for (const AVDB_RANGE &r : ranges)
    if (r.first < 0 || r.count < 0 || r.first > g->count - r.count) {
      fprintf(stderr, "match_ranges_AVDB_GALLERY: a range outside the gallery\n");
      return -1;
    }
  const AVDB_PREPARED *ready =
      g->prepared && prepared_for(g->prepared, opts) ? g->prepared : nullptr;
  AVDB_PREPARED own;
  if (!ready) {
    prepare(&own, g->items, g->count, opts, 1);
    ready = &own;
  }
  /* Each orientation's distances to the entries any range holds, once. */
  std::vector<const avdb::FEATURES *> entries = entry_features(g->items, g->count, ready);
  std::vector<char> used((size_t)g->count, 0);
  for (const AVDB_RANGE &r : ranges) std::fill_n(used.begin() + r.first, r.count, 1);
  for (int i = 0; i < g->count; ++i)
    if (!used[(size_t)i]) entries[(size_t)i] = nullptr;
  avdb::RAW_DISTANCES raw;
  avdb::raw_distances(&q->probe.features, entries.data(), g->count, opts, &raw);
  size_t at = 0;
  for (size_t k = 0; k < ranges.size(); ++k) {
    const AVDB_RANGE &r = ranges[k];
    std::vector<long> d((size_t)r.count);
    std::vector<int> turned((size_t)r.count);
    avdb::fuse_distances(&raw, r.first, r.count, opts, d.data(), turned.data());
    AVDB_VERDICT v;
    avdb::start_verdict(&v);
    grid_verdict(&q->probe, g->items + r.first, r.count, nullptr, opts, nullptr, d.data(),
                 turned.data(), dists ? dists + at : nullptr, mirrored ? mirrored + at : nullptr,
                 &v);
    if (verdicts) verdicts[k] = v;
    at += (size_t)r.count;
  }
  return 0;
}

long scale_AVDB_GALLERY(const AVDB_GALLERY *g) {
  return g && g->prepared ? g->prepared->scale : -1;
}

int people_AVDB_GALLERY(const AVDB_GALLERY *g) {
  if (!g || (g->count > 0 && !g->items)) return 0;
  return g->prepared ? g->prepared->people : people_of(g->items, g->count);
}

DECISION decision_AVDB_GALLERY(const AVDB_GALLERY *g, const AVDB_OPTIONS *opts) {
  const DECISION_RULES rules = avdb::rules_of(opts);
  const bool scale = opts && g && g->prepared && prepared_for(g->prepared, opts);
  return make_DECISION(&rules, people_AVDB_GALLERY(g), scale ? g->prepared->scale : -1);
}
