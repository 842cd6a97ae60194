/* eval_progress — the evaluation's progress display. */
#include "eval_progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

/* Bar redraws at most this often unless a video finished. */
constexpr double BAR_INTERVAL = 0.25;
/* Plain lines: one at least this often while anything moves. */
constexpr double LINE_INTERVAL = 5.0;
constexpr int BAR_WIDTH = 24;

// The steady clock never steps back when the system time is set, so elapsed times taken against
// p->start cannot turn negative.
double clock_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  // Rounding comes before the choice of form: 59.6 s becomes 60 and prints "1:00", and 3599.7 s
  // becomes "1:00:00".
  const long s = (long)(seconds + 0.5);
  char t[40];
  if (s >= 3600)
    snprintf(t, sizeof t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(t, sizeof t, "%ld:%02ld", s / 60, s % 60);
  return t;
}

/* Plain lines: every tenth of the videos. */
int line_step(int total) { return total >= 10 ? (total + 9) / 10 : 1; }

void draw_bar(EVAL_PROGRESS *p, double now) {
  p->showing = true;
  const std::string s = status_EVAL_PROGRESS(p, now);
  // The carriage return overwrites the line in place, and the escape sequence clears what a longer
  // former text left at its end. Without a newline the cursor stays on the line for the next
  // redraw.
  fprintf(p->out, "\r%s\033[K", s.c_str());
  fflush(p->out);
  p->drawn_at = now;
}

// Notes the counts it printed, by which later updates and the finish tell whether anything moved.
// The caller holds p->lock.
void draw_line(EVAL_PROGRESS *p, double now) {
  const std::string s = status_EVAL_PROGRESS(p, now);
  fprintf(p->out, "%s\n", s.c_str());
  fflush(p->out);
  p->drawn_at = now;
  p->drawn_done = p->done;
  p->drawn_frames = p->frames;
  ++p->lines;
}

}  // namespace

EVAL_PROGRESS *create_EVAL_PROGRESS(int total, FILE *out, int mode) {
  if (!out) {
    fprintf(stderr, "create_EVAL_PROGRESS: passed NULL out\n");
    return nullptr;
  }
  EVAL_PROGRESS *p = new EVAL_PROGRESS;
  p->out = out;
  p->total = total > 0 ? total : 0;
  p->bar = mode == EVAL_PROGRESS_BAR || (mode == EVAL_PROGRESS_AUTO && isatty(fileno(out)));
  p->start = clock_seconds();
  return p;
}

void free_EVAL_PROGRESS(EVAL_PROGRESS *p) { delete p; }

std::string status_EVAL_PROGRESS(const EVAL_PROGRESS *p, double now) {
  // In the first millisecond the rate stays 0, which avoids dividing by a time near zero.
  const long rate = now > 1e-3 ? (long)(p->frames / now + 0.5) : 0;
  const int left_videos = p->total > p->done ? p->total - p->done : 0;
  // With 10 of 40 videos done after 30 s, 30 / 10 * 30 gives 90 s, shown as "1:30".
  const std::string left =
      p->done > 0 ? clock_text(now / p->done * left_videos) : std::string("--:--");
  char t[200];
  if (p->bar) {
    char bar[BAR_WIDTH + 1];
    // Capping done at total keeps fill within the buffer. 12 of 40 videos fill 24 * 12 / 40 = 7
    // marks.
    const int fill =
        p->total > 0 ? (int)((long)BAR_WIDTH * std::min(p->done, p->total) / p->total) : 0;
    memset(bar, '#', fill);
    memset(bar + fill, '.', BAR_WIDTH - fill);
    bar[BAR_WIDTH] = '\0';
    snprintf(t, sizeof t, "[%s] %3d/%d videos  %ld frames/s  %s left", bar, p->done, p->total, rate,
             left.c_str());
  } else {
    snprintf(t, sizeof t, "progress: %d of %d videos, %ld frames/s, %s left", p->done, p->total,
             rate, left.c_str());
  }
  return t;
}

void update_at_EVAL_PROGRESS(EVAL_PROGRESS *p, long frames, int videos, double now) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(p->lock);
  // The counts grow before the finished test, so a late report still counts though it draws
  // nothing.
  p->frames += frames;
  p->done += videos;
  if (p->finished) return;
  if (p->bar) {
    if (videos > 0 || !p->showing || now - p->drawn_at >= BAR_INTERVAL) draw_bar(p, now);
    return;
  }
  const bool moved = p->done != p->drawn_done || p->frames != p->drawn_frames;
  // For 45 videos line_step gives 54 / 10 = 5, so a line is due at the fifth video since the last
  // one.
  if (p->done - p->drawn_done >= line_step(p->total) ||
      (moved && now - p->drawn_at >= LINE_INTERVAL))
    draw_line(p, now);
}

void finish_at_EVAL_PROGRESS(EVAL_PROGRESS *p, double now) {
  if (!p) return;
  std::lock_guard<std::mutex> hold(p->lock);
  if (p->finished) return;
  p->finished = true;
  if (p->bar) {
    draw_bar(p, now);
    fputc('\n', p->out);
    fflush(p->out);
    // With no bar showing, a later print_EVAL_PROGRESS writes its text without redrawing one.
    p->showing = false;
  } else if (p->lines == 0 || p->drawn_done != p->done || p->drawn_frames != p->frames) {
    draw_line(p, now);
  }
}

void update_EVAL_PROGRESS(EVAL_PROGRESS *p, long frames, int videos) {
  if (p) update_at_EVAL_PROGRESS(p, frames, videos, clock_seconds() - p->start);
}

void frames_EVAL_PROGRESS(void *progress, long frames) {
  update_EVAL_PROGRESS(static_cast<EVAL_PROGRESS *>(progress), frames, 0);
}

void finish_EVAL_PROGRESS(EVAL_PROGRESS *p) {
  if (p) finish_at_EVAL_PROGRESS(p, clock_seconds() - p->start);
}

void print_EVAL_PROGRESS(EVAL_PROGRESS *p, const char *text) {
  if (!p || !text) return;
  std::lock_guard<std::mutex> hold(p->lock);
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == '\n') --n;
  // Clears the bar so that the text takes its line; the bar is then written anew below.
  if (p->showing) fputs("\r\033[K", p->out);
  fprintf(p->out, "%.*s\n", (int)n, text);
  if (p->showing) {
    // Uses the time of the last redraw and leaves drawn_at alone, so printing does not put off the
    // next one.
    const std::string s = status_EVAL_PROGRESS(p, p->drawn_at);
    fprintf(p->out, "%s\033[K", s.c_str());
  }
  fflush(p->out);
}
