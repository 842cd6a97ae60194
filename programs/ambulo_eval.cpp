/* ambulo-eval — a whole set of walks enrolled and classified in one command.
 *
 *   ambulo-eval [-j N] [--gallery-walk W] [--out DIR] [--strangers DIR2] FOLDER
 *   ambulo-eval --casia-b [--views V,...] [--cross-view] [-j N] [--out DIR] ROOT
 *
 * Every walk of FOLDER, a video s<subject>_w<walk>.<ext> or a folder of
 * frames s<subject>_w<walk>, goes through the same per-video run as ambulo,
 * without a window or a display wait, N walks at once: walk W of each
 * subject is enrolled into DIR/gallery.bin (in subject order), every other
 * walk is classified against it. A gallery walk is run to its end and
 * enrolled as `ambulo add` enrols it (decide_ENROLMENT: the people seen
 * decide), its records the bytes `ambulo add` writes but for the name (the
 * walk's, not its path). DIR receives gallery.bin, results.csv and
 * report.html; standard output ends with the line "named right: R of N
 * (P %), nearest right: Q of N (P %), rank-5: R5 of N, no cycle: K, not
 * enrolled: G" (named right: what ambulo classify answers, the decision
 * unit judging; nearest right: the nearest gallery walk is the person's
 * own), after a line of the open-set figures where the rule turns walkers
 * away. Settings come from settings.txt in the working directory, as for
 * ambulo.
 *
 * With --casia-b, ROOT holds CASIA-B's layout (casia_set.h) and its
 * protocol runs: in each view, nm-01 .. nm-04 of every person are the
 * gallery (gallery.bin by view, person, walk; each record named
 * "001-nm-01-090"), and the probes of the groups NM, BG and CL are each
 * matched with their own view's entries only. Standard output gives first a
 * line a view and group, "090 NM: 49 of 50 (98.0 %)", the rank-1 of the
 * nearest gallery walk (eval_groups.h), then the lines above over every
 * probe. A probe of a person with no gallery entry in its view is a
 * stranger.
 *
 * With --cross-view as well, the same gallery is matched across views
 * (eval_cross_view.h): every probe against every view's gallery entries and
 * against all of them together, its signature and its features made once.
 * Standard output gives each group's table (a row a gallery view, a column a
 * probe view) with its probe views' means and the same-view mean, then the
 * lines "cross-view NM: 75.5 % (110 pairs)" (the mean over the pairs of
 * different views), one a group, the all-views gallery's "all views NM: 140
 * of 146 (95.9 %)", and the summary line over the probes against the
 * all-views gallery. It is a closed set: nobody is turned away. results.csv
 * has a row a probe and gallery view, then a row a probe against the
 * all-views gallery (gallery_view "all").
 *
 * Exit status: 0 when the set was evaluated, 1 when it could not be (a
 * message says why; with --casia-b also when no gallery walk gave a
 * signature or no probe did, so that nothing was classified), 2 for a
 * wrong command line.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "avdb.h"
#include "batch_jobs.h"
#include "casia_set.h"
#include "eval_cross_view.h"
#include "eval_groups.h"
#include "eval_metrics.h"
#include "eval_progress.h"
#include "eval_report.h"
#include "eval_set.h"
#include "gs16_png.h"
#include "name_text.h"
#include "help.h"
#include "config.h"
#include "settings.h"
#include "enrolment.h"
#include "frame_source.h"
#include "walk_run.h"

namespace {

struct Options {
  int jobs = 0;
  int gallery_walk = 1;
  bool gallery_walk_given = false;
  std::string out = "eval-out";
  std::string strangers;
  std::string folder;
  bool casia_b = false;           /* FOLDER is CASIA-B's layout, run by its protocol */
  bool cross_view = false;        /* ... and across views */
  std::vector<std::string> views; /* the views to evaluate; empty: every one found */
};

/* The options; false, with *why naming the argument, for a wrong command
 * line. */
