/* settings — "settings.txt" as the file gives it.
 *
 * "settings.txt" in the working directory is optional: whitespace-separated
 * pairs of a key (at most 20 characters) and a decimal integer; later pairs
 * override earlier ones; unknown keys are echoed and ignored. The record
 * keeps the keys' values as read; config.h turns them into the typed
 * configuration the rest of the program takes.
 */
#ifndef AMBULO_SETTINGS_H
#define AMBULO_SETTINGS_H

#include <cstdint>
#include <cstdio>

typedef struct _SETTINGS {
  /* "settings.txt": the two keys of the original program, kept as the low
   * 8 bits of the number read */
  int8_t chroma;  /* "chromakeying": exactly 1 keys out the backdrop colour (default 1) */
  int8_t mradius; /* "morphradius": radius of the closing and opening, 0..31 (default 4) */
  int8_t mradius_given; /* 1: "morphradius" was given in the file */

  /* The later keys (table in settings.cpp). "original 1" turns every change
   * from the original program's behaviour off at once, unless the change's
   * own key is given too. */
  int original; /* "original": 1 restores the original behaviour */
  int mirror;   /* "mirror": 1 also compares the query mirrored, for walks the
                   other way (default 1) */
  int reject;   /* "reject": a nearest distance above it is "unknown"; 0: never
                   (default 150000) */
  int shadows;  /* "shadows": 1 takes the walker's shadows out of the mask (default 1) */
  int keyfloor; /* "keyfloor": 1 keys only pixels coloured enough to be backdrop (default 1) */
  int people;   /* "people": 1 lets the detector follow only components that can be a
                   person, in frames whose background has settled (default 1) */
  int parts;    /* "parts": 1 joins the pieces of a walker the mask split apart (default 1) */
  int cycles;   /* "cycles": 1 averages every whole cycle a walker shows in view and gives
                   the result when the walker leaves; 0 takes the first cycle (default 1) */
  int tracks;   /* "tracks": 1 follows every walker in view, each on its own; 0 follows the
                   largest component (default 1) */
  int multiadd; /* "multiadd": 1 enrols every walker of a run that saw several (default 0) */
  int motionthreshold; /* "motionthreshold": the squared excess that counts as motion, 1 to
                          32767 (default 100; the original 200) */
  int overlay;         /* "overlay": 1 shows what is happening over the view (default 1) */
  int timeout;         /* "timeout": seconds a live source may send nothing (default 10) */
  int risingonly;      /* "risingonly": 1 counts only a difference that rose above its running
                          mean as motion, not one that fell below it, as where people stood
                          a while ago (default 1) */
  int rejectsteps;     /* "rejectsteps": a walker is "unknown" only when its nearest distance
                          is also above this many times the distance between its own two
                          steps, so that walks whose every distance runs large (poor
                          silhouettes, in rooms) are not all turned away; 0: reject alone
                          decides (default 2) */
  int limbs;           /* "limbs": the thin parts of a walker the opening removed are kept
                          where they lie within this many pixels beyond the opening's disc
                          of the body; 0: the plain opening (default 8) */
  int shadowkeep;      /* "shadowkeep": moving pixels of a shadow's colour with the walker
                          above and below them, each within this per cent of the frame's
                          height, are kept as the walker's clothing; 0: every one is taken
                          out (default 25) */
  int rejectratio;     /* "rejectratio": the step rule above accepts a walker only when its
                          nearest distance is at most this per cent of the nearest distance
                          of anyone else; 0: the step rule alone (default 60) */
  int croppercent;     /* "croppercent": a signature is cropped to the box of the samples of
                          its sum of at least this per cent of the largest, leaving out stray
                          pieces seen in a few frames; 0: every positive sample (default 2) */
  int rowslack;        /* "rowslack": the query is also compared up to this many rows up or
                          down of its anchor, towards where the signatures' tops meet;
                          0: at the anchor only (default 4) */
  int clearfrom;       /* "clearfrom": a walker whose nearest distance is above this per cent
                          of "reject" is accepted only when the match is clear ("rejectratio");
                          100: only beyond "reject" (default 70) */
  int rejoin;          /* "rejoin": 1 keeps one walker one track: a piece of a walker the mask
                          split off joins its track, two tracks that prove to be pieces of one
                          walker become one, and only a track that moved like a walker counts
                          as a person; 0: every person-sized piece is a track and a person
                          (default 1) */
  int emptystatus;     /* "emptystatus": the exit status of a run that stored or classified
                          nobody, with a line saying why; 0: status 0 and no such line
                          (default 2) */
  int maskradius;      /* "maskradius": for a source of silhouettes, the radius of the disc of
                          the closing and the opening that clean its masks, 0..31; 0: none
                          (default 0) */
  int fps;             /* "fps": the frame rate of a source of silhouettes, which has none of
                          its own: frames a second, 1..1000 (default 25) */
  int topanchor;       /* "topanchor": 1 places every frame of a cycle by its top row (and its
                          centre of mass's column), where a bag or a coat moves the centre of
                          mass up or down; 0: by its centre of mass; 2: 1 for sources of
                          silhouettes, 0 for videos (default 2) */
  int wholewalk;       /* "wholewalk": with "cycles 1", 1 averages every frame a walker was
                          followed in view (once a step was seen), not only its whole cycles:
                          every frame more steadies a noisy silhouette's average; 0: the whole
                          cycles; 2: 1 for sources of silhouettes, 0 for videos (default 2) */
  int keepaspect;      /* "keepaspect": 1 crops a signature to a box of 3 columns for 4 rows
                          about the walker before it is resampled, keeping the walker's
                          proportions (their build, the reach of the stride); 0: each axis
                          stretched to the walker's box; 2: 1 for sources of silhouettes, 0
                          for videos (default 2) */
  int walkfallback;    /* "walkfallback": with "cycles 1", 1 gives a walker whose detector never
                          saw a step (an outlier among its widths) the average of its walk, as
                          one cycle of a second; 0: no signature (default 1) */
  int partmatch;       /* "partmatch": 1 compares signatures as grids of the cycle's coverage,
                          strip by strip, leaving out the strips that differ most (what a
                          bag or a coat changes); 0: the whole signature at its anchor
                          (default 1) */
  int acceptprojected; /* "acceptprojected": "accept" for signatures compared through a
                          projection (default in settings.cpp) */
  int projection;      /* "projection": 1 compares signatures through "projection.bin" in the
                          working directory when it is there (with "partmatch"); 0 ignores it
                          (default 1) */
  int accept;          /* "accept": with "partmatch", a walker is "unknown" when its nearest
                          distance is above this per cent of the gallery's own scale (the
                          median over the enrolled signatures of each one's distance to the
                          nearest other person); 0: "reject" and the keys after it judge the
                          answer on the whole signatures (default 0) */
  int acceptsilhouettes; /* "acceptsilhouettes": "accept" for a source of silhouettes compared
                            without a projection, whose signatures are shaped otherwise than
                            the whole-signature distances were chosen on (default in
                            settings.cpp) */
  int scaleradius;     /* "scaleradius": 1 shrinks the disc of the closing and the opening with
                          the frame's height when "morphradius" is not given (4 at 480 rows and
                          above, 2 at 240); 0: radius 4 at every size (default 1) */
  int closedset;       /* "closedset": 1 turns nobody away, whatever the source, the rules and
                          a projection: a closed set, where everyone is enrolled (default 0) */
  int json;            /* "json": 1 writes each result as one JSON object a line on standard
                          output, instead of the lines of text (default 0) */
  int reflections;     /* "reflections": moving pixels just below the walker whose difference
                          to the background is at most this per cent of the walker's own, in
                          the row mirrored about the line where the walker meets the floor,
                          are its reflection on a shiny floor and are taken out; 0: none
                          (default 0; 50 suits a shiny floor) */
  int keepdamaged;     /* "keepdamaged": 1 keeps what could be read of a damaged file or folder
                          (a frame that cannot be read or decoded whole, a file that ends
                          early) and enrols or classifies it; 0: such a walk stores and
                          classifies nothing and the run fails (default 0; 1 with "original",
                          which decoded what it could) */

  uint64_t given; /* bit k: the k-th later key was given in the file */
} SETTINGS;

/* The defaults: radius 4, keying on, every later key at its default. */
void init_SETTINGS(SETTINGS *s);

/* Reads key/value pairs from f, echoing each complete pair to standard
 * error, and applies the known keys; then "original" settles the later keys
 * that were not given. */
void scan_settings(FILE *f, SETTINGS *s);

/* Opens "settings.txt" in the working directory (reporting when there is
 * none) and scans it. */
void read_settings(SETTINGS *s);

#endif
