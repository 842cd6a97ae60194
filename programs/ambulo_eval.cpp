/* ambulo-eval — a whole set of walks enrolled and classified in one command.
 *
 *   ambulo-eval [-j N] [--gallery-walk W] [--out DIR] [--strangers DIR2] FOLDER
 *
 * Every video s<subject>_w<walk>.<ext> of FOLDER goes through the same
 * per-video run as ambulo, without a window or a display wait, N videos at
 * once: walk W of each subject is enrolled into DIR/gallery.bin (in subject
 * order), every other walk is classified against it. A gallery walk is run
 * to its end and enrolled as `ambulo add` enrols it (decide_ENROLMENT: the
 * people seen decide), its records the bytes `ambulo add` writes but for the
 * name (the video's, not its path). DIR receives gallery.bin, results.csv
 * and report.html; standard output ends with the line "rank-1: R of N
 * (P %), rank-5: R5 of N, no cycle: K, not enrolled: G". Settings come from
 * settings.txt in the working directory, as for ambulo.
 *
 * Exit status: 0 when the set was evaluated, 1 when it could not be (a
 * message says why), 2 for a wrong command line.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "avdb.h"
#include "eval_metrics.h"
#include "eval_progress.h"
#include "eval_report.h"
#include "eval_set.h"
#include "gs16_png.h"
#include "settings.h"
#include "enrolment.h"
#include "walk_run.h"

namespace {

const char kUsage[] =
    "usage: ambulo-eval [-j N] [--gallery-walk W] [--out DIR] [--strangers DIR2] FOLDER\n"
    "  Enrols walk W (default 1) of every subject in FOLDER (videos named\n"
    "  s<subject>_w<walk>.<ext>) and classifies every other walk against them,\n"
    "  N videos at once (default: the number of cores). Writes gallery.bin,\n"
    "  results.csv and report.html into DIR (default eval-out). Videos in DIR2\n"
    "  are probes of people who are not enrolled (for the verification figures).\n";

struct Options {
  int jobs = 0;
  int gallery_walk = 1;
  std::string out = "eval-out";
  std::string strangers;
  std::string folder;
};

bool parse_count(const char *s, int lo, int hi, int *out) {
  char *end = nullptr;
  errno = 0;
  const long v = strtol(s, &end, 10);
  if (errno || end == s || *end || v < lo || v > hi) return false;
  *out = (int)v;
  return true;
}

bool parse_args(int argc, char **argv, Options *o) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "-j" && has_value) {
      if (!parse_count(argv[++i], 1, 256, &o->jobs)) return false;
    } else if (a == "--gallery-walk" && has_value) {
      if (!parse_count(argv[++i], 1, 1000000, &o->gallery_walk)) return false;
    } else if (a == "--out" && has_value) {
      o->out = argv[++i];
    } else if (a == "--strangers" && has_value) {
      o->strangers = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else if (o->folder.empty()) {
      o->folder = a;
    } else {
      return false;
    }
  }
  if (o->jobs == 0) {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    o->jobs = cores > 0 ? (int)cores : 1;
  }
  return !o->folder.empty() && !o->out.empty();
}

/* What measuring a probe came to. */
enum Outcome { NOT_OPENED = -1, NO_CYCLE = 0, MEASURED = 1 };

/* One video through the run up to the end of its first gait cycle. */
struct Measured {
  Outcome outcome = NOT_OPENED;
  SIGNATURE signature = {};
  const char *why = "could not open";
  long frames = 0;
  double seconds = 0;
};

/* A gallery video run to its end, as `ambulo add` runs a file: every
 * result it gave (the caller frees their signatures) and the people seen. */
struct Enrolled {
  bool opened = false;
  std::vector<WALK_RESULT> results;
  int people = 0;
};

