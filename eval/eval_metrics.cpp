/* eval_metrics — figures of merit of an evaluation. */
#include "eval_metrics.h"

#include "decision.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

namespace {

// Turns probe records into ranks, a confusion table, an error curve, histograms and counts of
// verdicts. compute_EVAL_METRICS gathers the genuine and impostor distances and sorts them before
// make_det, which searches them by halves and needs that order. A probe has an answer only with an
// empty reason and an answer other than EVAL_NO_ANSWER, and the confusion table and the verdict
// counts share this test. Another threshold is judged on the distances stored in the probes, so
// nothing is matched again.
bool has_answer(const EVAL_PROBE &p) { return p.reason.empty() && p.answer != EVAL_NO_ANSWER; }

/* The nearest distance of p to any subject but subject; -1 when none. */
long nearest_other(const EVAL_PROBE &p, int subject) {
  // Negative means none yet, so the first match of another subject is taken whatever its distance.
  long best = -1;
  for (const EVAL_MATCH &m : p.matches)
    if (m.subject != subject && (best < 0 || m.dist < best)) best = m.dist;
  return best;
}

/* Nearest distance of each subject among p's matches. */
std::map<int, long> nearest_by_subject(const EVAL_PROBE &p) {
  std::map<int, long> near;
  for (const EVAL_MATCH &m : p.matches) {
    // emplace leaves an existing entry alone, so a subject seen before needs the explicit
    // comparison.
    auto [it, fresh] = near.emplace(m.subject, m.dist);
    if (!fresh && m.dist < it->second) it->second = m.dist;
  }
  return near;
}

// x must be in v: for a missing value this gives the place where it would be inserted.
int index_in_sorted(const std::vector<int> &v, int x) {
  return (int)(std::lower_bound(v.begin(), v.end(), x) - v.begin());
}

/* Share of sorted values <= t, and of sorted values > t. */
double share_at_most(const std::vector<long> &v, long t) {
  // v must be sorted and not empty. For 10, 20, 20, 30 and t = 20 the share is 3 / 4, and
  // share_above gives 0.25.
  return (double)(std::upper_bound(v.begin(), v.end(), t) - v.begin()) / (double)v.size();
}
double share_above(const std::vector<long> &v, long t) { return 1.0 - share_at_most(v, t); }

void make_det(EVAL_METRICS *m) {
  m->det.clear();
  m->eer = -1;
  m->eer_threshold = -1;
  // Both shares divide by their set's size, so with either set empty there is no curve and eer
  // stays -1.
  if (m->genuine.empty() || m->impostor.empty()) return;
  std::vector<long> ts;
  ts.reserve(m->genuine.size() + m->impostor.size() + 1);
  /* Below every distance: everything rejected. */
  ts.push_back(std::min(m->genuine.front(), m->impostor.front()) - 1);
  std::merge(m->genuine.begin(), m->genuine.end(), m->impostor.begin(), m->impostor.end(),
             std::back_inserter(ts));
  // unique drops only neighbours that are equal, which suffices because the merged list is sorted.
  ts.erase(std::unique(ts.begin(), ts.end()), ts.end());
  // Above any possible gap, which is at most 1, so the first point is always taken.
  double best = 2;
  for (long t : ts) {
    EVAL_DET_POINT pt;
    pt.threshold = t;
    pt.far = share_at_most(m->impostor, t);
    pt.frr = share_above(m->genuine, t);
    m->det.push_back(pt);
    const double gap = std::fabs(pt.far - pt.frr);
    // Of equal gaps the lowest threshold stays. Genuine 10, 20, 30 and impostor 25, 40 come
    // closest at 25, with far 1/2 and frr 1/3, so eer is their mean, about 0.417.
    if (gap < best) {
      best = gap;
      m->eer = (pt.far + pt.frr) / 2;
      m->eer_threshold = t;
    }
  }
}

/* Counts into t (fresh but for the rule's fields) each probe as
 * accepted(p) decides it, for a probe with an answer. */
template <typename Accepted>
void count_verdicts(EVAL_THRESHOLD *t, std::span<const EVAL_PROBE> probes, Accepted accepted) {
  for (const EVAL_PROBE &p : probes) {
    // Counted before the answer test: enrolled includes probes without an answer, genuine does
    // not.
    if (!p.stranger) ++t->enrolled;
    if (!has_answer(p)) continue;
    const bool ok = accepted(p);
    if (p.stranger) {
      ++t->strangers;
      if (ok) ++t->strangers_accepted;
      continue;
    }
    ++t->genuine;
    // Rejection is counted whether or not the answer named the right person; rank1 ignores
    // rejection, and open_rank1 needs both the right name and acceptance.
    if (!ok) ++t->genuine_rejected;
    if (p.answer == p.subject) {
      ++t->rank1;
      if (ok) ++t->open_rank1;
    }
  }
}

}  // namespace

