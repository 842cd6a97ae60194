/* avdb_classify — classification, which joins the database's three units:
 * it reads the records (avdb.cpp), compares each with the query
 * (avdb_distance.cpp) and decides (avdb_decision.cpp). classify_AVDB_ITEM_at
 * streams through the file and prints each whole record's distance, the
 * nearest and the vote; match_AVDB_GALLERY does the same on the records held
 * in memory and prints nothing.
 */
#include <cstdio>
#include <memory>
#include <vector>

#include "avdb.h"
#include "avdb_decision.h"
#include "avdb_distance.h"
#include "avdb_internal.h"

namespace {

/* Whether what was prepared serves matching under opts. */
bool prepared_for(const AVDB_PREPARED *p, const AVDB_OPTIONS *opts) {
  return opts && opts->part_match && p->opts.part_match && p->opts.mirror == opts->mirror &&
         p->opts.projection == opts->projection &&
         (p->opts.accept_percent > 0) == (opts->accept_percent > 0);
}

/* The features of every entry of g and, with accept_percent, its scale. */
void prepare(AVDB_PREPARED *p, const AVDB_GALLERY *g, const AVDB_OPTIONS *opts, int jobs) {
  p->opts = *opts;
  p->features.assign((size_t)g->count, avdb::FEATURES{});
  std::vector<const avdb::FEATURES *> all;
  std::vector<int> subjects;
  for (int i = 0; i < g->count; i++) {
    const AVDB_ITEM *e = &g->items[i];
    if (!e->fullsig || !e->fullsig->gs) continue;
    avdb::make_features(&p->features[(size_t)i], e->fullsig, e->com_x, opts);
    all.push_back(&p->features[(size_t)i]);
    subjects.push_back(e->subject_ID);
  }
  p->scale = opts->accept_percent > 0
                 ? avdb::gallery_scale(all.data(), subjects.data(), (int)all.size(), opts, jobs)
                 : -1;
}

/* The line of one compared record. */
void print_distance(FILE *out, const AVDB_MATCH &m, bool mirroring) {
  if (mirroring)
    fprintf(out, " distance from \"%s\" = %ld (%s)\n", m.sig_ID, m.dist,
            m.mirrored ? "mirrored" : "as is");
  else
    fprintf(out, " distance from \"%s\" = %ld\n", m.sig_ID, m.dist);
  fflush(out);
}

/* The nearest, ranked, and the answer. */
void print_verdict(FILE *out, const AVDB_VERDICT *v) {
  for (int p = 0; p < v->kept; ++p) {
    const AVDB_MATCH *e = &v->nearest[p];
    fprintf(out, "i=%d: \"%s\" (%d) d=%ld\n", p + 1, e->sig_ID, e->subject_ID, e->dist);
  }
  if (v->unknown) {
    fprintf(out, "most likely subject id=unknown\n");
    fprintf(out, "nearest candidate id=%d \"%s\" d=%ld\n", v->nearest[0].subject_ID,
            v->nearest[0].sig_ID, v->nearest[0].dist);
  } else {
    fprintf(out, "most likely subject id=%d\n", v->subject);
  }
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
  if (!avdb::open_reader(&r, path, "classify_AVDB_ITEM", true)) return -1;
  avdb::PROBE probe;
  if (!avdb::make_probe(&probe, gs, com_x, com_y, opts, "classify_AVDB_ITEM")) {
    avdb::close_reader(&r);
    return -1;
  }
  /* When the gallery decides, every entry's features are kept for its scale. */
  const bool scale = probe.grids && opts->accept_percent > 0;
  std::vector<std::unique_ptr<avdb::FEATURES>> kept;
  std::vector<int> subjects;
  avdb::READ_RESULT got;
  AVDB_ITEM e;
  while ((got = avdb::next_whole_record(&r, &e)) == avdb::READ_RECORD) {
    std::unique_ptr<avdb::FEATURES> f;
    if (probe.grids) {
      f = std::make_unique<avdb::FEATURES>();
      avdb::make_features(f.get(), e.fullsig, e.com_x, opts);
    }
    const AVDB_MATCH m = avdb::compare_entry(&probe, &e, f.get());
    if (scale) {
      kept.push_back(std::move(f));
      subjects.push_back(e.subject_ID);
    }
    free_GS16IMAGE(e.fullsig);
    if (out) print_distance(out, m, probe.mirroring);
    avdb::rank_match(&v, m);
  }
  avdb::close_reader(&r);
  avdb::free_probe(&probe);
  if (got == avdb::READ_FAIL) return -1;
  if (scale) {
    std::vector<const avdb::FEATURES *> all;
    for (const auto &f : kept) all.push_back(f.get());
    v.accept_below = avdb::accept_below(
        avdb::gallery_scale(all.data(), subjects.data(), (int)all.size(), opts, 1), opts);
  }
  avdb::vote(&v, opts);
  if (out) print_verdict(out, &v);
  if (verdict) *verdict = v;
  return 0;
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
  /* What prepare_AVDB_GALLERY made serves only the options it was made for. */
  const AVDB_PREPARED *ready = g->prepared && prepared_for(g->prepared, opts) ? g->prepared : nullptr;
  for (int i = 0; i < g->count; ++i) {
    const AVDB_ITEM *e = &g->items[i];
    if (!e->fullsig || !e->fullsig->gs) { /* not an entry load_AVDB_GALLERY makes */
      if (dists) dists[i] = -1;
      if (mirrored) mirrored[i] = 0;
      continue;
    }
    const AVDB_MATCH m =
        avdb::compare_entry(&probe, e, ready && probe.grids ? &ready->features[i] : nullptr);
    if (dists) dists[i] = m.dist;
    if (mirrored) mirrored[i] = m.mirrored;
    avdb::rank_match(&v, m);
  }
  avdb::free_probe(&probe);
  if (probe.grids && opts->accept_percent > 0) {
    AVDB_PREPARED own;
    if (!ready) {
      prepare(&own, g, opts, 1);
      ready = &own;
    }
    v.accept_below = avdb::accept_below(ready->scale, opts);
  }
  avdb::vote(&v, opts);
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
  prepare(g->prepared, g, opts, jobs);
  return 0;
}


long scale_AVDB_GALLERY(const AVDB_GALLERY *g) {
  return g && g->prepared ? g->prepared->scale : -1;
}
