/* The evaluation's progress display: the status text (counts, rate, time
 * left), how often plain lines come (never one a frame, one a tenth of the
 * videos or every 5 seconds, one at the end), the bar redrawn in place on a
 * terminal and its pace, messages that do not break the bar, the choice
 * between the two by whether the output is a terminal, and many threads
 * reporting at once. Time is given explicitly except in the threaded test. */
#include "eval_progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

/* A display writing into a temporary file, and what it wrote. */
struct Capture {
  FILE *f = tmpfile();
  EVAL_PROGRESS *p = nullptr;
  Capture(int total, int mode) { p = create_EVAL_PROGRESS(total, f, mode); }
  ~Capture() {
    free_EVAL_PROGRESS(p);
    if (f) fclose(f);
  }
  std::string text() {
    fflush(f);
    std::string s;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fseek(f, 0, SEEK_END);
    return s;
  }
};

std::vector<std::string> lines_of(const std::string &s) {
  std::vector<std::string> v;
  size_t a = 0;
  for (size_t b = s.find('\n'); b != std::string::npos; a = b + 1, b = s.find('\n', a)) v.push_back(s.substr(a, b - a));
  if (a < s.size()) v.push_back(s.substr(a));
  return v;
}

size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

struct StatusCase {
  int mode, total, done;
  long frames;
  double now;
  const char *text;
};

TEST(EvalProgress, StatusText) {
  const StatusCase cases[] = {
      {EVAL_PROGRESS_LINES, 40, 0, 0, 0, "progress: 0 of 40 videos, 0 frames/s, --:-- left"},
      {EVAL_PROGRESS_LINES, 40, 0, 500, 2, "progress: 0 of 40 videos, 250 frames/s, --:-- left"},
      /* 20 s for 10 videos: 60 s for the other 30. */
      {EVAL_PROGRESS_LINES, 40, 10, 12000, 20, "progress: 10 of 40 videos, 600 frames/s, 1:00 left"},
      {EVAL_PROGRESS_LINES, 3, 3, 900, 9, "progress: 3 of 3 videos, 100 frames/s, 0:00 left"},
      {EVAL_PROGRESS_LINES, 7, 2, 10, 3, "progress: 2 of 7 videos, 3 frames/s, 0:08 left"},
      {EVAL_PROGRESS_LINES, 100, 1, 0, 100, "progress: 1 of 100 videos, 0 frames/s, 2:45:00 left"},
      {EVAL_PROGRESS_BAR, 40, 0, 0, 0, "[........................]   0/40 videos  0 frames/s  --:-- left"},
      {EVAL_PROGRESS_BAR, 40, 10, 12000, 20, "[######..................]  10/40 videos  600 frames/s  1:00 left"},
      {EVAL_PROGRESS_BAR, 3, 3, 90, 1, "[########################]   3/3 videos  90 frames/s  0:00 left"},
      {EVAL_PROGRESS_BAR, 0, 0, 0, 1, "[........................]   0/0 videos  0 frames/s  --:-- left"},
  };
  for (const StatusCase &c : cases) {
    SCOPED_TRACE(c.text);
    Capture cap(c.total, c.mode);
    ASSERT_TRUE(cap.p);
    cap.p->done = c.done;
    cap.p->frames = c.frames;
    EXPECT_EQ(status_EVAL_PROGRESS(cap.p, c.now), c.text);
  }
}

TEST(EvalProgress, PlainLinesNeverComeAFrame) {
  Capture cap(40, EVAL_PROGRESS_LINES);
  /* A hundred frame reports a second for 4.9 seconds: nothing yet. */
  for (int i = 0; i < 490; ++i) update_at_EVAL_PROGRESS(cap.p, 3, 0, i * 0.01);
  EXPECT_EQ(cap.text(), "");
  /* Five seconds on: one line, then quiet again for five seconds. */
  update_at_EVAL_PROGRESS(cap.p, 3, 0, 5.0);
  for (int i = 0; i < 490; ++i) update_at_EVAL_PROGRESS(cap.p, 3, 0, 5.0 + i * 0.01);
  EXPECT_EQ(cap.text(), "progress: 0 of 40 videos, 295 frames/s, --:-- left\n");
  EXPECT_EQ(cap.p->frames, 3 * 981);
}