long distance_EVAL_PROBE(const EVAL_PROBE *p, int subject) {
  long best = -1;
  for (const EVAL_MATCH &m : p->matches)
    if (m.subject == subject && (best < 0 || m.dist < best)) best = m.dist;
  return best;
}

// Ties count against the subject: own at 50 with others at 40, 50 and 60 gives rank 3. The result
// is 0 when the subject has no match at all.
int rank_EVAL_PROBE(const EVAL_PROBE *p, int subject) {
  const std::map<int, long> near = nearest_by_subject(*p);
  auto own = near.find(subject);
  if (own == near.end()) return 0;
  int rank = 1;
  for (const auto &[s, d] : near)
    if (s != subject && d <= own->second) ++rank;
  return rank;
}

// The first pass over the probes fixes the confusion axes, so that in the second every subject and
// answer already has its row or column.
void compute_EVAL_METRICS(EVAL_METRICS *m, std::span<const EVAL_ENTRY> gallery,
                          std::span<const EVAL_PROBE> probes) {
  *m = EVAL_METRICS();
  std::set<int> people;
  for (const EVAL_ENTRY &e : gallery) people.insert(e.subject);
  m->people = (int)people.size();
  m->probes = (int)probes.size();

  /* Confusion axes: enrolled probes' subjects; gallery subjects, then any
   * other answer the vote gave. */
  std::set<int> rows, cols(people);
  for (const EVAL_PROBE &p : probes) {
    if (!p.stranger) rows.insert(p.subject);
    if (has_answer(p)) cols.insert(p.answer);
  }
  EVAL_CONFUSION &c = m->confusion;
  c.rows.assign(rows.begin(), rows.end());
  c.cols.assign(people.begin(), people.end());
  for (int s : cols)
    if (!people.count(s)) c.cols.push_back(s);
  // One column more than the subjects: the last counts probes without an answer.
  const size_t width = c.cols.size() + 1;
  c.count.assign(c.rows.size() * width, 0);
  c.strangers.assign(width, 0);
  // Answers from outside the gallery are appended after its subjects, so the columns are not
  // sorted as a whole and need a map, while the rows can be searched by halves.
  std::map<int, int> colidx;
  for (size_t k = 0; k < c.cols.size(); ++k) colidx[c.cols[k]] = (int)k;
  auto col = [&colidx](int subject) { return colidx.at(subject); };

  m->rank.assign(probes.size(), 0);
  m->nearest.assign(probes.size(), -1);
  for (size_t i = 0; i < probes.size(); ++i) {
    const EVAL_PROBE &p = probes[i];
    m->frames += p.frames;
    m->seconds += p.seconds;
    const bool answered = has_answer(p);

    for (size_t k = 0; k < p.matches.size(); ++k) {
      const int n = m->nearest[i];
      // nearest holds an index into matches, not a distance; of equal distances the later match
      // wins.
      if (n < 0 || p.matches[k].dist <= p.matches[n].dist) m->nearest[i] = (int)k;
      // Every match of a stranger is an impostor distance, even should the subject numbers agree.
      if (!p.stranger && p.matches[k].subject == p.subject)
        m->genuine.push_back(p.matches[k].dist);
      else
        m->impostor.push_back(p.matches[k].dist);
    }

    const int answer_col = answered ? col(p.answer) : (int)c.cols.size();
    if (p.stranger) {
      ++m->strangers;
      if (!answered) ++m->strangers_unanswered;
      ++c.strangers[answer_col];
      continue;
    }
    ++m->enrolled;
    const int row = index_in_sorted(c.rows, p.subject);
    ++c.count[row * width + answer_col];
    // Such a probe keeps rank 0 and adds nothing to cmc, but was counted in enrolled and so lowers
    // the rates.
    if (!answered) {
      ++m->unanswered;
      // Compared as exact text, so a reason reworded where it is set must be changed here too.
      if (p.reason == "no gait cycle") ++m->no_cycle;
      if (p.reason == "could not open") ++m->unopened;
      continue;
    }
    // Goes by the vote and its verdict, while cmc[0] goes by the nearest distance and ignores
    // rejection, so the two can differ.
    if (p.answer == p.subject && !p.rejected) ++m->rank1;
    const int r = rank_EVAL_PROBE(&p, p.subject);
    m->rank[i] = r;
    // cmc is cumulative: rank 3 adds one to cmc[2] and every later place, and a rank above
    // EVAL_RANKS adds nothing.
    if (r > 0)
      for (int k = r; k <= EVAL_RANKS; ++k) ++m->cmc[k - 1];
  }
  m->rank5 = m->cmc[4];
  std::sort(m->genuine.begin(), m->genuine.end());
  std::sort(m->impostor.begin(), m->impostor.end());
  make_det(m);
}

