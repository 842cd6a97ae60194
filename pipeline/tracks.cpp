/* tracks — matching person-sized components to tracks, frame by frame. */
#include "tracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "assignment.h"

namespace {

constexpr int kMaxMissed = 10;  /* frames a track coasts without a component */
constexpr int kTouchGap = 2;    /* boxes this close (pixels) touch */
constexpr int kEstablished = 3; /* frames matched before a track can merge */

struct Box {
  int left, top, right, bottom; /* inclusive */
};

Box box_of(const CONCOM &c) { return {c.left, c.top, c.right, c.bottom}; }

Box moved(Box b, int dx, int dy) { return {b.left + dx, b.top + dy, b.right + dx, b.bottom + dy}; }

long area(const Box &b) {
  return b.right < b.left || b.bottom < b.top
             ? 0
             : (long)(b.right - b.left + 1) * (b.bottom - b.top + 1);
}

Box intersection(const Box &a, const Box &b) {
  return {a.left > b.left ? a.left : b.left, a.top > b.top ? a.top : b.top,
          a.right < b.right ? a.right : b.right, a.bottom < b.bottom ? a.bottom : b.bottom};
}

bool near(const Box &a, const Box &b, int gap) {
  return area(intersection(Box{a.left - gap, a.top - gap, a.right + gap, a.bottom + gap}, b)) > 0;
}

/* Where a track is expected this frame: its last box moved on by its last
 * motion for every frame since. */
Box predicted(const TRACK &t) {
  const int k = t.missed + 1;
  return moved(box_of(t.box), t.dx * k, t.dy * k);
}

/* The cost of following track t with component c, or ASSIGN_FORBIDDEN when
 * they neither overlap nor lie close: one minus the overlap of the boxes
 * (intersection over union), plus the distance of the centres in track
 * heights. */
double match_cost(const TRACK &t, const CONCOM &c) {
  const Box p = predicted(t), b = box_of(c);
  const long inter = area(intersection(p, b));
  const double height = t.box.bottom - t.box.top + 1;
  const int k = t.missed + 1;
  const double dx = (double)c.com_x - ((double)t.box.com_x + t.dx * k);
  const double dy = (double)c.com_y - ((double)t.box.com_y + t.dy * k);
  const double dist = std::sqrt(dx * dx + dy * dy) / height;
  if (inter == 0 && dist > 0.5) return ASSIGN_FORBIDDEN;
  const double iou = (double)inter / (double)(area(p) + area(b) - inter);
  return (1 - iou) + dist;
}

void start_track(TRACKER *t, const WALKER_PARTS &g, int index) {
  TRACK &k = t->tracks[t->count++];
  memset(&k, 0, sizeof k);
  k.id = t->next_id++;
  k.box = g.whole;
  k.component = index;
  memcpy(k.member, g.member, sizeof k.member);
  k.age = 1;
  start_CAPTURE(&k.capture, &t->rules);
  k.seen = 1;
  k.first_x = (int)g.whole.com_x;
  k.body_top = g.whole.top, k.body_bottom = g.whole.bottom;
}

/* Whether two boxes share at least half the columns of the narrower. */
bool same_columns(const Box &a, const Box &b) {
  const int overlap = std::min(a.right, b.right) - std::max(a.left, b.left) + 1;
  return overlap * 2 >= std::min(a.right - a.left, b.right - b.left) + 1;
}

/* Whether two person-sized pieces are pieces of one walker: they share
 * half their columns (two people that far in front of each other would be
 * one component), and they lie close above each other, no farther apart
 * than half the taller one's height, or both within the rows of a walker's
 * body (top and bottom) as last seen about whole, or a quarter of it
 * beyond. A far person above a near one in the same columns, as a camera
 * looking down a street sees them, lies farther apart than that. */
bool one_walker(const Box &a, const Box &b, int top, int bottom) {
  if (!same_columns(a, b)) return false;
  const int gap = std::max(a.top, b.top) - std::min(a.bottom, b.bottom) - 1;
  const int taller = std::max(a.bottom - a.top, b.bottom - b.top) + 1;
  const int slack = (bottom - top + 1) / 4;
  const bool in_body =
      std::min(a.top, b.top) >= top - slack && std::max(a.bottom, b.bottom) <= bottom + slack;
  return gap * 2 <= taller || in_body;
}

/* The box, area and centre of mass of two pieces together. */
CONCOM joined(const CONCOM &a, const CONCOM &b) {
  CONCOM c = a;
  const uint64_t area = (uint64_t)a.area + b.area;
  c.area = (uint32_t)area;
  if (area > 0) {
    c.com_x = (uint32_t)(((uint64_t)a.com_x * a.area + (uint64_t)b.com_x * b.area) / area);
    c.com_y = (uint32_t)(((uint64_t)a.com_y * a.area + (uint64_t)b.com_y * b.area) / area);
  }
  c.left = std::min(a.left, b.left), c.right = std::max(a.right, b.right);
  c.top = std::min(a.top, b.top), c.bottom = std::max(a.bottom, b.bottom);
  return c;
}

/* Two tracks whose predicted boxes are pieces of one walker (one_walker),
 * neither merged with anyone, become one: the one followed longer goes on
 * with both, the other is dropped (it gives no result and is no second
 * person). */
void join_pieces(TRACKER *t) {
  for (int i = 0; i < t->count; i++)
    for (int q = i + 1; q < t->count; q++) {
      TRACK &a = t->tracks[i], &b = t->tracks[q];
      if (a.touching || b.touching) continue;
      const Box pa = predicted(a), pb = predicted(b);
      if (!one_walker(pa, pb, a.body_top, a.body_bottom) &&
          !one_walker(pa, pb, b.body_top, b.body_bottom))
        continue;
      const int drop = a.seen >= b.seen ? q : i;
      TRACK &k = t->tracks[drop == q ? i : q], &d = t->tracks[drop];
      if (k.component >= 0 && d.component >= 0) {
        k.box = joined(k.box, d.box);
      } else if (k.component < 0 && d.component >= 0) {
        k.box = d.box, k.dx = d.dx, k.dy = d.dy, k.missed = d.missed;
      }
      if (d.id < k.id) k.first_x = d.first_x;
      k.body_top = std::min(k.body_top, d.body_top);
      k.body_bottom = std::max(k.body_bottom, d.body_bottom);
      if (d.person && k.person) t->people--;
      k.person |= d.person;
      k.stepped |= d.stepped;
      k.rejoined = 1;
      free_CAPTURE(&d.capture);
      for (int m = drop; m + 1 < t->count; m++) t->tracks[m] = t->tracks[m + 1];
      t->count--;
      i = -1; /* start again: the tracks moved */
      break;
    }
}

/* A matched track's rows and whether it now counts as a person: followed
 * SEEN_FRAMES frames and moved by a quarter of its body's height (or, where
 * walkers may walk in place, its detector has seen a step). */
void note_walker(TRACKER *t, TRACK &k) {
  k.seen++;
  const int body = k.body_bottom - k.body_top + 1, now = k.box.bottom - k.box.top + 1;
  if (now * 4 >= body * 3) k.body_top = k.box.top, k.body_bottom = k.box.bottom;
  const int moved = std::abs((int)k.box.com_x - k.first_x);
  if (k.capture.gait.state > 0) k.stepped = 1;
  const bool walked = moved * 4 >= k.body_bottom - k.body_top + 1 || (t->still_walkers && k.stepped);
  if (!k.person && k.seen >= SEEN_FRAMES && walked) {
    k.person = 1;
    t->people++;
  }
}

void close_track(TRACKER *t, int i) {
  t->ended[t->nended++] = t->tracks[i];
  for (int k = i; k + 1 < t->count; k++) t->tracks[k] = t->tracks[k + 1];
  t->count--;
  t->closed++;
}

void release_ended(TRACKER *t) {
  for (int i = 0; i < t->nended; i++) free_CAPTURE(&t->ended[i].capture);
  t->nended = 0;
}

/* This frame's candidates: the walkers the components make, largest piece
 * first, that are large enough to be a person. */
struct Candidates {
  static constexpr int kMax = MAX_TRACKS * 8;
  WALKER_PARTS group[kMax];
  int largest[kMax]; /* each candidate's largest piece (component index) */
  bool taken[kMax];  /* followed by a track, or merged into one */
  int count;
};

void gather_candidates(Candidates *c, const CCAOBJS *components, int labelled, int w, int h) {
  c->count = 0;
  memset(c->taken, 0, sizeof c->taken);
  if (!labelled) return;
  constexpr int kTable = pipeline::kMaxComponents;
  const int n = components->count < kTable ? components->count : kTable;
  int order[kTable];
  for (int i = 0; i < n; i++) order[i] = i;
  std::sort(order, order + n, [&](int a, int b) {
    return components->comps[a].area > components->comps[b].area ||
           (components->comps[a].area == components->comps[b].area && a < b);
  });
  uint8_t grouped[kTable] = {};
  for (int k = 0; k < n && c->count < Candidates::kMax; k++) {
    const int i = order[k];
    if (grouped[i]) continue;
    WALKER_PARTS &g = c->group[c->count];
    join_walker_parts_apart(components, i, grouped, &g);
    for (int m = 0; m < n; m++) grouped[m] |= g.member[m];
    if (is_person_sized(&g.whole, w, h)) c->largest[c->count++] = i;
  }
}

/* Merges: a candidate that covers the predicted boxes of two established
 * tracks is taken, and those tracks are marked merged. */
void find_merges(const TRACKER *t, Candidates *c, int *merged) {
  for (int j = 0; j < c->count; j++) {
    const Box b = box_of(c->group[j].whole);
    int covering = 0;
    for (int i = 0; i < t->count; i++)
      covering +=
          t->tracks[i].age >= kEstablished && area(intersection(predicted(t->tracks[i]), b)) > 0;
    if (covering < 2) continue;
    c->taken[j] = true;
    for (int i = 0; i < t->count; i++)
      if (t->tracks[i].age >= kEstablished && area(intersection(predicted(t->tracks[i]), b)) > 0)
        merged[i] = 1;
  }
}

/* A merged track coasts on its own motion through the merge, so that it is
 * found on its own path when the two part. */
void coast_merged(TRACK &k) {
  const Box p = predicted(k);
  k.box.com_x += (uint32_t)(p.left - k.box.left);
  k.box.left = (uint16_t)(p.left < 0 ? 0 : p.left), k.box.right = (uint16_t)(p.right < 0 ? 0 : p.right);
  k.box.top = (uint16_t)(p.top < 0 ? 0 : p.top), k.box.bottom = (uint16_t)(p.bottom < 0 ? 0 : p.bottom);
  k.component = -1;
  k.missed = 0;
  k.age++;
}

/* Track k follows candidate j. Walkers cross the view: the motion is
 * horizontal, and its estimate the mean of the new step and the one
 * before, as the centre of mass jumps with swinging limbs and pieces that
 * come and go. */
void follow(TRACK &k, const Candidates &c, int j) {
  const CONCOM &whole = c.group[j].whole;
  memcpy(k.member, c.group[j].member, sizeof k.member);
  const int step = ((int)whole.com_x - (int)k.box.com_x) / (k.missed + 1);
  k.dx = k.age > 1 ? (k.dx + step) / 2 : step;
  k.dy = 0;
  k.box = whole;
  k.component = c.largest[j];
  k.age++;
  k.missed = 0;
}

/* The matched tracks follow their candidates; the others coast. */
void follow_tracks(TRACKER *t, Candidates *c, const int *match, const int *merged) {
  for (int i = 0; i < t->count; i++) {
    TRACK &k = t->tracks[i];
    k.touching = merged[i];
    if (merged[i]) {
      coast_merged(k);
    } else if (match[i] < 0 || c->taken[match[i]]) {
      k.component = -1;
      k.missed++;
    } else {
      c->taken[match[i]] = true;
      follow(k, *c, match[i]);
    }
  }
}

/* A person-sized piece left over within a followed walker's columns and
 * close to it (one_walker) is more of that walker. */
void take_pieces(TRACKER *t, Candidates *c) {
  for (int j = 0; j < c->count; j++) {
    if (c->taken[j]) continue;
    for (int i = 0; i < t->count; i++) {
      TRACK &k = t->tracks[i];
      const WALKER_PARTS &g = c->group[j];
      if (k.component < 0 || k.touching ||
          !one_walker(box_of(k.box), box_of(g.whole), k.body_top, k.body_bottom))
        continue;
      k.box = joined(k.box, g.whole);
      for (size_t m = 0; m < sizeof k.member; m++) k.member[m] |= g.member[m];
      c->taken[j] = true;
      break;
    }
  }
}

/* Followed tracks whose boxes meet touch. */
void mark_touching(TRACKER *t) {
  for (int i = 0; i < t->count; i++)
    for (int q = i + 1; q < t->count; q++) {
      TRACK &a = t->tracks[i], &b = t->tracks[q];
      if (a.component < 0 || b.component < 0) continue;
      if (near(box_of(a.box), box_of(b.box), kTouchGap)) a.touching = b.touching = 1;
    }
}

/* Closes the tracks that left or were lost; the last box touching the left
 * or right edge means it left. */
void close_finished(TRACKER *t, int w) {
  for (int i = t->count - 1; i >= 0; i--) {
    const TRACK &k = t->tracks[i];
    if (k.component >= 0 || k.touching) continue;
    const bool at_edge = k.box.left <= 1 || k.box.right + 2 >= w;
    if (at_edge || k.missed > kMaxMissed) close_track(t, i);
  }
}

/* Candidates left over that touch no track start new ones. */
void start_new_tracks(TRACKER *t, const Candidates &c) {
  for (int j = 0; j < c.count && t->count < MAX_TRACKS; j++) {
    if (c.taken[j]) continue;
    const Box b = box_of(c.group[j].whole);
    bool touches = false;
    for (int i = 0; i < t->count && !touches; i++)
      touches = near(predicted(t->tracks[i]), b, kTouchGap) ||
                near(box_of(t->tracks[i].box), b, kTouchGap);
    if (!touches) start_track(t, c.group[j], c.largest[j]);
  }
}

}  // namespace