TEST(EvalProgress, PlainLinesEveryTenthOfTheVideos) {
  Capture cap(40, EVAL_PROGRESS_LINES);
  /* 40 videos in 4 seconds: a line every 4 videos, not one a video. */
  for (int v = 1; v <= 40; ++v) update_at_EVAL_PROGRESS(cap.p, 100, 1, v * 0.1);
  finish_at_EVAL_PROGRESS(cap.p, 4.0);
  const auto lines = lines_of(cap.text());
  ASSERT_EQ(lines.size(), 10u) << cap.text();
  EXPECT_EQ(lines[0], "progress: 4 of 40 videos, 1000 frames/s, 0:04 left");
  EXPECT_EQ(lines[9], "progress: 40 of 40 videos, 1000 frames/s, 0:00 left");
  /* The last line already said it all: finishing adds nothing. */
  EXPECT_EQ(cap.text().back(), '\n');
}

TEST(EvalProgress, SlowVideosEachGetALineAndTheEndIsSaid) {
  Capture cap(40, EVAL_PROGRESS_LINES);
  update_at_EVAL_PROGRESS(cap.p, 0, 1, 6);  /* 5 s since the start: a line */
  update_at_EVAL_PROGRESS(cap.p, 0, 1, 8);  /* 2 s later: none */
  update_at_EVAL_PROGRESS(cap.p, 0, 1, 12); /* 6 s later: a line */
  update_at_EVAL_PROGRESS(cap.p, 0, 0, 30); /* nothing moved: none */
  std::string s = cap.text();
  finish_at_EVAL_PROGRESS(cap.p, 31);       /* nor at the end */
  EXPECT_EQ(cap.text(), s);
  EXPECT_EQ(s, "progress: 1 of 40 videos, 0 frames/s, 3:54 left\n"
               "progress: 3 of 40 videos, 0 frames/s, 2:28 left\n");

  Capture more(40, EVAL_PROGRESS_LINES);
  update_at_EVAL_PROGRESS(more.p, 0, 1, 6);
  update_at_EVAL_PROGRESS(more.p, 7, 1, 8); /* moved, but too soon for a line */
  finish_at_EVAL_PROGRESS(more.p, 9);       /* so the end says it */
  finish_at_EVAL_PROGRESS(more.p, 10);      /* once only */
  update_at_EVAL_PROGRESS(more.p, 5, 9, 60); /* counts go on, output does not */
  EXPECT_EQ(more.text(), "progress: 1 of 40 videos, 0 frames/s, 3:54 left\n"
                         "progress: 2 of 40 videos, 1 frames/s, 2:51 left\n");
  EXPECT_EQ(more.p->done, 11);
  EXPECT_EQ(more.p->frames, 12);
}

TEST(EvalProgress, AnEmptyRunStillEndsWithALine) {
  Capture cap(0, EVAL_PROGRESS_LINES);
  finish_at_EVAL_PROGRESS(cap.p, 0.5);
  EXPECT_EQ(cap.text(), "progress: 0 of 0 videos, 0 frames/s, --:-- left\n");
}

TEST(EvalProgress, BarIsRedrawnInPlaceAtAPace) {
  Capture cap(8, EVAL_PROGRESS_BAR);
  /* Frame reports 64 times a second for a second: a redraw each quarter
   * second (the times are exact binary fractions). */
  for (int i = 0; i <= 64; ++i) update_at_EVAL_PROGRESS(cap.p, 10, 0, i / 64.0);
  std::string s = cap.text();
  EXPECT_EQ(count(s, "\r"), 5u) << "at 0, .25, .5, .75 and 1 s";
  EXPECT_EQ(count(s, "\n"), 0u);
  /* A finished video is shown at once. */
  update_at_EVAL_PROGRESS(cap.p, 0, 1, 1.001);
  s = cap.text();
  EXPECT_EQ(count(s, "\r"), 6u);
  EXPECT_NE(s.rfind("\r[###.....................]   1/8 videos  649 frames/s  0:07 left\033[K"),
            std::string::npos)
      << s;
  for (int v = 2; v <= 8; ++v) update_at_EVAL_PROGRESS(cap.p, 0, 1, v);
  finish_at_EVAL_PROGRESS(cap.p, 8.5);
  s = cap.text();
  EXPECT_EQ(count(s, "\n"), 1u);
  const std::string end = "\r[########################]   8/8 videos  76 frames/s  0:00 left\033[K\n";
  ASSERT_GE(s.size(), end.size());
  EXPECT_EQ(s.substr(s.size() - end.size()), end);
}

