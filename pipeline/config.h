/* config — what a run is asked to do, as typed values.
 *
 * "settings.txt" fills a CONFIG directly through the table of its keys
 * (settings.h): switches as flags, choices as enumerations, numbers with
 * their units in their names. Everything after that takes the CONFIG, or
 * the part of it that concerns it.
 *
 *   CONFIG c;  SETTINGS_READING r;  read_settings(&c, &r);
 *   CONFIG run = config_for_frames(&c, h);    // once the frames' height h is known
 *   segment_rgb24(&seg, frame, &run.segment);
 *   AVDB_OPTIONS o = match_options(&c.match, sig.step_distance);   // compared, then judged
 *                                                                   // by o.decide (decision.h)
 */
#ifndef AMBULO_CONFIG_H
#define AMBULO_CONFIG_H

#include <string>

#include "avdb.h"
#include "projection.h"

/* Who the detector follows ("tracks"). */
enum class FOLLOW {
  LARGEST_COMPONENT, /* the largest component alone, as the program first did */
  EVERY_WALKER       /* every walker in view, each on a track of its own */
};

/* Which sources a way of shaping signatures applies to. */
enum class SOURCES {
  NONE,      /* 0: none */
  ALL,       /* 1: every source */
  REAL       /* 2: sources of silhouettes (folders of frames: a walk as a data set gives it,
                every frame a frame of the walk, the walker framed by its height), and every
                source when signatures are compared through a projection, which was learned
                on signatures shaped so; not videos compared without one, for which the
                whole-signature rule that judges their answers was chosen */
};

/* Whether a way of shaping applies to a source that gives silhouettes or
 * not, with a projection in use or not. */
inline bool applies(SOURCES s, bool silhouettes, bool projected) {
  return s == SOURCES::ALL || (s == SOURCES::REAL && (silhouettes || projected));
}

/* How a frame is segmented. */
typedef struct _SEGMENT_CONFIG {
  int morph_radius_px;     /* "morphradius": the disc of the closing and the opening, 0..31;
                              with scale_radius, 4 until config_for_frames scales it */
  bool scale_radius;       /* "scaleradius" without "morphradius": the disc follows the
                              frames' height (config_for_frames) */
  int reflection_percent;  /* "reflections": pixels below the walker whose difference to the
                              background is at most this share of the walker's own in the
                              mirrored row are its reflection on the floor; 0: none */
  bool chroma_key;         /* "chromakeying": the green backdrop is keyed out */
  bool key_floor;          /* "keyfloor": only pixels coloured enough to be backdrop are keyed */
  bool shadows;            /* "shadows": the walker's shadows are taken out */
  int shadow_keep_percent; /* "shadowkeep": shadow-coloured pixels with the walker above and
                              below within this share of the frame's height stay; 0: none */
  int limbs_px;            /* "limbs": thin parts the opening removed come back within this
                              distance beyond its disc of the body; 0: none */
  bool rising_only;        /* "risingonly": only a difference that rose is motion */
  int motion_threshold;    /* "motionthreshold": the squared excess that is motion, 1..32767 */
  int mask_radius_px;      /* "maskradius": the disc that cleans a silhouette source's masks,
                              0..31; 0: none */
} SEGMENT_CONFIG;

/* How walkers are followed and their cycles captured. */
typedef struct _FOLLOW_CONFIG {
  FOLLOW follow;           /* "tracks" */
  bool people_only;        /* "people": only what can be a person, in settled frames */
  bool join_parts;         /* "parts": the pieces of a walker the mask split are one */
  bool every_cycle;        /* "cycles": the average of every whole cycle, when the walker
                              leaves; otherwise the first cycle, when it ends */
  bool rejoin;             /* "rejoin": one walker stays one track */
  int crop_percent;        /* "croppercent": a signature's crop leaves out samples below this
                              share of its largest; 0: none */
  SOURCES top_anchor;      /* "topanchor": where a cycle's frames are placed by their tops,
                              not the rows of their centres of mass */
  SOURCES whole_walk;      /* "wholewalk": where, with every_cycle, the result averages every
                              frame the walker was followed uncut, not the whole cycles only */
  SOURCES keep_aspect;     /* "keepaspect": where a signature keeps the walker's proportions */
  int edge_px;             /* a walker this near the left or right edge is cut by it: the
                              morphology's radius, which leaves the mask's edge columns */
  int mask_edge_px;        /* the same for a source of silhouettes: the radius that cleans
                              its masks */
  bool walk_fallback;      /* "walkfallback": with every_cycle, a walker whose detector saw no
                              step gives its whole walk (see CAPTURE) */
  bool projected;          /* signatures are compared through a projection (not a setting:
                              the program that loads one says so; see SOURCES::REAL) */
  bool restart_when_live;  /* a live source starts the detector again after each walker
                              (not with "original 1") */
} FOLLOW_CONFIG;