Enrolled run_to_end(const EVAL_VIDEO &v, const SETTINGS *s, const VIDEO_OPTIONS *video,
                    EVAL_PROGRESS *progress) {
  Enrolled e;
  WALK_RUN run;
  if (open_WALK_RUN(&run, v.path.c_str(), s, nullptr, video) == 0) {
    e.opened = true;
    long reported = 0;
    for (bool done = false; !done;) {
      WALK_STEP step = step_WALK_RUN(&run);
      if (run.frames - reported >= 25) {
        update_EVAL_PROGRESS(progress, run.frames - reported, 0);
        reported = run.frames;
      }
      done = step.status != WALK_FRAME;
      for (int i = 0; i < step.results; i++) {
        e.results.push_back(step.result[i]);
        step.result[i].signature.image = nullptr;
      }
      free_WALK_STEP(&step);
    }
    e.people = run.follower.people;
    update_EVAL_PROGRESS(progress, run.frames - reported, 0);
    close_WALK_RUN(&run);
  }
  update_EVAL_PROGRESS(progress, 0, 1);
  return e;
}

Measured measure(const EVAL_VIDEO &v, const SETTINGS *s, const VIDEO_OPTIONS *video,
                 EVAL_PROGRESS *progress) {
  Measured m;
  const auto t0 = std::chrono::steady_clock::now();
  WALK_RUN run;
  if (open_WALK_RUN(&run, v.path.c_str(), s, nullptr, video) == 0) {
    m.outcome = NO_CYCLE;
    m.why = "no gait cycle";
    long reported = 0;
    /* The walk's first result: a set holds one walker a video. */
    for (bool done = false; !done;) {
      WALK_STEP step = step_WALK_RUN(&run);
      if (run.frames - reported >= 25) {
        update_EVAL_PROGRESS(progress, run.frames - reported, 0);
        reported = run.frames;
      }
      done = step.status != WALK_FRAME || step.results > 0;
      if (step.results > 0 && step.result[0].signature.image) {
        m.signature = step.result[0].signature;
        step.result[0].signature.image = nullptr;
        m.outcome = MEASURED;
        m.why = nullptr;
      } else if (step.results > 0) {
        m.why = step.result[0].why_not;
      }
      free_WALK_STEP(&step);
    }
    m.frames = run.frames;
    update_EVAL_PROGRESS(progress, run.frames - reported, 0);
    close_WALK_RUN(&run);
  }
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  update_EVAL_PROGRESS(progress, 0, 1);
  return m;
}

/* Runs work(i) for i in 0..n-1 on `jobs` threads, each taking the next
 * index as it is free. */
template <typename Work>
void in_parallel(size_t n, int jobs, Work work) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i; (i = next++) < n;) work(i);
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < jobs && (size_t)t < n; t++) threads.emplace_back(worker);
  worker();
  for (std::thread &t : threads) t.join();
}

bool make_folder(const std::string &dir) {
  if (mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST) {
    struct stat st;
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  }
  fprintf(stderr, "ambulo-eval: cannot make the output folder \"%s\": %s\n", dir.c_str(),
          strerror(errno == EEXIST ? ENOTDIR : errno));
  return false;
}

/* The signature as PNG bytes for the report, or "" when there is none. */
std::string signature_png(const SIGNATURE &sig) {
  std::string png;
  if (sig.image && GS16IMAGE_to_png(&png, sig.image) < 0) png.clear();
  return png;
}

/* Which distances are accepted at the threshold, in the words of the
 * summary line: "150000", "150000 or 2 x its own step distance", or with
 * the clear-match rule where it applies. */