TEST(EvalProgress, MessagesDoNotBreakTheBar) {
  Capture cap(4, EVAL_PROGRESS_BAR);
  update_at_EVAL_PROGRESS(cap.p, 0, 1, 1);
  const std::string before = cap.text();
  print_EVAL_PROGRESS(cap.p, "s2_w2.mp4: could not open\n");
  const std::string after = cap.text().substr(before.size());
  /* Clear the bar's line, the message on a line of its own, the bar again. */
  EXPECT_EQ(after, "\r\033[Ks2_w2.mp4: could not open\n"
                   "[######..................]   1/4 videos  0 frames/s  0:03 left\033[K");

  Capture plain(4, EVAL_PROGRESS_LINES);
  print_EVAL_PROGRESS(plain.p, "s2_w2.mp4: could not open");
  EXPECT_EQ(plain.text(), "s2_w2.mp4: could not open\n");
}

TEST(EvalProgress, TerminalOrNot) {
  /* A pipe gets plain lines. */
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE *w = fdopen(fds[1], "w");
  ASSERT_TRUE(w);
  EVAL_PROGRESS *p = create_EVAL_PROGRESS(10, w, EVAL_PROGRESS_AUTO);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->bar);
  free_EVAL_PROGRESS(p);
  fclose(w);
  close(fds[0]);

  /* A terminal gets the bar. */
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) GTEST_SKIP() << "no pseudo-terminals here";
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  FILE *t = fdopen(slave, "w");
  ASSERT_TRUE(t);
  p = create_EVAL_PROGRESS(10, t, EVAL_PROGRESS_AUTO);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->bar);
  free_EVAL_PROGRESS(p);
  /* Either can be asked for. */
  p = create_EVAL_PROGRESS(10, t, EVAL_PROGRESS_LINES);
  EXPECT_FALSE(p->bar);
  free_EVAL_PROGRESS(p);
  fclose(t);
  close(master);
}

TEST(EvalProgress, MissingArgumentsAreHarmless) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(create_EVAL_PROGRESS(3, nullptr, EVAL_PROGRESS_AUTO), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "create_EVAL_PROGRESS: passed NULL out\n");
  update_EVAL_PROGRESS(nullptr, 1, 1);
  update_at_EVAL_PROGRESS(nullptr, 1, 1, 1);
  print_EVAL_PROGRESS(nullptr, "x");
  finish_EVAL_PROGRESS(nullptr);
  free_EVAL_PROGRESS(nullptr);
  Capture cap(3, EVAL_PROGRESS_LINES);
  print_EVAL_PROGRESS(cap.p, nullptr);
  EXPECT_EQ(cap.text(), "");
}

/* "worker N note" */
bool is_note(const std::string &s) {
  return s.size() == 13 && s.compare(0, 7, "worker ") == 0 && s[7] >= '0' && s[7] <= '7' &&
         s.compare(8, 5, " note") == 0;
}

/* Reads digits at s[*at]; false when there are none. */
bool digits(const std::string &s, size_t *at) {
  const size_t from = *at;
  while (*at < s.size() && isdigit((unsigned char)s[*at])) ++*at;
  return *at > from;
}
bool literal(const std::string &s, size_t *at, const std::string &word) {
  if (s.compare(*at, word.size(), word) != 0) return false;
  *at += word.size();
  return true;
}
/* The time left: m:ss, h:mm:ss or --:--. */
bool time_left(const std::string &s, size_t *at) {
  if (literal(s, at, "--:--")) return true;
  const size_t from = *at;
  while (*at < s.size() && (isdigit((unsigned char)s[*at]) || s[*at] == ':')) ++*at;
  return *at > from + 3;
}

/* "progress: D of T videos, R frames/s, L left" */
bool is_status_line(const std::string &s, int total) {
  size_t at = 0;
  return literal(s, &at, "progress: ") && digits(s, &at) &&
         literal(s, &at, " of " + std::to_string(total) + " videos, ") && digits(s, &at) &&
         literal(s, &at, " frames/s, ") && time_left(s, &at) && literal(s, &at, " left") && at == s.size();
}

