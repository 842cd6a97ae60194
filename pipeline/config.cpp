/* config — the settings as typed values. */
#include "config.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "pipeline_constants.h"

CONFIG config_of_SETTINGS(const SETTINGS *s) {
  CONFIG c;
  c.original = s->original == 1;
  c.segment.morph_radius_px = s->mradius;
  c.segment.scale_radius = s->scaleradius == 1 && !s->mradius_given;
  c.segment.reflection_percent = s->reflections;
  c.segment.chroma_key = s->chroma == 1;
  c.segment.key_floor = s->keyfloor == 1;
  c.segment.shadows = s->shadows == 1;
  c.segment.shadow_keep_percent = s->shadowkeep;
  c.segment.limbs_px = s->limbs;
  c.segment.rising_only = s->risingonly == 1;
  c.segment.motion_threshold = s->motionthreshold;
  c.segment.mask_radius_px = s->maskradius;
  c.follow.follow = s->tracks == 1 ? FOLLOW::EVERY_WALKER : FOLLOW::LARGEST_COMPONENT;
  c.follow.people_only = s->people == 1;
  c.follow.join_parts = s->parts == 1;
  c.follow.every_cycle = s->cycles == 1;
  c.follow.rejoin = s->rejoin == 1;
  c.follow.crop_percent = s->croppercent;
  auto sources = [](int v) {
    return v == 1 ? SOURCES::ALL : v == 2 ? SOURCES::REAL : SOURCES::NONE;
  };
  c.follow.top_anchor = sources(s->topanchor);
  c.follow.whole_walk = sources(s->wholewalk);
  c.follow.keep_aspect = sources(s->keepaspect);
  c.follow.projected = false;
  c.follow.walk_fallback = s->walkfallback == 1;
  c.follow.edge_px = s->mradius;
  c.follow.mask_edge_px = s->maskradius;
  c.follow.restart_when_live = !c.original;
  c.match.mirror = s->mirror != 0;
  c.match.closed_set = s->closedset == 1;
  c.match.reject = s->reject;
  c.match.reject_steps = s->rejectsteps;
  c.match.reject_ratio_percent = s->rejectratio;
  c.match.clear_from_percent = s->clearfrom;
  c.match.row_slack_rows = s->rowslack;
  c.match.part_match = s->partmatch == 1;
  c.match.accept_percent = s->accept;
  c.match.use_projection = s->projection == 1;
  c.match.accept_projected_percent = s->acceptprojected;
  c.match.accept_silhouettes_percent = s->acceptsilhouettes;
  c.match.silhouettes = false;
  c.multiadd = s->multiadd == 1;
  c.json = s->json == 1;
  c.overlay = s->overlay == 1;
  c.timeout_s = s->timeout;
  c.fps = s->fps;
  c.empty_status = s->emptystatus;
  c.keep_damaged = s->keepdamaged == 1;
  return c;
}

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