bool parse_args(int argc, char **argv, Options *o, std::string *why) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool takes_value =
        a == "-j" || a == "--gallery-walk" || a == "--views" || a == "--out" || a == "--strangers";
    if (takes_value && i + 1 >= argc) {
      *why = a + " needs a value";
      return false;
    }
    if (a == "-j") {
      if (!parse_count(argv[++i], 1, 256, &o->jobs)) {
        *why = "-j takes a number of walks from 1 to 256, not \"" + std::string(argv[i]) + "\"";
        return false;
      }
    } else if (a == "--gallery-walk") {
      if (!parse_count(argv[++i], 1, 1000000, &o->gallery_walk)) {
        *why = "--gallery-walk takes a walk number from 1 to 1000000, not \"" +
               std::string(argv[i]) + "\"";
        return false;
      }
      o->gallery_walk_given = true;
    } else if (a == "--casia-b") {
      o->casia_b = true;
    } else if (a == "--cross-view") {
      o->cross_view = true;
    } else if (a == "--views") {
      if (!parse_CASIA_VIEWS(argv[++i], &o->views)) {
        *why = "--views takes views of three digits separated by commas (000,090,180), not \"" +
               std::string(argv[i]) + "\"";
        return false;
      }
    } else if (a == "--out") {
      o->out = argv[++i];
    } else if (a == "--strangers") {
      o->strangers = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      *why = "unknown option \"" + a + "\"";
      return false;
    } else if (o->folder.empty()) {
      o->folder = a;
    } else {
      *why = "one folder of walks only, not also \"" + a + "\"";
      return false;
    }
  }
  if (o->folder.empty()) {
    *why = "no folder of walks given";
    return false;
  }
  if (o->out.empty()) {
    *why = "--out needs a folder, not \"\"";
    return false;
  }
  if (!o->views.empty() && !o->casia_b) {
    *why = "--views needs --casia-b";
    return false;
  }
  if (o->cross_view && !o->casia_b) {
    *why = "--cross-view needs --casia-b";
    return false;
  }
  if (o->casia_b && (o->gallery_walk_given || !o->strangers.empty())) {
    *why = "--gallery-walk and --strangers do not go with --casia-b, whose protocol chooses the "
           "gallery";
    return false;
  }
  if (o->jobs == 0) o->jobs = cores_online();
  return true;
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

/* The probe groups of CASIA-B's protocol, in the order of its table. */
const std::vector<std::string> CASIA_GROUPS = {"NM", "BG", "CL"};

/* Where a view's entries lie in the gallery (all of them in one run, as
 * both layouts enrol the gallery in view order). */
struct EntryRange {
  int first = 0;
  int count = 0;
};

/* Everything one evaluation holds, from the command line to the figures. */
struct Evaluation {
  Options o;
  CONFIG config;
  CASIA_LAYOUT layout; /* with --casia-b: what the scan found */
  CASIA_SET casia;     /* ... and the protocol's walks, in the order of set */
  EVAL_SET set;
  VIDEO_OPTIONS video;
  EVAL_PROGRESS *progress = nullptr;
  std::vector<EVAL_ENTRY> gallery; /* in the order of gallery.bin */
  std::map<std::string, EntryRange> views; /* each view's entries ("" in the flat layout) */
  std::map<std::string, DECISION> decisions; /* each view's rule, made with its gallery */
  std::vector<std::string> not_enrolled;
  std::vector<std::string> notes; /* with --casia-b: what the layout and the run left out */
  std::vector<EVAL_PROBE> probes;  /* with --cross-view: against the all-views gallery */
  std::vector<EVAL_PROBE> cross_rows; /* with --cross-view: a probe and gallery view a row,
                                         by gallery view, then as the probes */
  PROJECTION *projection = nullptr; /* projection.bin, when the match takes one */
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  ~Evaluation() { free_PROJECTION(projection); }
};

/* A line of what was left out: on standard error now (without breaking the
 * progress bar), in the report later. */
void note(Evaluation *ev, const std::string &line) {
  if (ev->progress)
    print_EVAL_PROGRESS(ev->progress, line.c_str());
  else
    fprintf(stderr, "%s\n", line.c_str());
  ev->notes.push_back(line);
}

/* CASIA-B's layout scanned and split by its protocol into the set, its
 * notes on standard error. 0, or -1 after a message. */
