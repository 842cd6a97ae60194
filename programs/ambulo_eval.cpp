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
#include "config.h"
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
std::string acceptance_words(const MATCH_CONFIG &m, long threshold) {
  char words[192];
  const bool steps = m.reject_steps > 0, clear = m.reject_ratio_percent > 0;
  char wider[64] = "";
  if (steps) snprintf(wider, sizeof wider, " or %d x its own step distance", m.reject_steps);
  if (!clear || (m.clear_from_percent >= 100 && !steps)) {
    snprintf(words, sizeof words, "%ld%s", threshold, wider);
  } else if (m.clear_from_percent >= 100) {
    snprintf(words, sizeof words, "%ld%s when at most %d %% of the next person's", threshold, wider,
             m.reject_ratio_percent);
  } else {
    const long plain = reject_options_AVDB(0, threshold, m.reject_steps, m.reject_ratio_percent,
                                           m.clear_from_percent, 0)
                           .reject;
    snprintf(words, sizeof words, "%ld, or up to %ld%s when at most %d %% of the next person's",
             plain, threshold, wider, m.reject_ratio_percent);
  }
  return words;
}

/* Everything one evaluation holds, from the command line to the figures. */
struct Evaluation {
  Options o;
  CONFIG config;
  EVAL_SET set;
  VIDEO_OPTIONS video;
  EVAL_PROGRESS *progress = nullptr;
  std::vector<EVAL_ENTRY> gallery; /* in the order of gallery.bin */
  std::vector<std::string> not_enrolled;
  std::vector<EVAL_PROBE> probes;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

void frames_done(void *progress, long frames) {
  update_EVAL_PROGRESS(static_cast<EVAL_PROGRESS *>(progress), frames, 0);
}

/* The settings, the set and the output folder. 0, or -1 after a message. */
int prepare(Evaluation *ev) {
  SETTINGS settings;
  init_SETTINGS(&settings);
  read_settings(&settings);
  ev->config = config_of_SETTINGS(&settings);
  if (scan_EVAL_SET(&ev->set, ev->o.folder, ev->o.gallery_walk, ev->o.strangers) < 0) {
    fprintf(stderr, "ambulo-eval: %s\n", ev->set.error.c_str());
    return -1;
  }
  print_EVAL_SET_warnings(&ev->set, ev->o.gallery_walk, stderr);
  if (!make_folder(ev->o.out)) return -1;
  /* Several videos at once: each decoder keeps to one thread. */
  default_VIDEO_OPTIONS(&ev->video);
  ev->video.timeout_s = ev->config.timeout_s;
  ev->video.threads = ev->o.jobs > 1 ? 1 : 0;
  return 0;
}

/* Stores one gallery video's enrolment, decided as ambulo add decides it,
 * into gallery.bin. 0, or -1 when the database failed. */
int store_enrolment(Evaluation *ev, const EVAL_VIDEO &v, const WALK_OUTCOME *run,
                    const std::string &path) {
  ENROLMENT e;
  decide_ENROLMENT(run->results.data(), (int)run->results.size(), run->people, v.subject,
                   &ev->config, &e);
  if (!run->opened) snprintf(e.why_not, sizeof e.why_not, "could not open; nothing stored");
  if (e.stores == 0) {
    ev->not_enrolled.push_back(v.name + ": " + e.why_not);
    const std::string line = "ambulo-eval: " + v.name + " (gallery): " + e.why_not +
                             "; subject " + std::to_string(v.subject) + " is not enrolled";
    print_EVAL_PROGRESS(ev->progress, line.c_str());
  }
  int status = 0;
  for (int k = 0; k < e.stores && status == 0; k++) {
    const SIGNATURE &sig = run->results[e.result[k]].signature;
    status = add_AVDB_ITEM_at(path.c_str(), sig.image, sig.anchor_x, sig.anchor_y, v.name.c_str(),
                              e.subject[k]);
    if (status == 0) ev->gallery.push_back(EVAL_ENTRY{v.name, e.subject[k], signature_png(sig)});
  }
  return status;
}

/* The gallery: every gallery video run to its end, in parallel, then
 * enrolled in subject order into DIR/gallery.bin. 0, or -1 after a message. */
int enrol_gallery(Evaluation *ev, const std::string &path) {
  const std::vector<EVAL_VIDEO> &videos = ev->set.gallery;
  std::vector<WALK_OUTCOME> runs(videos.size());
  in_parallel(videos.size(), ev->o.jobs, [&](size_t i) {
    run_WALK(videos[i].path.c_str(), &ev->config, &ev->video, 0, frames_done, ev->progress,
             &runs[i]);
    update_EVAL_PROGRESS(ev->progress, 0, 1);
  });
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    fprintf(stderr, "ambulo-eval: cannot replace \"%s\": %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  int status = 0;
  for (size_t i = 0; i < videos.size(); i++) {
    if (status == 0) status = store_enrolment(ev, videos[i], &runs[i], path);
    for (WALK_RESULT &r : runs[i].results) free_SIGNATURE(&r.signature);
  }
  return status;
}

/* One probe: run up to its first result, and that walker's signature
 * matched against the gallery as ambulo classify matches it. */
void classify_probe(const Evaluation &ev, const AVDB_GALLERY *g, const EVAL_VIDEO &v,
                    EVAL_PROBE *p) {
  p->video = v.name;
  p->subject = v.subject;
  p->stranger = v.stranger;
  const auto t0 = std::chrono::steady_clock::now();
  WALK_OUTCOME run;
  run_WALK(v.path.c_str(), &ev.config, &ev.video, 1, frames_done, ev.progress, &run);
  p->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  p->frames = run.frames;
  update_EVAL_PROGRESS(ev.progress, 0, 1);
  const SIGNATURE *sig = run.results.empty() ? nullptr : &run.results[0].signature;
  if (!run.opened || !sig || !sig->image) {
    p->reason = !run.opened ? "could not open" : sig ? run.results[0].why_not : "no gait cycle";
    for (WALK_RESULT &r : run.results) free_SIGNATURE(&r.signature);
    return;
  }
  p->sigpng = signature_png(*sig);
  p->step_distance = sig->step_distance;
  if (g->count > 0) {
    const AVDB_OPTIONS options = match_options(&ev.config.match, p->step_distance);
    std::vector<long> dists(g->count);
    std::vector<int> mirrored(g->count);
    AVDB_VERDICT verdict;
    if (match_AVDB_GALLERY(g, sig->image, sig->anchor_x, sig->anchor_y, &options, dists.data(),
                           mirrored.data(), &verdict) == 0) {
      for (int k = 0; k < g->count; k++)
        p->matches.push_back(EVAL_MATCH{ev.gallery[k].subject, dists[k], mirrored[k] != 0});
      p->answer = verdict.subject;
      p->rejected = verdict.unknown;
    }
  }
  for (WALK_RESULT &r : run.results) free_SIGNATURE(&r.signature);
}

/* The probes, measured and matched in parallel. 0, or -1 after a message. */
int classify_probes(Evaluation *ev, const std::string &gallery_path) {
  AVDB_GALLERY g = {nullptr, 0};
  if (!ev->gallery.empty() && load_AVDB_GALLERY(gallery_path.c_str(), &g) < 0) return -1;
  ev->probes.resize(ev->set.probes.size());
  in_parallel(ev->set.probes.size(), ev->o.jobs,
              [&](size_t i) { classify_probe(*ev, &g, ev->set.probes[i], &ev->probes[i]); });
  free_AVDB_GALLERY(&g);
  return 0;
}

/* results.csv and report.html. 0, or -1 after a message. */
int write_reports(const Evaluation &ev, const EVAL_METRICS &metrics) {
  EVAL_REPORT report;
  report.folder = ev.o.folder;
  report.strangers = ev.o.strangers;
  report.gallery_walk = ev.o.gallery_walk;
  report.skipped = ev.set.skipped;
  report.unenrolled = ev.set.unenrolled;
  report.not_enrolled = ev.not_enrolled;
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - ev.started).count();
  report.jobs = ev.o.jobs;
  const MATCH_CONFIG &m = ev.config.match;
  report.threshold = m.reject > 0 ? m.reject : -1;
  report.step_scale = m.reject_steps;
  report.clear_percent = m.reject_ratio_percent;
  report.clear_from = m.clear_from_percent;
  report.gallery = ev.gallery;
  report.probes = ev.probes;
  report.metrics = &metrics;
  const std::string csv = ev.o.out + "/results.csv", html = ev.o.out + "/report.html";
  if (write_EVAL_CSV(csv.c_str(), ev.probes, &metrics) < 0) return -1;
  if (write_EVAL_HTML(html.c_str(), &report) < 0) return -1;
  fprintf(stderr, "ambulo-eval: %zu videos in %.1f s; report: %s\n",
          ev.set.gallery.size() + ev.set.probes.size(), report.seconds, html.c_str());
  return 0;
}

/* Standard output: with strangers or a rejection threshold, the open-set
 * figures at the threshold (the equal-error one when no threshold is set);
 * then the summary line. */
void print_figures(const Evaluation &ev, const EVAL_METRICS &metrics) {
  const MATCH_CONFIG &m = ev.config.match;
  const long threshold = m.reject > 0 ? m.reject : metrics.eer_threshold;
  if ((metrics.strangers > 0 || m.reject > 0) && threshold >= 0) {
    EVAL_THRESHOLD t;
    threshold_EVAL_METRICS(&t, ev.probes, threshold, m.reject_steps, m.reject_ratio_percent,
                           m.clear_from_percent);
    printf(
        "at distance <= %s: strangers accepted %d of %d, same person rejected %d of %d, "
        "rank-1 and accepted %d of %d\n",
        acceptance_words(m, threshold).c_str(), t.strangers_accepted, t.strangers,
        t.genuine_rejected, t.genuine, t.open_rank1, t.enrolled);
  }
  printf("%s\n", format_EVAL_SUMMARY(&metrics).c_str());
}

}  // namespace