void start_TRACKER(TRACKER *t) {
  memset(t, 0, sizeof *t);
  t->next_id = 1;
}

int is_person_sized(const CONCOM *c, int w, int h) {
  const long bw = c->right - c->left + 1, bh = c->bottom - c->top + 1;
  return (long)c->area * 600 >= (long)w * h && bh * 8 >= h && bw * 4 <= (long)w * 3;
}

void update_TRACKER(TRACKER *t, const CCAOBJS *components, int labelled, int w, int h) {
  release_ended(t);
  for (int i = 0; i < t->count; i++) t->tracks[i].rejoined = 0;
  if (t->rejoin) join_pieces(t);
  Candidates c;
  gather_candidates(&c, components, labelled, w, h);

  /* Match the open tracks to them. */
  double cost[MAX_TRACKS * Candidates::kMax] = {};
  for (int i = 0; i < t->count; i++)
    for (int j = 0; j < c.count; j++) cost[i * c.count + j] = match_cost(t->tracks[i], c.group[j].whole);
  int match[MAX_TRACKS];
  assign_minimum_cost(cost, t->count, c.count, match);

  int merged[MAX_TRACKS] = {};
  find_merges(t, &c, merged);
  follow_tracks(t, &c, match, merged);
  if (t->rejoin) {
    take_pieces(t, &c);
    for (int i = 0; i < t->count; i++)
      if (t->tracks[i].component >= 0) note_walker(t, t->tracks[i]);
  }
  mark_touching(t);
  close_finished(t, w);
  start_new_tracks(t, c);
}

void end_TRACKER(TRACKER *t) {
  release_ended(t);
  while (t->count > 0) close_track(t, 0);
}

void free_TRACKER(TRACKER *t) {
  release_ended(t);
  for (int i = 0; i < t->count; i++) free_CAPTURE(&t->tracks[i].capture);
  t->count = 0;
}