/* "[####....] D/T videos  R frames/s  L left" and the clearing of the rest */
bool is_bar(const std::string &s, int total) {
  size_t at = 0;
  if (!literal(s, &at, "[")) return false;
  for (int i = 0; i < 24; ++i, ++at)
    if (at >= s.size() || (s[at] != '#' && s[at] != '.')) return false;
  if (!literal(s, &at, "] ")) return false;
  while (at < s.size() && s[at] == ' ') ++at;
  const std::string of = std::to_string(total) + " videos  ";
  return digits(s, &at) && literal(s, &at, "/") && literal(s, &at, of) && digits(s, &at) &&
         literal(s, &at, " frames/s  ") && time_left(s, &at) && literal(s, &at, " left\033[K") &&
         at == s.size();
}

TEST(EvalProgress, LineShapes) {
  /* The matchers below are strict enough to tell a torn line. */
  EXPECT_TRUE(is_status_line("progress: 3 of 200 videos, 12 frames/s, 1:02:03 left", 200));
  EXPECT_TRUE(is_status_line("progress: 0 of 200 videos, 0 frames/s, --:-- left", 200));
  EXPECT_FALSE(is_status_line("progress: 3 of 200 videos, 12 frprogress: 4 of 200 videos", 200));
  EXPECT_FALSE(is_status_line("progress: 3 of 200 videos, 12 frames/s, 0:01 leftworker 1 note", 200));
  EXPECT_TRUE(is_bar("[###.....................]   3/200 videos  12 frames/s  0:09 left\033[K", 200));
  EXPECT_FALSE(is_bar("[###.....................]   3/200 videos  12 frames/s  0:09 left", 200));
  EXPECT_FALSE(is_bar("[###..worker 2 note", 200));
  EXPECT_TRUE(is_note("worker 7 note"));
  EXPECT_FALSE(is_note("worker 7 noteworker 1 note"));
}

/* Eight workers report frames, videos and messages at once with the real
 * clock: every count arrives, and every line comes out whole. */
TEST(EvalProgress, ManyThreadsAtOnce) {
  constexpr int WORKERS = 8, VIDEOS = 25, FRAMES = 60;
  for (int mode : {EVAL_PROGRESS_LINES, EVAL_PROGRESS_BAR}) {
    SCOPED_TRACE(mode);
    Capture cap(WORKERS * VIDEOS, mode);
    std::vector<std::thread> pool;
    for (int t = 0; t < WORKERS; ++t)
      pool.emplace_back([&cap, t] {
        for (int v = 0; v < VIDEOS; ++v) {
          for (int f = 0; f < FRAMES; ++f) update_EVAL_PROGRESS(cap.p, 1, 0);
          if (v % 10 == 0) print_EVAL_PROGRESS(cap.p, ("worker " + std::to_string(t) + " note").c_str());
          update_EVAL_PROGRESS(cap.p, 0, 1);
        }
      });
    for (std::thread &th : pool) th.join();
    finish_EVAL_PROGRESS(cap.p);
    EXPECT_EQ(cap.p->done, WORKERS * VIDEOS);
    EXPECT_EQ(cap.p->frames, (long)WORKERS * VIDEOS * FRAMES);
    const std::string s = cap.text();
    EXPECT_EQ(count(s, " note\n"), (size_t)WORKERS * 3);
    for (const std::string &l : lines_of(s)) {
      if (mode == EVAL_PROGRESS_LINES) {
        EXPECT_TRUE(is_note(l) || is_status_line(l, 200)) << l;
        continue;
      }
      /* On a terminal a line is a run of redraws, each starting with \r
       * (a message: with \r and a clearing of the line). */
      size_t a = 0;
      while (a < l.size()) {
        size_t b = l.find('\r', a + 1);
        if (b == std::string::npos) b = l.size();
        std::string piece = l.substr(a, b - a);
        if (piece.compare(0, 4, "\r\033[K") == 0)
          piece.erase(0, 4);
        else if (!piece.empty() && piece[0] == '\r')
          piece.erase(0, 1);
        EXPECT_TRUE(is_note(piece) || is_bar(piece, 200)) << "[" << piece << "]";
        a = b;
      }
    }
    if (mode == EVAL_PROGRESS_LINES) {
      EXPECT_NE(s.find("progress: 200 of 200 videos"), std::string::npos);
    } else {
      EXPECT_NE(s.find("200/200 videos"), std::string::npos);
    }
  }
}

} // namespace