void threshold_EVAL_METRICS(EVAL_THRESHOLD *t, std::span<const EVAL_PROBE> probes, long threshold,
                            long step_scale, int clear_percent, int clear_from) {
  *t = EVAL_THRESHOLD();
  t->threshold = threshold;
  t->step_scale = step_scale;
  t->clear_percent = clear_percent;
  t->clear_from = clear_from;
  /* The whole rule at this threshold, on the match's own distances. */
  DECISION_RULES rules;
  rules.reject = threshold;
  // The rule's field is an int, so a larger long is capped rather than wrapped by the cast.
  rules.reject_steps = (int)std::min<long>(step_scale, INT_MAX);
  rules.reject_ratio_percent = clear_percent;
  rules.clear_from_percent = clear_from;
  const DECISION rule = make_DECISION(&rules, 0, -1);
  count_verdicts(t, probes, [&](const EVAL_PROBE &p) {
    // -1 when the answer has no match in the record; both tests below then refuse it.
    const long d = distance_EVAL_PROBE(&p, p.answer);
    /* At or below 0 nothing farther than the threshold stands: the sweep's
     * first point. */
    if (threshold <= 0) return d >= 0 && d <= threshold;
    JUDGED in;
    in.answer = in.subject = p.answer;
    in.value = d;
    in.other = nearest_other(p, p.answer);
    in.step_distance = p.step_distance;
    return d >= 0 && judge_DECISION(&rule, &in).accepted;
  });
}

void verdicts_EVAL_THRESHOLD(EVAL_THRESHOLD *t, std::span<const EVAL_PROBE> probes) {
  *t = EVAL_THRESHOLD();
  // Uses the verdict already stored in each probe, so the fields describing a rule keep their
  // defaults.
  count_verdicts(t, probes, [](const EVAL_PROBE &p) { return !p.rejected; });
}

void make_EVAL_HISTOGRAM(EVAL_HISTOGRAM *h, std::span<const long> genuine,
                         std::span<const long> impostor, int bins) {
  *h = EVAL_HISTOGRAM();
  if (genuine.empty() && impostor.empty()) return;
  if (bins < 1) bins = 1;
  long lo = 0, hi = 0;
  bool first = true;
  for (std::span<const long> set : {genuine, impostor})
    for (long v : set) {
      if (first || v < lo) lo = v;
      if (first || v > hi) hi = v;
      first = false;
    }
  // Widened before subtracting, so the span does not overflow where long has 32 bits.
  const long long span = (long long)hi - lo + 1;
  // Rounded up so the bins cover the span: values 10 to 30 in 4 bins give span 21, width 6 and 4
  // bins, and 30 falls in bin 20 / 6 = 3. A narrow span gives fewer bins than asked.
  const long width = (long)std::max<long long>(1, (span + bins - 1) / bins);
  const size_t n = (size_t)((span + width - 1) / width);
  h->lo = lo;
  h->width = width;
  h->genuine.assign(n, 0);
  h->impostor.assign(n, 0);
  for (long v : genuine) ++h->genuine[(size_t)((v - lo) / width)];
  for (long v : impostor) ++h->impostor[(size_t)((v - lo) / width)];
}

std::string format_EVAL_SUMMARY(const EVAL_METRICS *m) {
  // Without enrolled probes the rates print as 0.0 instead of dividing by 0.
  auto pct = [m](int n) { return m->enrolled > 0 ? 100.0 * n / m->enrolled : 0.0; };
  char line[240];
  snprintf(line, sizeof line,
           "named right: %d of %d (%.1f %%), nearest right: %d of %d (%.1f %%), rank-5: %d of %d, "
           "no cycle: %d, not enrolled: %d",
           m->rank1, m->enrolled, pct(m->rank1), m->cmc[0], m->enrolled, pct(m->cmc[0]), m->rank5,
           m->enrolled, m->no_cycle, m->not_enrolled);
  return line;
}
