/* eval_progress — the evaluation's progress on standard error.
 *
 * On a terminal: one line redrawn in place, a bar with the videos done of the
 * total, frames a second and the time left; at once when a video is done,
 * otherwise at most 4 times a second. Otherwise (a pipe, a file, a log):
 * plain lines, one when a tenth of the videos more are done or when 5
 * seconds have passed since the last line (or the start) and something
 * moved, and one at the end unless the last one said it; never one a frame.
 * Every function may be called from several threads at once.
 */
#ifndef AMBULO_EVAL_PROGRESS_H
#define AMBULO_EVAL_PROGRESS_H

#include <cstdio>
#include <mutex>
#include <string>

enum { EVAL_PROGRESS_AUTO = 0, EVAL_PROGRESS_BAR = 1, EVAL_PROGRESS_LINES = 2 };

typedef struct _EVAL_PROGRESS {
  std::mutex lock;
  FILE *out = nullptr;
  bool bar = false;      /* redraw one line in place */
  int total = 0;         /* videos to do */
  int done = 0;          /* videos finished */
  long frames = 0;       /* frames decoded so far */
  double start = 0;      /* steady clock at creation, seconds */
  double drawn_at = 0;   /* when the bar or the last line was written */
  int drawn_done = 0;    /* videos done at the last plain line */
  long drawn_frames = 0; /* frames at the last plain line */
  int lines = 0;         /* plain lines written */
  bool showing = false;  /* a bar is on the terminal's last line */
  bool finished = false;
} EVAL_PROGRESS;

/* A display for total videos on out; mode EVAL_PROGRESS_AUTO draws a bar when
 * out is a terminal and plain lines otherwise. Nothing is written yet. */
EVAL_PROGRESS *create_EVAL_PROGRESS(int total, FILE *out, int mode);
void free_EVAL_PROGRESS(EVAL_PROGRESS *p);

/* Adds frames decoded and videos finished since the caller's last report
 * (either may be 0) and redraws when it is due. */
void update_EVAL_PROGRESS(EVAL_PROGRESS *p, long frames, int videos);
/* update_EVAL_PROGRESS(progress, frames, 0) in the shape run_WALK's
 * frames_done takes, progress an EVAL_PROGRESS. */
void frames_EVAL_PROGRESS(void *progress, long frames);
/* Writes one line of text (no newline needed) without breaking the bar. */
void print_EVAL_PROGRESS(EVAL_PROGRESS *p, const char *text);
/* The final state: the bar and a newline, or a last plain line unless
 * nothing moved since the last one. Later updates change the counts but
 * write nothing. */
void finish_EVAL_PROGRESS(EVAL_PROGRESS *p);

/* The same with the time given as seconds since creation. */
void update_at_EVAL_PROGRESS(EVAL_PROGRESS *p, long frames, int videos, double now);
void finish_at_EVAL_PROGRESS(EVAL_PROGRESS *p, double now);

/* The status text at time now (seconds since creation): for the bar
 * "[#####.....]  12/40 videos  123 frames/s  0:42 left", for plain lines
 * "progress: 12 of 40 videos, 123 frames/s, 0:42 left". The time left is
 * the time so far spread over the videos still to do ("--:--" before the
 * first video is done). */
std::string status_EVAL_PROGRESS(const EVAL_PROGRESS *p, double now);

#endif