int prepare_casia(Evaluation *ev) {
  if (scan_CASIA_LAYOUT(&ev->layout, ev->o.folder) < 0) {
    fprintf(stderr, "ambulo-eval: %s\n", ev->layout.error.c_str());
    return -1;
  }
  if (protocol_CASIA_SET(&ev->casia, &ev->layout, ev->o.views) < 0) {
    fprintf(stderr, "ambulo-eval: %s\n", ev->casia.error.c_str());
    return -1;
  }
  eval_set_of_CASIA_SET(&ev->set, &ev->casia);
  /* Across views a person without a gallery walk in a view is left out of
   * that view's pairs only: cross_view_strangers says so. */
  for (const std::string &line : warnings_CASIA_SET(&ev->layout, &ev->casia, !ev->o.cross_view))
    note(ev, line);
  return 0;
}

/* The settings, the set and the output folder. 0, or -1 after a message. */
int prepare(Evaluation *ev) {
  SETTINGS_READING settings;
  read_settings(&ev->config, &settings);
  if (ev->config.verbose) fputs(settings.said.c_str(), stderr);
  fputs(settings.problems.c_str(), stderr);
  if (settings.refused) {
    fprintf(stderr, "ambulo-eval: settings.txt refused; nothing evaluated\n");
    return -1;
  }
  std::string why;
  if (load_match_PROJECTION(&ev->config.match, &ev->projection, &why) < 0) {
    fprintf(stderr, "ambulo-eval: %s\n", why.c_str());
    return -1;
  }
  ev->config.follow.projected = ev->projection != nullptr;
  if (ev->o.cross_view && !ev->config.match.part_match) {
    fprintf(stderr, "ambulo-eval: --cross-view compares grids of signatures (\"partmatch 1\"), "
                    "which the settings turn off\n");
    return -1;
  }
  if (ev->projection) {
    const PROJECTION_INFO *i = info_PROJECTION(ev->projection);
    fprintf(stderr, "ambulo-eval: comparing through %s (%d bands x %d dimensions, %d people)\n",
            PROJECTION_FILE, i->bands, i->dims, i->people);
  }
  if (ev->o.casia_b) {
    if (prepare_casia(ev) < 0) return -1;
  } else {
    if (scan_EVAL_SET(&ev->set, ev->o.folder, ev->o.gallery_walk, ev->o.strangers) < 0) {
      fprintf(stderr, "ambulo-eval: %s\n", ev->set.error.c_str());
      return -1;
    }
    print_EVAL_SET_warnings(&ev->set, ev->o.gallery_walk, stderr);
  }
  /* A gallery of folders or walk files is one of silhouettes, and is
   * judged as such. */
  ev->config.match.silhouettes =
      !ev->set.gallery.empty() &&
      std::all_of(ev->set.gallery.begin(), ev->set.gallery.end(), [](const EVAL_VIDEO &v) {
        return names_silhouettes_FRAME_SOURCE(v.path.c_str()) != 0;
      });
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
  if (!run->damaged.empty()) {
    /* what could be read of a damaged walk is no gallery entry */
    e.stores = 0;
    snprintf(e.why_not, sizeof e.why_not, "%s; nothing stored", run->damaged.c_str());
  }
  if (e.stores == 0) {
    ev->not_enrolled.push_back(v.name + ": " + e.why_not);
    /* A subject of the flat layout has this one gallery walk; a person of a
     * layout with views has several in each. */
    const std::string line =
        "ambulo-eval: " + printable_name(v.name) + " (gallery): " + e.why_not +
        (v.view.empty() ? "; subject " + std::to_string(v.subject) + " is not enrolled" : "");
    print_EVAL_PROGRESS(ev->progress, line.c_str());
  }
  int status = 0;
  for (int k = 0; k < e.stores && status == 0; k++) {
    const SIGNATURE &sig = run->results[e.result[k]].signature;
    status = add_AVDB_ITEM_at(path.c_str(), sig.image, sig.anchor_x, sig.anchor_y, v.name.c_str(),
                              e.subject[k]);
    if (status != 0)
      fprintf(stderr, "ambulo-eval: %s could not be stored in \"%s\"\n", v.name.c_str(),
              path.c_str());
    if (status == 0)
      ev->gallery.push_back(EVAL_ENTRY{v.name, e.subject[k], signature_png(sig), v.view});
  }
  return status;
}

/* The gallery: every gallery video run to its end, in parallel, then
 * enrolled in subject order into DIR/gallery.bin. 0, or -1 after a message. */