/* How a signature is compared with the gallery and decided. */
typedef struct _MATCH_CONFIG {
  bool mirror;              /* "mirror": the query is compared mirrored as well */
  bool closed_set;          /* "closedset": nobody is turned away, whatever the keys below */
  long reject;              /* "reject": a nearest distance above it is "unknown"; 0: never */
  int reject_steps;         /* "rejectsteps": ... unless within this many times the walk's
                               own step distance; 0: reject alone */
  int reject_ratio_percent; /* "rejectratio": ... and at most this share of anyone else's
                               nearest distance; 0: the step rule alone */
  int clear_from_percent;   /* "clearfrom": above this share of reject a match must be clear
                               too; 100: only beyond reject */
  int row_slack_rows;       /* "rowslack": rows the query may move towards where the tops
                               meet; 0: at the anchors only */
  bool part_match;          /* "partmatch": signatures compared as grids, strip by strip;
                               the whole-signature rules above (reject .. rowslack) then
                               play no part */
  int accept_percent;       /* "accept": with part_match, a nearest distance above this share
                               of the gallery's scale is "unknown"; 0: none is */
  bool use_projection;      /* "projection": with part_match, compare through projection.bin
                               when the working directory holds one */
  int accept_projected_percent; /* "acceptprojected": accept_percent through a projection */
  int accept_silhouettes_percent; /* "acceptsilhouettes": accept_percent for a source of
                                     silhouettes, without a projection */
  bool silhouettes; /* the signatures come from a source of silhouettes (not a setting: the
                       program that opens the source says so) */
} MATCH_CONFIG;

typedef struct _CONFIG {
  bool original; /* "original": the original program's behaviour */
  bool verbose;  /* "verbose": progress lines on standard error */
  SEGMENT_CONFIG segment;
  FOLLOW_CONFIG follow;
  MATCH_CONFIG match;
  bool multiadd;    /* "multiadd": an enrolment that saw several people stores each */
  bool json;        /* "json": results as one JSON object a line on standard output */
  bool overlay;     /* "overlay": the window's overlay is shown */
  int timeout_s;    /* "timeout": seconds a live source may send nothing */
  int fps;          /* "fps": frames a second of a source of silhouettes */
  int empty_status; /* "emptystatus": the exit status of a run that stored or classified
                       nobody; 0: as any other run */
  bool keep_damaged; /* "keepdamaged": a damaged file or folder gives what could be read of
                        it; false: it stores and classifies nothing */
} CONFIG;

/* The radius of the disc of the closing and the opening for frames h rows
 * high: 4 at 480 rows and above, in proportion (rounded, halves down) below,
 * at least 1. */
int scaled_morph_radius(int h);

/* The configuration of a run whose frames are h rows high: c itself, with
 * the disc's radius (segment.morph_radius_px, follow.edge_px) scaled to h
 * when segment.scale_radius says so. */
CONFIG config_for_frames(const CONFIG *c, int h);

/* How a probe whose own two steps lie step_distance apart is compared with
 * the gallery and judged, through projection when there is one (NULL: none;
 * used only with part_match and use_projection). Both programs match with
 * these. */
AVDB_OPTIONS match_options(const MATCH_CONFIG *m, long step_distance,
                           const PROJECTION *projection = nullptr);

/* The keys of m that decide who is turned away, for the decision unit
 * (decision.h), with projection as match_options takes it. */
DECISION_RULES decision_rules(const MATCH_CONFIG *m, const PROJECTION *projection = nullptr);

/* The projection the match takes: PROJECTION_FILE in the working directory
 * when m asks for one (part_match and use_projection) and the file is there;
 * *p NULL when there is none to take. 0, or -1 with *why a one-line reason
 * naming the file when it is there but cannot be used. */
int load_match_PROJECTION(const MATCH_CONFIG *m, PROJECTION **p, std::string *why);

#endif