int main(int argc, char **argv) {
  Evaluation ev;
  if (argc == 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (!parse_args(argc, argv, &ev.o)) {
    fputs(kUsage, stderr);
    return 2;
  }
  quiet_FRAME_SOURCES(); /* no description of every video opened */
  if (prepare(&ev) < 0) return 1;
  ev.progress = create_EVAL_PROGRESS((int)(ev.set.gallery.size() + ev.set.probes.size()), stderr,
                                     EVAL_PROGRESS_AUTO);
  const std::string gallery_path = ev.o.out + "/gallery.bin";
  const bool ran = enrol_gallery(&ev, gallery_path) == 0 && classify_probes(&ev, gallery_path) == 0;
  if (!ran) return 1;
  finish_EVAL_PROGRESS(ev.progress);
  free_EVAL_PROGRESS(ev.progress);

  /* The figures: rank-1 counts what ambulo classify would answer, so a probe
   * rejected as unknown is no right answer; the curve ranks by distance. */
  EVAL_METRICS metrics;
  compute_EVAL_METRICS(&metrics, ev.gallery, ev.probes);
  metrics.not_enrolled = (int)ev.not_enrolled.size();
  if (write_reports(ev, metrics) < 0) return 1;
  print_figures(ev, metrics);
  return 0;
}
