/* avdb_distance — how far apart two signatures are: the distance between
 * two records laid over each other at their anchors (test_AVDB_distance),
 * and placing a query against an entry (compare_entry): the mirrored query
 * and the row slack. This is the hot loop of classification and of the
 * evaluation tool, so the sums it runs on stay in this unit, next to their
 * loop.
 *
 * The distance is the sum over the union window of the two images of
 * (a - b)^2 >> 16, each image counting 0 outside itself; it is computed as
 * the squared differences over the overlap plus each image's own squares
 * outside it.
 */
#include "avdb_distance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "avdb_internal.h"
#include "projection.h"

namespace {

long sq16(long d) { return d * d >> 16; }

/* Sum of (sample^2 >> 16); each term on its own, in 64 bits. */
long sum_sq(const int16_t *a, int n) {
  long s = 0;
  for (int i = 0; i < n; ++i) s += sq16(a[i]);
  return s;
}

/* Sum of ((a - b)^2 >> 16) over paired samples. */
long sum_sqdiff(const int16_t *a, const int16_t *b, int n) {
  long s = 0;
  for (int i = 0; i < n; ++i) s += sq16((long)a[i] - b[i]);
  return s;
}

/* sum_sq over the samples of img outside the rectangle [x0,x1) x [y0,y1),
 * which lies within the image or is empty. */
long sum_sq_outside(const GS16IMAGE *img, int x0, int x1, int y0, int y1) {
  const int w = img->w;
  long s = 0;
  for (int y = 0; y < img->h; ++y) {
    const int16_t *row = img->gs + (size_t)y * w;
    if (y < y0 || y >= y1 || x0 >= x1) {
      s += sum_sq(row, w);
    } else {
      s += sum_sq(row, x0) + sum_sq(row + x1, w - x1);
    }
  }
  return s;
}

int imax(int a, int b) { return a > b ? a : b; }
int imin(int a, int b) { return a < b ? a : b; }

/* A computed distance as a whole number: AVDB_NO_DISTANCE for one that is
 * not a finite number or beyond what a long holds (lround is undefined
 * there), never a number that would name someone. */
long as_distance(double d) {
  if (!std::isfinite(d) || d < 0 || d >= 9.2e18) return AVDB_NO_DISTANCE;
  return std::lround(d);
}

}  // namespace

/* ----------------------------------------------------------------- distance */

long test_AVDB_distance(const AVDB_ITEM *itA, const AVDB_ITEM *itB) {
  const GS16IMAGE *a = itA->fullsig, *b = itB->fullsig;
  /* Pixel (x, y) of A lies on pixel (x + offx, y + offy) of B. */
  const int offx = itB->com_x - itA->com_x;
  const int offy = itB->com_y - itA->com_y;
  /* The overlap, in A's coordinates: [x0,x1) x [y0,y1), possibly empty. */
  const int x0 = imax(0, -offx), x1 = imin(a->w, b->w - offx);
  const int y0 = imax(0, -offy), y1 = imin(a->h, b->h - offy);

  /* Each image counts as 0 outside itself: the overlap adds squared
   * differences, each image's samples outside it their own squares, and the
   * window's corners outside both images nothing. */
  long dist = sum_sq_outside(a, x0, x1, y0, y1) +
              sum_sq_outside(b, x0 + offx, x1 + offx, y0 + offy, y1 + offy);
  for (int y = y0; y < y1 && x0 < x1; ++y) {
    const int16_t *ra = a->gs + (size_t)y * a->w + x0;
    const int16_t *rb = b->gs + (size_t)(y + offy) * b->w + (x0 + offx);
    dist += sum_sqdiff(ra, rb, x1 - x0);
  }
  return dist;
}

/* ---------------------------------------------- placing a query on an entry */

