/* config — the settings as typed values. */
#include "config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "pipeline_constants.h"

int scaled_morph_radius(int h) {
  /* The radius was chosen at 480 rows; smaller frames take less of it.
   * Larger ones keep it: nothing was measured above. */
  constexpr int kChosen = 4, kChosenRows = 480;
  const int r = (kChosen * h + kChosenRows / 2 - 1) / kChosenRows; /* halves down */
  return std::clamp(r, 1, kChosen);
}

CONFIG config_for_frames(const CONFIG *c, int h) {
  CONFIG f = *c;
  if (c->segment.scale_radius) {
    f.segment.morph_radius_px = scaled_morph_radius(h);
    f.follow.edge_px = f.segment.morph_radius_px;
  }
  return f;
}

DECISION_RULES decision_rules(const MATCH_CONFIG *m, const PROJECTION *projection) {
  DECISION_RULES r;
  r.closed_set = m->closed_set;
  r.reject = m->reject;
  r.reject_steps = m->reject_steps;
  r.reject_ratio_percent = m->reject_ratio_percent;
  r.clear_from_percent = m->clear_from_percent;
  r.part_match = m->part_match;
  r.accept_percent = m->accept_percent;
  r.accept_silhouettes_percent = m->accept_silhouettes_percent;
  r.accept_projected_percent = m->accept_projected_percent;
  r.silhouettes = m->silhouettes;
  r.projected = m->part_match && m->use_projection && projection;
  r.kept_scale = r.projected ? info_PROJECTION(projection)->scale : -1;
  return r;
}

AVDB_OPTIONS match_options(const MATCH_CONFIG *m, long step_distance,
                           const PROJECTION *projection) {
  AVDB_OPTIONS o;
  o.mirror = m->mirror;
  o.row_slack = m->row_slack_rows;
  o.part_match = m->part_match;
  o.projection = m->part_match && m->use_projection ? projection : nullptr;
  o.decide = decision_rules(m, projection);
  o.step_distance = step_distance;
  return o;
}

int load_match_PROJECTION(const MATCH_CONFIG *m, PROJECTION **p, std::string *why) {
  *p = nullptr;
  if (!m->part_match || !m->use_projection) return 0;
  struct stat st;
  if (stat(PROJECTION_FILE, &st) != 0 && errno == ENOENT) return 0; /* none: untrained */
  *p = load_PROJECTION(PROJECTION_FILE, why);
  return *p ? 0 : -1;
}
