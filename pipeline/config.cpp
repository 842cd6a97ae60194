/* config — the settings as typed values. */
#include "config.h"

#include <algorithm>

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
  c.follow.edge_px = s->mradius;
  c.follow.mask_edge_px = s->maskradius;
  c.follow.restart_when_live = !c.original;
  c.match.mirror = s->mirror != 0;
  c.match.reject = s->reject;
  c.match.reject_steps = s->rejectsteps;
  c.match.reject_ratio_percent = s->rejectratio;
  c.match.clear_from_percent = s->clearfrom;
  c.match.row_slack_rows = s->rowslack;
  c.multiadd = s->multiadd == 1;
  c.overlay = s->overlay == 1;
  c.timeout_s = s->timeout;
  c.fps = s->fps;
  c.empty_status = s->emptystatus;
  return c;
}

int scaled_morph_radius(int h) {
  const int r = (h + 59) / 120; /* 4 * h / 480, rounded with halves down */
  return std::clamp(r, 1, pipeline::kMaxMorphRadius);
}

CONFIG config_for_frames(const CONFIG *c, int h) {
  CONFIG f = *c;
  if (c->segment.scale_radius) {
    f.segment.morph_radius_px = scaled_morph_radius(h);
    f.follow.edge_px = f.segment.morph_radius_px;
  }
  return f;
}

AVDB_OPTIONS match_options(const MATCH_CONFIG *m, long step_distance) {
  AVDB_OPTIONS o = reject_options_AVDB(m->mirror, m->reject, m->reject_steps,
                                       m->reject_ratio_percent, m->clear_from_percent,
                                       step_distance);
  o.row_slack = m->row_slack_rows;
  return o;
}