namespace avdb {
namespace {

/* Columns either side of the mirrored anchor that a mirrored comparison
 * also tries (see compare_entry). */
constexpr int kMirrorSlack = 6;

/* The rows the query may be moved by against entry e: from 0 (the anchors
 * meet) towards the move that makes the two images' top rows meet, at most
 * slack rows and never past it. */
struct ROW_MOVES {
  int first, last; /* first <= 0 <= last */
};
ROW_MOVES row_moves(const AVDB_ITEM *e, const AVDB_ITEM *q, int slack) {
  const int tops_meet = e->com_y - q->com_y;
  return {std::max(-slack, std::min(tops_meet, 0)), std::min(slack, std::max(tops_meet, 0))};
}

/* The nearest distance of the query q laid over e at its anchor moved by
 * (dx, dy), for every dy in rows and every dx in -dx_slack..dx_slack. */
long nearest_placement(const AVDB_ITEM *e, const AVDB_ITEM *q, ROW_MOVES rows, int dx_slack) {
  AVDB_ITEM moved = *q;
  long best = -1;
  for (int dy = rows.first; dy <= rows.last; dy++)
    for (int dx = -dx_slack; dx <= dx_slack; dx++) {
      moved.com_x = (int16_t)(q->com_x + dx);
      moved.com_y = (int16_t)(q->com_y + dy);
      const long d = test_AVDB_distance(e, &moved);
      if (best < 0 || d < best) best = d;
    }
  return best;
}

}  // namespace

void make_features(FEATURES *f, const GS16IMAGE *gs, int com_x, const AVDB_OPTIONS *opts) {
  const bool mirroring = opts && opts->mirror;
  const PROJECTION *projection = opts ? opts->projection : nullptr;
  SIGNATURE_GRID grid[2];
  for (int m = 0; m <= (mirroring ? 1 : 0); m++) {
    grid_of_signature(gs, com_x, m, &grid[m]);
    if (projection) continue;
    part_grid_of(&grid[m], &f->part[m]);
    SIGNATURE_GRID raw;
    raw_grid_of_signature(gs, com_x, m, &raw);
    part_grid_of(&raw, &f->raw[m]);
  }
  if (!projection) return;
  /* Through a projection, the signature facing the projection's way. */
  f->turned = mirroring ? turned_PROJECTION(projection, &grid[0], &grid[1]) : 0;
  f->embedding.resize((size_t)embedding_size_PROJECTION(projection));
  project_GRID(projection, &grid[f->turned], f->embedding.data());
}

namespace {

/* The middle value of v (not empty); of an even count the lower one. */
long lower_median(std::vector<long> v) {
  const size_t mid = (v.size() - 1) / 2;
  std::nth_element(v.begin(), v.begin() + (long)mid, v.end());
  return v[mid];
}

/* The median of the positive values (the lower middle of an even count):
 * an entry equal to the query tells nothing of the distances' unit; 0 when
 * there is none. */
double median_of(std::vector<long> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](long x) { return x <= 0; }), v.end());
  return v.empty() ? 0 : (double)lower_median(std::move(v));
}

}  // namespace

void raw_distances(const FEATURES *query, const FEATURES *const *entries, int n,
                   const AVDB_OPTIONS *opts, RAW_DISTANCES *raw) {
  const bool mirroring = opts && opts->mirror;
  if (opts && opts->projection) {
    raw->projected.assign((size_t)n, -1);
    raw->turned.assign((size_t)n, 0);
    for (int i = 0; i < n; i++) {
      if (!entries[i]) continue;
      raw->turned[(size_t)i] = query->turned != entries[i]->turned;
      const double d = projected_distance(opts->projection, query->embedding.data(),
                                          entries[i]->embedding.data());
      raw->projected[(size_t)i] = as_distance(d * PROJECTED_SCALE);
    }
    return;
  }
  for (int m = 0; m < 2; m++) raw->part[m].assign((size_t)n, -1), raw->whole[m].assign((size_t)n, -1);
  for (int i = 0; i < n; i++) {
    if (!entries[i]) continue;
    for (int m = 0; m <= (mirroring ? 1 : 0); m++) {
      raw->part[m][(size_t)i] = part_distance_of(&query->part[m], &entries[i]->part[0]);
      raw->whole[m][(size_t)i] = whole_distance_of(&query->raw[m], &entries[i]->raw[0]);
    }
  }
}

void fuse_distances(const RAW_DISTANCES *raw, int first, int n, const AVDB_OPTIONS *opts,
                    long *out, int *mirrored) {
  const bool mirroring = opts && opts->mirror;
  if (opts && opts->projection) {
    for (int i = 0; i < n; i++) {
      out[i] = raw->projected[(size_t)(first + i)];
      mirrored[i] = raw->turned[(size_t)(first + i)];
    }
    return;
  }
  /* Each distance in the unit of its median over the run's entries (of the
   * nearer orientation). */
  const long *part[2] = {raw->part[0].data() + first, raw->part[1].data() + first};
  const long *whole[2] = {raw->whole[0].data() + first, raw->whole[1].data() + first};
  std::vector<long> part_near((size_t)n, -1), whole_near((size_t)n, -1);
  for (int i = 0; i < n; i++) {
    if (part[0][i] < 0) continue;
    part_near[(size_t)i] = mirroring ? std::min(part[0][i], part[1][i]) : part[0][i];
    whole_near[(size_t)i] = mirroring ? std::min(whole[0][i], whole[1][i]) : whole[0][i];
  }
  const double part_unit = std::max(1.0, median_of(part_near));
  const double whole_unit = std::max(1.0, median_of(whole_near));
  for (int i = 0; i < n; i++) {
    out[i] = -1;
    mirrored[i] = 0;
    if (part[0][i] < 0) continue;
    auto fused = [&](int m) {
      return as_distance((part[m][i] / part_unit + GRID_WHOLE_WEIGHT * whole[m][i] / whole_unit) *
                         GRID_SCALE);
    };
    out[i] = fused(0);
    if (mirroring) {
      const long dm = fused(1);
      if (dm < out[i]) { /* a tie stays "as is" */
        out[i] = dm;
        mirrored[i] = 1;
      }
    }
  }
}