int enrol_gallery(Evaluation *ev, const std::string &path) {
  const std::vector<EVAL_VIDEO> &videos = ev->set.gallery;
  std::vector<WALK_OUTCOME> runs(videos.size());
  in_parallel(videos.size(), ev->o.jobs, [&](size_t i) {
    run_WALK(videos[i].path.c_str(), &ev->config, &ev->video, 0, frames_EVAL_PROGRESS, ev->progress,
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
    free_WALK_OUTCOME(&runs[i]);
  }
  /* The gallery videos come in view order, so each view's entries are one
   * run of them. */
  for (size_t k = 0; k < ev->gallery.size(); k++) {
    EntryRange &r = ev->views[ev->gallery[k].view];
    if (r.count == 0) r.first = (int)k;
    r.count++;
  }
  return status;
}

/* A probe of a subject none of whose gallery walks (in its view, with
 * --casia-b) was enrolled, each having given no signature, has nobody to be
 * found among, and counts as a stranger, as one without any gallery walk
 * there does. */
void strangers_without_entries(Evaluation *ev) {
  std::set<std::pair<std::string, int>> enrolled; /* view, subject */
  for (const EVAL_ENTRY &e : ev->gallery) enrolled.emplace(e.view, e.subject);
  std::map<std::pair<std::string, std::string>, std::string> lost; /* (view, person) -> probes */
  std::vector<std::pair<std::string, std::string>> order;
  for (size_t i = 0; i < ev->set.probes.size(); i++) {
    EVAL_VIDEO &v = ev->set.probes[i];
    if (v.stranger || enrolled.count({v.view, v.subject})) continue;
    v.stranger = true;
    const std::string who = ev->o.casia_b ? ev->casia.probes[i].person : std::to_string(v.subject);
    const std::pair<std::string, std::string> key{v.view, who};
    if (!lost.count(key)) order.push_back(key);
    lost[key] += " " + printable_name(v.name);
  }
  for (const auto &key : order)
    note(ev, ev->o.casia_b
                 ? "person " + key.second + " has no gallery entry in view " + key.first +
                       " (no gallery walk gave a signature); its probes count as strangers:" +
                       lost[key]
                 : "subject " + key.second +
                       " has no gallery entry (its gallery walk gave no signature); its probes "
                       "count as strangers:" +
                       lost[key]);
}

/* One probe run up to its first result: its record into *p (name, subject,
 * view, group, frames, time, and its signature's picture and step distance
 * or why it has none) and its signature, NULL when none, held by *run,
 * which the caller frees. */
const SIGNATURE *run_probe(const Evaluation &ev, const EVAL_VIDEO &v, EVAL_PROBE *p,
                           WALK_OUTCOME *run) {
  p->video = v.name;
  p->subject = v.subject;
  p->stranger = v.stranger;
  p->view = v.view;
  p->group = v.group;
  p->gallery_view = v.view;
  const auto t0 = std::chrono::steady_clock::now();
  run_WALK(v.path.c_str(), &ev.config, &ev.video, 1, frames_EVAL_PROGRESS, ev.progress, run);
  p->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  p->frames = run->frames;
  update_EVAL_PROGRESS(ev.progress, 0, 1);
  const char *why = nullptr;
  const SIGNATURE *sig = first_signature_WALK_OUTCOME(run, &why);
  if (!sig) {
    p->reason = why;
    return nullptr;
  }
  p->sigpng = signature_png(*sig);
  p->step_distance = sig->step_distance;
  return sig;
}

/* One probe: run up to its first result, and that walker's signature
 * matched against the gallery g as ambulo classify matches it; g's entries
 * are the whole gallery's from entry first on. */
void classify_probe(const Evaluation &ev, const AVDB_GALLERY *g, int first, const EVAL_VIDEO &v,
                    EVAL_PROBE *p) {
  WALK_OUTCOME run;
  const SIGNATURE *sig = run_probe(ev, v, p, &run);
  if (!sig) {
    free_WALK_OUTCOME(&run);
    return;
  }
  if (g->count > 0) {
    const AVDB_OPTIONS options = match_options(&ev.config.match, p->step_distance, ev.projection);
    std::vector<long> dists(g->count);
    std::vector<int> mirrored(g->count);
    AVDB_VERDICT verdict;
    if (match_AVDB_GALLERY(g, sig->image, sig->anchor_x, sig->anchor_y, &options, dists.data(),
                           mirrored.data(), &verdict) == 0) {
      for (int k = 0; k < g->count; k++)
        p->matches.push_back(
            EVAL_MATCH{ev.gallery[first + k].subject, dists[k], mirrored[k] != 0, first + k});
      p->answer = verdict.subject;
      p->rejected = verdict.unknown;
      const JUDGEMENT &j = verdict.judgement;
      if (j.judged) {
        p->verdict = verdict_JUDGEMENT(&j);
        p->judged = j.value;
        p->bound = verdict.decision.rule == RULE_CLOSED ? -1 : j.bound;
        p->rule = verdict.decision.key;
        p->why = why_JUDGEMENT(&verdict.decision, &j);
      }
    }
  }
  free_WALK_OUTCOME(&run);
}

/* The probes, measured and matched in parallel, each with its own view's
 * entries. 0, or -1 after a message. */
int classify_probes(Evaluation *ev, const std::string &gallery_path) {
  AVDB_GALLERY g = {nullptr, 0};
  if (!ev->gallery.empty() && load_AVDB_GALLERY(gallery_path.c_str(), &g) < 0) return -1;
  if (g.count != (int)ev->gallery.size()) {
    fprintf(stderr, "ambulo-eval: \"%s\" holds %d records where %zu were stored\n",
            gallery_path.c_str(), g.count, ev->gallery.size());
    free_AVDB_GALLERY(&g);
    return -1;
  }
  /* Each view's entries, prepared once for every probe's match. */
  const AVDB_OPTIONS options = match_options(&ev->config.match, 0, ev->projection);
  std::map<std::string, AVDB_GALLERY> views;
  for (const auto &[name, r] : ev->views) {
    AVDB_GALLERY &view = views[name];
    view.items = g.items ? g.items + r.first : nullptr;
    view.count = r.count;
    prepare_AVDB_GALLERY(&view, &options, ev->o.jobs);
    ev->decisions[name] = decision_AVDB_GALLERY(&view, &options);
  }
  ev->probes.resize(ev->set.probes.size());
  in_parallel(ev->set.probes.size(), ev->o.jobs, [&](size_t i) {
    const EVAL_VIDEO &v = ev->set.probes[i];
    const auto range = ev->views.find(v.view);
    const EntryRange r = range == ev->views.end() ? EntryRange{} : range->second;
    const auto view = views.find(v.view);
    const AVDB_GALLERY none = {nullptr, 0};
    classify_probe(*ev, view == views.end() ? &none : &view->second, r.first, v, &ev->probes[i]);
  });
  for (auto &[name, view] : views) prepare_AVDB_GALLERY(&view, nullptr, 0);
  free_AVDB_GALLERY(&g);
  return 0;
}

/* With --casia-b: the probes that gave no signature, named after the run
 * (each counts as a miss). */
void note_unanswered(Evaluation *ev) {
  for (const EVAL_PROBE &p : ev->probes)
    if (!p.reason.empty())
      note(ev, "ambulo-eval: " + printable_name(p.video) + " (probe): " + p.reason +
                   (p.stranger ? ""
                    : ev->o.cross_view
                        ? "; a miss in " + p.group + " at probe view " + p.view + " in every pair"
                        : "; a miss in " + p.view + " " + p.group));
}

/* --cross-view: the match of the protocol, a closed set (nobody is turned
 * away, so no gallery needs its scale). */
AVDB_OPTIONS cross_view_options(const Evaluation &ev) {
  AVDB_OPTIONS o = match_options(&ev.config.match, 0, ev.projection);
  o.decide.closed_set = true;
  return o;
}

/* --cross-view: a person without a gallery entry in a view (no gallery walk
 * there, or none that gave a signature) is left out of the pairs with that
 * gallery view, a line a person. */
void cross_view_strangers(Evaluation *ev) {
  std::set<std::pair<std::string, int>> enrolled; /* view, subject */
  for (const EVAL_ENTRY &e : ev->gallery) enrolled.emplace(e.view, e.subject);
  std::vector<std::pair<int, std::string>> persons; /* subject, name: with probes */
  for (const CASIA_WALK &w : ev->casia.probes)
    if (persons.empty() || persons.back().first != w.subject)
      if (std::find(persons.begin(), persons.end(), std::make_pair(w.subject, w.person)) ==
          persons.end())
        persons.emplace_back(w.subject, w.person);
  std::sort(persons.begin(), persons.end());
  for (const auto &[subject, person] : persons) {
    std::vector<std::string> lacking;
    for (const std::string &view : ev->casia.views)
      if (!enrolled.count({view, subject})) lacking.push_back(view);
    if (lacking.empty()) continue;
    std::string views;
    for (const std::string &v : lacking) views += (views.empty() ? "" : ", ") + v;
    note(ev, lacking.size() == ev->casia.views.size()
                 ? "person " + person +
                       " has no gallery entry in any view (no gallery walk, or none gave a "
                       "signature); its probes are left out of every pair and of the all-views "
                       "gallery"
                 : "person " + person + " has no gallery entry in view" +
                       (lacking.size() > 1 ? "s " : " ") + views +
                       " (no gallery walk there, or none gave a signature); its probes are left "
                       "out of the pairs with " +
                       (lacking.size() > 1 ? "those gallery views" : "that gallery view"));
  }
}

/* --cross-view: every probe run once, its features made once and matched
 * against every view's gallery entries and all of them, in parallel. 0, or
 * -1 after a message. */
int classify_cross_view(Evaluation *ev, const std::string &gallery_path) {
  AVDB_GALLERY g = {nullptr, 0};
  if (!ev->gallery.empty() && load_AVDB_GALLERY(gallery_path.c_str(), &g) < 0) return -1;
  if (g.count != (int)ev->gallery.size()) {
    fprintf(stderr, "ambulo-eval: \"%s\" holds %d records where %zu were stored\n",
            gallery_path.c_str(), g.count, ev->gallery.size());
    free_AVDB_GALLERY(&g);
    return -1;
  }
  const AVDB_OPTIONS options = cross_view_options(*ev);
  prepare_AVDB_GALLERY(&g, &options, ev->o.jobs);
  ev->decisions["all views"] = decision_AVDB_GALLERY(&g, &options);
  CROSS_VIEW_GALLERY cv;
  if (make_CROSS_VIEW_GALLERY(&cv, &g, ev->gallery, ev->casia.views) < 0) {
    fprintf(stderr, "ambulo-eval: %s\n", cv.error.c_str());
    free_AVDB_GALLERY(&g);
    return -1;
  }
  const size_t n = ev->set.probes.size();
  std::vector<std::vector<EVAL_PROBE>> rows(n);
  ev->probes.resize(n);
  std::atomic<bool> failed{false};
  in_parallel(n, ev->o.jobs, [&](size_t i) {
    EVAL_PROBE base;
    WALK_OUTCOME run;
    const SIGNATURE *sig = run_probe(*ev, ev->set.probes[i], &base, &run);
    AVDB_QUERY *q = sig ? make_AVDB_QUERY(sig->image, sig->anchor_x, sig->anchor_y, &options)
                        : nullptr;
    free_WALK_OUTCOME(&run);
    if ((sig && !q) || match_CROSS_VIEW_PROBE(&cv, base, q, &options, &rows[i], &ev->probes[i]) < 0)
      failed = true;
    free_AVDB_QUERY(q);
  });
  for (size_t k = 0; k < cv.views.size(); ++k)
    for (size_t i = 0; i < n; ++i)
      if (k < rows[i].size()) ev->cross_rows.push_back(std::move(rows[i][k]));
  free_AVDB_GALLERY(&g);
  return failed ? -1 : 0;
}

/* The rule the probes were judged by, in words: one clause a view where
 * the views' galleries differ ("distance <= 48000 (60 % of 090's scale,
 * 80000; ...)"). */
std::string rule_words(const Evaluation &ev) {
  std::string words;
  std::string last;
  for (const auto &[view, d] : ev.decisions) {
    const std::string of = view.empty() ? std::string("the gallery's") : view + "'s";
    const std::string clause = words_DECISION(&d, of.c_str());
    if (clause == last) continue;
    words += (words.empty() ? "" : "; ") + clause;
    last = clause;
  }
  return words.empty() ? "no gallery" : words;
}

/* Whether any view's rule turns a walker away. */
bool turns_away(const Evaluation &ev) {
  for (const auto &[view, d] : ev.decisions)
    if (d.rule != RULE_CLOSED) return true;
  return false;
}

/* The one bound a rule holds the match's own distances to, for the report's
 * charts: a share of one gallery's scale, or the whole rule's distance when
 * it judges the match's distances alone; -1 where there is none. */
long chart_bound(const Evaluation &ev) {
  if (ev.decisions.size() != 1) return -1;
  const DECISION &d = ev.decisions.begin()->second;
  if (d.rule == RULE_SCALE) return scale_bound_DECISION(d.scale, d.percent);
  if (d.rule == RULE_WHOLE && !d.whole_signatures) return d.reject;
  return -1;
}

/* results.csv and report.html. 0, or -1 after a message. */
int write_reports(const Evaluation &ev, const EVAL_METRICS &metrics, const EVAL_GROUPS *groups,
                  const EVAL_CROSS_VIEW *cross) {
  EVAL_REPORT report;
  report.folder = ev.o.folder;
  if (ev.o.casia_b) report.gallery_words = "nm-01 to nm-04 of every person in each view";
  if (cross)
    report.gallery_words =
        "nm-01 to nm-04 of every person in each view, each view's a gallery of its own for the "
        "probes of every view, and all views' together for the probes below";
  report.cross_view = cross;
  report.notes = ev.notes;
  report.groups = groups;
  report.strangers = ev.o.strangers;
  report.gallery_walk = ev.o.gallery_walk;
  report.skipped = ev.set.skipped;
  report.unenrolled = ev.set.unenrolled;
  report.not_enrolled = ev.not_enrolled;
  report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - ev.started).count();
  report.jobs = ev.o.jobs;
  report.threshold = chart_bound(ev);
  report.rule = rule_words(ev);
  report.gallery = ev.gallery;
  report.probes = ev.probes;
  report.metrics = &metrics;
  const std::string csv = ev.o.out + "/results.csv", html = ev.o.out + "/report.html";
  if (cross) {
    /* A row a probe and gallery view, then the all-views gallery's. */
    std::vector<EVAL_PROBE> rows = ev.cross_rows;
    rows.insert(rows.end(), ev.probes.begin(), ev.probes.end());
    EVAL_METRICS of_rows;
    compute_EVAL_METRICS(&of_rows, ev.gallery, rows);
    if (write_EVAL_CSV(csv.c_str(), rows, &of_rows, true) < 0) return -1;
  } else if (write_EVAL_CSV(csv.c_str(), ev.probes, &metrics, ev.o.casia_b) < 0) {
    return -1;
  }
  if (write_EVAL_HTML(html.c_str(), &report) < 0) return -1;
  fprintf(stderr, "ambulo-eval: %zu %s in %.1f s; report: %s\n",
          ev.set.gallery.size() + ev.set.probes.size(), ev.o.casia_b ? "walks" : "videos",
          report.seconds, html.c_str());
  return 0;
}

/* Standard output: with --cross-view its tables and lines; with --casia-b
 * a line a view and group; the open-set figures of the probes' own
 * verdicts when the rule turns walkers away, or, in a closed set with
 * strangers, at the equal-error threshold; then the summary line. */
void print_figures(const Evaluation &ev, const EVAL_METRICS &metrics, const EVAL_GROUPS *groups,
                   const EVAL_CROSS_VIEW *cross) {
  if (cross) {
    /* A closed set: the tables, their means, the all-views gallery, and
     * the summary line of the probes against it. */
    for (size_t r = 0; r < cross->groups.size(); r++)
      printf("%s%s\n\n", format_CROSS_VIEW_TABLE(cross, r).c_str(),
             format_SAME_VIEW_LINE(cross, r).c_str());
    for (size_t r = 0; r < cross->groups.size(); r++)
      printf("%s\n", format_CROSS_VIEW_LINE(cross, r).c_str());
    for (size_t r = 0; r < cross->groups.size(); r++)
      printf("%s\n", format_ALL_VIEWS_LINE(cross, r).c_str());
    printf("%s\n", format_EVAL_SUMMARY(&metrics).c_str());
    return;
  }
  if (groups)
    for (size_t col = 0; col < groups->views.size(); col++)
      for (size_t row = 0; row < groups->groups.size(); row++)
        printf("%s\n", format_EVAL_CELL(cell_EVAL_GROUPS(groups, row, col)).c_str());
  EVAL_THRESHOLD t;
  std::string at;
  if (turns_away(ev)) {
    verdicts_EVAL_THRESHOLD(&t, ev.probes);
    at = rule_words(ev);
  } else if (metrics.strangers > 0 && metrics.eer_threshold >= 0) {
    /* Nobody was turned away: what a threshold on the match's distances
     * would do, at the equal-error one. */
    threshold_EVAL_METRICS(&t, ev.probes, metrics.eer_threshold);
    at = "the equal-error threshold, distance <= " + std::to_string(metrics.eer_threshold) +
         " (" + rule_words(ev) + ")";
  }
  if (!at.empty())
    printf("at %s: strangers accepted %d of %d, same person turned away %d of %d, named right %d "
           "of %d\n",
           at.c_str(), t.strangers_accepted, t.strangers, t.genuine_rejected, t.genuine,
           t.open_rank1, t.enrolled);
  printf("%s\n", format_EVAL_SUMMARY(&metrics).c_str());
}

/* With --casia-b, a run that classified nobody says so last: no gallery walk
 * gave a signature, or no probe did. 0, or -1 after that line. */
int check_classified(const Evaluation &ev) {
  if (!ev.o.casia_b) return 0;
  const char *why = nullptr;
  if (ev.gallery.empty()) {
    why = "no gallery walk gave a signature";
  } else {
    bool any = false;
    for (const EVAL_PROBE &p : ev.probes) any = any || !p.matches.empty();
    if (!any) why = "no probe gave a signature that a gallery of its view could answer";
  }
  if (!why) return 0;
  fprintf(stderr, "ambulo-eval: %s; nothing was classified\n", why);
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  Evaluation ev;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      write_help(&AMBULO_EVAL_HELP, stdout);
      return 0;
    }
    if (!strcmp(argv[i], "--version")) {
      write_version(&AMBULO_EVAL_HELP, stdout);
      return 0;
    }
  }
  std::string why;
  if (!parse_args(argc, argv, &ev.o, &why)) {
    fprintf(stderr, "ambulo-eval: %s\n", why.c_str());
    write_usage(&AMBULO_EVAL_HELP, stderr);
    return 2;
  }
  quiet_FRAME_SOURCES(); /* no description of every video opened */
  if (prepare(&ev) < 0) return 1;
  ev.progress = create_EVAL_PROGRESS((int)(ev.set.gallery.size() + ev.set.probes.size()), stderr,
                                     EVAL_PROGRESS_AUTO);
  const std::string gallery_path = ev.o.out + "/gallery.bin";
  if (enrol_gallery(&ev, gallery_path) < 0) return 1;
  if (ev.o.cross_view) {
    cross_view_strangers(&ev);
    if (classify_cross_view(&ev, gallery_path) < 0) return 1;
  } else {
    strangers_without_entries(&ev);
    if (classify_probes(&ev, gallery_path) < 0) return 1;
  }
  finish_EVAL_PROGRESS(ev.progress);
  free_EVAL_PROGRESS(ev.progress);
  ev.progress = nullptr;
  if (ev.o.casia_b) note_unanswered(&ev);

  /* The figures: named right counts what ambulo classify would answer, so a
   * probe turned away as unknown is no right answer; nearest right and the
   * curve rank by distance.
   * The table by view and group counts the nearest gallery walk. */
  EVAL_METRICS metrics;
  compute_EVAL_METRICS(&metrics, ev.gallery, ev.probes);
  metrics.not_enrolled = (int)ev.not_enrolled.size();
  EVAL_GROUPS groups;
  if (ev.o.casia_b && !ev.o.cross_view)
    compute_EVAL_GROUPS(&groups, ev.probes, ev.casia.views, CASIA_GROUPS);
  const EVAL_GROUPS *table = ev.o.casia_b && !ev.o.cross_view ? &groups : nullptr;
  EVAL_CROSS_VIEW cross;
  if (ev.o.cross_view)
    compute_EVAL_CROSS_VIEW(&cross, ev.cross_rows, ev.probes, ev.casia.views, CASIA_GROUPS);
  const EVAL_CROSS_VIEW *across = ev.o.cross_view ? &cross : nullptr;
  if (write_reports(ev, metrics, table, across) < 0) return 1;
  print_figures(ev, metrics, table, across);
  return check_classified(ev) < 0 ? 1 : 0;
}