std::string acceptance_words(const SETTINGS &s, long threshold) {
  char words[192];
  const bool steps = s.rejectsteps > 0, clear = s.rejectratio > 0;
  char wider[64] = "";
  if (steps) snprintf(wider, sizeof wider, " or %d x its own step distance", s.rejectsteps);
  if (!clear || (s.clearfrom >= 100 && !steps)) {
    snprintf(words, sizeof words, "%ld%s", threshold, wider);
  } else if (s.clearfrom >= 100) {
    snprintf(words, sizeof words, "%ld%s when at most %d %% of the next person's", threshold, wider,
             s.rejectratio);
  } else {
    const long plain =
        reject_options_AVDB(0, threshold, s.rejectsteps, s.rejectratio, s.clearfrom, 0).reject;
    snprintf(words, sizeof words, "%ld, or up to %ld%s when at most %d %% of the next person's",
             plain, threshold, wider, s.rejectratio);
  }
  return words;
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (!parse_args(argc, argv, &o)) {
    fputs(kUsage, stderr);
    return 2;
  }
  const auto started = std::chrono::steady_clock::now();
  av_log_set_level(AV_LOG_ERROR); /* no description of every video opened */

  SETTINGS settings;
  init_SETTINGS(&settings);
  read_settings(&settings);

  EVAL_SET set;
  if (scan_EVAL_SET(&set, o.folder, o.gallery_walk, o.strangers) < 0) {
    fprintf(stderr, "ambulo-eval: %s\n", set.error.c_str());
    return 1;
  }
  print_EVAL_SET_warnings(&set, o.gallery_walk, stderr);
  if (!make_folder(o.out)) return 1;

  /* Several videos at once: each decoder keeps to one thread. */
  VIDEO_OPTIONS video;
  default_VIDEO_OPTIONS(&video);
  video.timeout_s = settings.timeout;
  video.threads = o.jobs > 1 ? 1 : 0;

  EVAL_PROGRESS *progress = create_EVAL_PROGRESS((int)(set.gallery.size() + set.probes.size()),
                                                 stderr, EVAL_PROGRESS_AUTO);

  /* The gallery: run in parallel, enrolled in subject order. */
  std::vector<Enrolled> enrolled(set.gallery.size());
  in_parallel(set.gallery.size(), o.jobs, [&](size_t i) {
    enrolled[i] = run_to_end(set.gallery[i], &settings, &video, progress);
  });
  const std::string gallery_path = o.out + "/gallery.bin";
  if (unlink(gallery_path.c_str()) != 0 && errno != ENOENT) {
    fprintf(stderr, "ambulo-eval: cannot replace \"%s\": %s\n", gallery_path.c_str(),
            strerror(errno));
    return 1;
  }
  std::vector<EVAL_ENTRY> gallery;
  std::vector<std::string> not_enrolled;
  int failed = 0;
  for (size_t i = 0; i < set.gallery.size(); i++) {
    const EVAL_VIDEO &v = set.gallery[i];
    Enrolled &run = enrolled[i];
    ENROLMENT e;
    decide_ENROLMENT(run.results.data(), (int)run.results.size(), run.people, v.subject, &settings,
                     &e);
    if (!run.opened) snprintf(e.why_not, sizeof e.why_not, "could not open; nothing stored");
    if (e.stores == 0) {
      not_enrolled.push_back(v.name + ": " + e.why_not);
      std::string line = "ambulo-eval: " + v.name + " (gallery): " + e.why_not + "; subject " +
                         std::to_string(v.subject) + " is not enrolled";
      print_EVAL_PROGRESS(progress, line.c_str());
    }
    for (int k = 0; k < e.stores && !failed; k++) {
      const SIGNATURE &sig = run.results[e.result[k]].signature;
      if (add_AVDB_ITEM_at(gallery_path.c_str(), sig.image, sig.anchor_x, sig.anchor_y,
                           v.name.c_str(), e.subject[k]) < 0) {
        failed = 1;
        break;
      }
      EVAL_ENTRY entry;
      entry.video = v.name;
      entry.subject = e.subject[k];
      entry.sigpng = signature_png(sig);
      gallery.push_back(entry);
    }
    for (WALK_RESULT &r : run.results) free_SIGNATURE(&r.signature);
  }
  if (failed) return 1;
  AVDB_GALLERY g = {nullptr, 0};
  if (!gallery.empty() && load_AVDB_GALLERY(gallery_path.c_str(), &g) < 0) return 1;

  /* The probes: measured and matched in parallel. */
  std::vector<EVAL_PROBE> probes(set.probes.size());
  std::vector<char> rejected(set.probes.size(), 0);
  in_parallel(set.probes.size(), o.jobs, [&](size_t i) {
    const EVAL_VIDEO &v = set.probes[i];
    EVAL_PROBE &p = probes[i];
    p.video = v.name;
    p.subject = v.subject;
    p.stranger = v.stranger;
    Measured m = measure(v, &settings, &video, progress);
    p.frames = m.frames;
    p.seconds = m.seconds;
    if (m.outcome != MEASURED) {
      p.reason = m.why;
      return;
    }
    p.sigpng = signature_png(m.signature);
    p.step_distance = m.signature.step_distance;
    if (g.count > 0) {
      AVDB_OPTIONS match_options =
          reject_options_AVDB(settings.mirror, settings.reject, settings.rejectsteps,
                              settings.rejectratio, settings.clearfrom, p.step_distance);
      match_options.row_slack = settings.rowslack;
      std::vector<long> dists(g.count);
      std::vector<int> mirrored(g.count);
      AVDB_VERDICT verdict;
      const SIGNATURE &sig = m.signature;
      if (match_AVDB_GALLERY(&g, sig.image, sig.anchor_x, sig.anchor_y, &match_options,
                             dists.data(), mirrored.data(), &verdict) == 0) {
        for (int k = 0; k < g.count; k++)
          p.matches.push_back(EVAL_MATCH{gallery[k].subject, dists[k], mirrored[k] != 0});
        p.answer = verdict.subject;
        rejected[i] = verdict.unknown;
      }
    }
    free_SIGNATURE(&m.signature);
  });
  finish_EVAL_PROGRESS(progress);
  free_EVAL_PROGRESS(progress);
  free_AVDB_GALLERY(&g);

  /* The figures: rank-1 counts what ambulo classify would answer, so a probe
   * rejected as unknown is no right answer; the curve ranks by distance. */
  EVAL_METRICS metrics;
  compute_EVAL_METRICS(&metrics, gallery, probes);
  metrics.not_enrolled = (int)not_enrolled.size();
  for (size_t i = 0; i < probes.size(); i++)
    if (rejected[i] && !probes[i].stranger && probes[i].answer == probes[i].subject)
      metrics.rank1--;

  EVAL_REPORT report;
  report.folder = o.folder;
  report.strangers = o.strangers;
  report.gallery_walk = o.gallery_walk;
  report.skipped = set.skipped;
  report.unenrolled = set.unenrolled;
  report.not_enrolled = not_enrolled;
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  report.jobs = o.jobs;
  report.threshold = settings.reject > 0 ? settings.reject : -1;
  report.step_scale = settings.rejectsteps;
  report.clear_percent = settings.rejectratio;
  report.clear_from = settings.clearfrom;
  report.gallery = gallery;
  report.probes = probes;
  report.metrics = &metrics;
  const std::string csv = o.out + "/results.csv", html = o.out + "/report.html";
  if (write_EVAL_CSV(csv.c_str(), probes, &metrics) < 0) return 1;
  if (write_EVAL_HTML(html.c_str(), &report) < 0) return 1;
  fprintf(stderr, "ambulo-eval: %zu videos in %.1f s; report: %s\n",
          set.gallery.size() + set.probes.size(), report.seconds, html.c_str());
  /* With strangers or a rejection threshold: the open-set figures at the
   * threshold (the equal-error one when no threshold is set). */
  const long threshold = settings.reject > 0 ? settings.reject : metrics.eer_threshold;
  if ((metrics.strangers > 0 || settings.reject > 0) && threshold >= 0) {
    EVAL_THRESHOLD t;
    threshold_EVAL_METRICS(&t, probes, threshold, settings.rejectsteps, settings.rejectratio,
                           settings.clearfrom);
    printf(
        "at distance <= %s: strangers accepted %d of %d, same person rejected %d of %d, "
        "rank-1 and accepted %d of %d\n",
        acceptance_words(settings, threshold).c_str(), t.strangers_accepted, t.strangers,
        t.genuine_rejected, t.genuine, t.open_rank1, t.enrolled);
  }
  printf("%s\n", format_EVAL_SUMMARY(&metrics).c_str());
  return 0;
}