void features_distances(const FEATURES *query, const FEATURES *const *entries, int n,
                        const AVDB_OPTIONS *opts, long *out, int *mirrored) {
  RAW_DISTANCES raw;
  raw_distances(query, entries, n, opts, &raw);
  fuse_distances(&raw, 0, n, opts, out, mirrored);
}

bool make_probe(PROBE *p, const GS16IMAGE *gs, int com_x, int com_y, const AVDB_OPTIONS *opts,
                const char *who) {
  p->as_is = AVDB_ITEM{};
  p->mirror = AVDB_ITEM{};
  p->as_is.fullsig = const_cast<GS16IMAGE *>(gs);
  p->as_is.com_x = (int16_t)com_x;
  p->as_is.com_y = (int16_t)com_y;
  p->mirroring = opts && opts->mirror;
  p->row_slack = opts && opts->row_slack > 0 ? opts->row_slack : 0;
  p->opts = opts;
  p->grids = opts && opts->part_match;
  if (p->grids) {
    make_features(&p->features, gs, com_x, opts);
    return true; /* the grids hold the mirror image */
  }
  if (!p->mirroring) return true;
  GS16IMAGE *m = create_GS16IMAGE(gs->w, gs->h);
  if (!m) {
    report_no_image(who);
    return false;
  }
  for (int y = 0; y < gs->h; ++y) {
    const int16_t *src = gs->gs + (size_t)y * gs->w;
    int16_t *dst = m->gs + (size_t)y * gs->w;
    for (int x = 0; x < gs->w; ++x) dst[gs->w - 1 - x] = src[x];
  }
  p->mirror.fullsig = m;
  p->mirror.com_x = (int16_t)(gs->w - 1 - p->as_is.com_x);
  p->mirror.com_y = p->as_is.com_y;
  return true;
}

void free_probe(PROBE *p) {
  free_GS16IMAGE(p->mirror.fullsig);
  p->mirror.fullsig = nullptr;
}

/* Compares entry e (with its image) with the probe. The mirrored query is
 * laid over the entry at its mirrored anchor and at a few columns either
 * side, and the nearest of these counts: a walk the other way is not quite
 * the mirror of one this way where the anchor is concerned (centres of mass
 * and box edges are rounded down, not mirrored, and the resampling to 256
 * columns rounds down too), and a signature's sharp edges make the distance
 * grow fast with every column of misalignment. With a row slack both
 * orientations are also tried a few rows towards where the tops meet: holes
 * and extra pieces in a silhouette (in rooms) move its centre of mass up or
 * down by several rows, where its top stays. */
AVDB_MATCH compare_entry(const PROBE *p, const AVDB_ITEM *e) {
  AVDB_MATCH m;
  memset(&m, 0, sizeof m);
  memcpy(m.sig_ID, e->sig_ID, (size_t)name_len(e->sig_ID));
  m.subject_ID = e->subject_ID;
  const ROW_MOVES rows = row_moves(e, &p->as_is, p->row_slack);
  m.dist = nearest_placement(e, &p->as_is, rows, 0);
  if (p->mirroring) {
    const long d = nearest_placement(e, &p->mirror, rows, kMirrorSlack);
    if (d < m.dist) { /* a tie stays "as is" */
      m.dist = d;
      m.mirrored = 1;
    }
  }
  return m;
}

long gallery_scale(const FEATURES *const *features, const int *subjects, int n,
                   const AVDB_OPTIONS *opts, int jobs) {
  /* Each entry's distance to the nearest entry of another subject, each
   * entry the query of the others; -1 for one with none. Rows apart are
   * independent: split over the jobs. */
  std::vector<long> nearest((size_t)n, -1);
  auto rows = [&](int first, int step) {
    std::vector<const FEATURES *> others((size_t)n);
    std::vector<long> d((size_t)n);
    std::vector<int> mirrored((size_t)n);
    for (int i = first; i < n; i += step) {
      if (opts->stop && *opts->stop) return; /* the caller answers nothing */
      for (int j = 0; j < n; j++) others[(size_t)j] = j == i ? nullptr : features[j];
      features_distances(features[i], others.data(), n, opts, d.data(), mirrored.data());
      for (int j = 0; j < n; j++)
        if (j != i && subjects[j] != subjects[i] && d[(size_t)j] >= 0 &&
            d[(size_t)j] != AVDB_NO_DISTANCE &&
            (nearest[(size_t)i] < 0 || d[(size_t)j] < nearest[(size_t)i]))
          nearest[(size_t)i] = d[(size_t)j];
    }
  };
  jobs = std::max(1, std::min(jobs, n));
  std::vector<std::thread> threads;
  for (int t = 1; t < jobs; t++) threads.emplace_back(rows, t, jobs);
  rows(0, jobs);
  for (std::thread &t : threads) t.join();
  std::vector<long> known;
  for (long d : nearest)
    if (d >= 0) known.push_back(d);
  return known.empty() ? -1 : lower_median(std::move(known));
}

}  // namespace avdb
