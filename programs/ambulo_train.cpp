/* ambulo-train — a projection (projection.h) learned from a set of walks.
 *
 *   ambulo-train [--casia-b] [--views V,...] [--mirror] [-j N] [--out FILE] ROOT
 *
 * Every walk under ROOT, a video s<subject>_w<walk>.<ext> or a folder of
 * frames s<subject>_w<walk> (the layout ambulo-eval reads), or with
 * --casia-b every walk of every view of CASIA-B's layout
 * ROOT/<person>/<walk>/<view>/ (casia_set.h; --views: only these views),
 * goes through the same per-video run as ambulo-eval's probes, N walks at
 * once: its first walker's signature becomes one grid, labelled with its
 * subject (person). Walks that cannot be opened or give no signature are
 * named on standard error and left out, as is a person with fewer than two
 * walks left. The projection learned from the rest (projection_train.h;
 * each walk turned to face one way, and also mirrored with --mirror) is
 * written to FILE (default
 * projection.bin in the working directory); standard output then gets one
 * line, "projection.bin: 8 bands x 73 dimensions, trained on 740 walks of
 * 74 people (1.2 MB) in 16.1 s". Settings come from settings.txt in the
 * working directory, as for ambulo.
 *
 * Exit status: 0 when the projection was written; 1 when nothing was, after
 * a line saying why (no walk found, one person only, too few walks, no walk
 * gave a signature, FILE cannot be written); 2 for a wrong command line.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "batch_jobs.h"
#include "casia_set.h"
#include "config.h"
#include "eval_progress.h"
#include "eval_set.h"
#include "folder_entries.h"
#include "help.h"
#include "projection.h"
#include "projection_train.h"
#include "settings.h"
#include "walk_run.h"

namespace {

struct Options {
  int jobs = 0;
  std::string out = "projection.bin";
  std::string root;
  bool casia_b = false;
  std::vector<std::string> views; /* with --casia-b: the views learned from; empty: all */
  bool mirror = false;
};

/* One walk to run: where it is, its name on standard error, whose it is. */
struct Walk {
  std::string path;
  std::string name;
  int person = 0;
};

/* The options; false, with *why naming the argument, for a wrong command
 * line. */
bool parse_args(int argc, char **argv, Options *o, std::string *why) {
  for (int i = 1; i < argc; i++) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if ((a == "-j" || a == "--views" || a == "--out") && !has_value) {
      *why = a + " needs a value";
      return false;
    }
    if (a == "-j") {
      if (!parse_count(argv[++i], 1, 256, &o->jobs)) {
        *why = "-j takes a number of walks from 1 to 256, not \"" + std::string(argv[i]) + "\"";
        return false;
      }
    } else if (a == "--casia-b") {
      o->casia_b = true;
    } else if (a == "--views") {
      if (!parse_CASIA_VIEWS(argv[++i], &o->views)) {
        *why = "--views takes views of three digits separated by commas (000,090,180), not \"" +
               std::string(argv[i]) + "\"";
        return false;
      }
    } else if (a == "--mirror") {
      o->mirror = true;
    } else if (a == "--out") {
      o->out = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      *why = "unknown option \"" + a + "\"";
      return false;
    } else if (o->root.empty()) {
      o->root = a;
    } else {
      *why = "one folder of walks only, not also \"" + a + "\"";
      return false;
    }
  }
  if (!o->views.empty() && !o->casia_b) {
    *why = "--views needs --casia-b";
    return false;
  }
  if (o->root.empty()) {
    *why = "no folder of walks given";
    return false;
  }
  if (o->out.empty()) {
    *why = "--out needs a file, not \"\"";
    return false;
  }
  if (o->jobs == 0) o->jobs = cores_online();
  return true;
}

/* The walks of the flat layout: 0, or -1 with *why. Every other entry is
 * named on standard error with why it is no walk. */
int list_flat(const std::string &root, std::vector<Walk> *walks, std::string *why) {
  std::vector<FOLDER_ENTRY> entries;
  std::vector<std::string> others;
  if (list_FOLDER_ENTRIES(root, &entries, why, &others) < 0) return -1;
  for (const std::string &name : others) {
    const std::string path = join_FOLDER_PATH(root, name);
    fprintf(stderr, "ambulo-train: ignored \"%s\": %s\n", path.c_str(),
            why_skipped_EVAL(path).c_str());
  }
  std::map<std::pair<int, int>, std::string> seen; /* (subject, walk) -> name */
  for (const FOLDER_ENTRY &e : entries) {
    int subject = 0, walk = 0;
    const char *n = e.name.c_str();
    if (!(e.folder ? parse_EVAL_FOLDER_NAME(n, &subject, &walk)
                   : parse_EVAL_NAME(n, &subject, &walk))) {
      const std::string path = join_FOLDER_PATH(root, e.name);
      fprintf(stderr, "ambulo-train: ignored \"%s\": %s\n", path.c_str(),
              why_skipped_EVAL(path).c_str());
      continue;
    }
    const auto [at, fresh] = seen.emplace(std::make_pair(subject, walk), e.name);
    if (!fresh) {
      *why = "subject " + std::to_string(subject) + " has two files for walk " +
             std::to_string(walk) + " in \"" + root + "\": " + at->second + ", " + e.name;
      return -1;
    }
    walks->push_back(Walk{join_FOLDER_PATH(root, e.name), e.name, subject});
  }
  if (walks->empty()) {
    *why = "no video named s<subject>_w<walk>.<ext> nor folder named s<subject>_w<walk> in \"" +
           root + "\"";
    return -1;
  }
  return 0;
}

/* The walks of CASIA-B's layout in the views asked for (all: none asked):
 * 0, or -1 with *why. Entries off the layout are named on standard error. */
int list_casia(const std::string &root, const std::vector<std::string> &views,
               std::vector<Walk> *walks, std::string *why) {
  CASIA_LAYOUT l;
  if (scan_CASIA_LAYOUT(&l, root) < 0) {
    *why = l.error;
    return -1;
  }
  for (const std::string &p : l.ignored)
    fprintf(stderr, "ambulo-train: ignored \"%s\": not a person, walk or view of the layout\n",
            p.c_str());
  const std::set<std::string> chosen(views.begin(), views.end());
  for (const std::string &v : chosen)
    if (!std::binary_search(l.views.begin(), l.views.end(), v)) {
      std::string have;
      for (const std::string &h : l.views) have += (have.empty() ? "" : ", ") + h;
      *why = "view " + v + " is not in \"" + root + "\"; its views are " + have;
      return -1;
    }
  for (const CASIA_WALK &w : l.walks)
    if (chosen.empty() || chosen.count(w.view))
      walks->push_back(Walk{w.path, name_CASIA_WALK(&w), w.subject});
  return 0;
}

/* "" when the walks can teach a projection as far as their number goes:
 * two people or more with two walks or more; else why not. */
std::string too_few(const std::vector<Walk> &walks, const std::string &root) {
  std::map<int, int> count;
  for (const Walk &w : walks) count[w.person]++;
  if (count.size() == 1)
    return "only one person (subject " + std::to_string(count.begin()->first) + ") in \"" + root +
           "\"; a projection needs two people or more";
  int with_two = 0;
  for (const auto &[person, n] : count) with_two += n >= 2;
  if (with_two >= 2) return "";
  return "too few walks in \"" + root + "\": " + std::to_string(walks.size()) + " walks of " +
         std::to_string(count.size()) + " people, " + std::to_string(with_two) +
         " of whom with two walks or more; a projection needs two people or more with two "
         "walks or more each";
}

/* One walk run up to its first result: 1 with its sample, or 0 with *why. */
int sample_of_walk(const Walk &w, const CONFIG *config, const VIDEO_OPTIONS *video,
                   EVAL_PROGRESS *progress, PROJECTION_SAMPLE *s, std::string *why) {
  WALK_OUTCOME run;
  run_WALK(w.path.c_str(), config, video, 1, frames_EVAL_PROGRESS, progress, &run);
  update_EVAL_PROGRESS(progress, 0, 1);
  const char *reason = nullptr;
  const SIGNATURE *sig = first_signature_WALK_OUTCOME(&run, &reason);
  const int ok = sig != nullptr;
  if (ok)
    sample_of_signature(sig->image, sig->anchor_x, w.person, s);
  else
    *why = reason;
  free_WALK_OUTCOME(&run);
  return ok;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string size_words(long bytes) {
  char words[32];
  if (bytes < 1000000)
    snprintf(words, sizeof words, "%.0f KB", bytes / 1e3);
  else
    snprintf(words, sizeof words, "%.1f MB", bytes / 1e6);
  return words;
}

int fail(const std::string &why) {
  fprintf(stderr, "ambulo-train: %s; nothing written\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  const auto started = std::chrono::steady_clock::now();
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
      write_help(&AMBULO_TRAIN_HELP, stdout);
      return 0;
    }
    if (!strcmp(argv[i], "--version")) {
      write_version(&AMBULO_TRAIN_HELP, stdout);
      return 0;
    }
  }
  Options o;
  std::string why;
  if (!parse_args(argc, argv, &o, &why)) {
    fprintf(stderr, "ambulo-train: %s\n", why.c_str());
    write_usage(&AMBULO_TRAIN_HELP, stderr);
    return 2;
  }
  quiet_FRAME_SOURCES(); /* no description of every video opened */
  CONFIG config;
  SETTINGS_READING settings;
  read_settings(&config, &settings);
  if (config.verbose) fputs(settings.said.c_str(), stderr);
  fputs(settings.problems.c_str(), stderr);
  if (settings.refused) return fail("settings.txt refused");
  /* The walks are shaped as signatures compared through the projection are. */
  config.follow.projected = true;

  std::vector<Walk> walks;
  if ((o.casia_b ? list_casia(o.root, o.views, &walks, &why) : list_flat(o.root, &walks, &why)) < 0)
    return fail(why);
  if (!(why = too_few(walks, o.root)).empty()) return fail(why);
  if (check_save_PROJECTION(o.out.c_str(), &why) < 0) return fail(why);

  /* Several walks at once: each decoder keeps to one thread. */
  VIDEO_OPTIONS video;
  default_VIDEO_OPTIONS(&video);
  video.timeout_s = config.timeout_s;
  video.threads = o.jobs > 1 ? 1 : 0;
  EVAL_PROGRESS *progress = create_EVAL_PROGRESS((int)walks.size(), stderr, EVAL_PROGRESS_AUTO);
  std::vector<PROJECTION_SAMPLE> samples(walks.size());
  std::vector<std::string> unusable(walks.size());
  std::vector<char> usable(walks.size(), 0);
  in_parallel(walks.size(), o.jobs, [&](size_t i) {
    usable[i] =
        (char)sample_of_walk(walks[i], &config, &video, progress, &samples[i], &unusable[i]);
  });
  finish_EVAL_PROGRESS(progress);
  free_EVAL_PROGRESS(progress);
  const double ran = seconds_since(started);

  std::vector<PROJECTION_SAMPLE> kept;
  for (size_t i = 0; i < walks.size(); i++) {
    if (usable[i])
      kept.push_back(samples[i]);
    else
      fprintf(stderr, "ambulo-train: %s: %s; left out\n", walks[i].name.c_str(),
              unusable[i].c_str());
  }
  samples = std::vector<PROJECTION_SAMPLE>();
  if (kept.empty()) return fail("no walk gave a signature");

  PROJECTION_OPTIONS options;
  options.mirrored = o.mirror ? 1 : 0;
  PROJECTION_TRAINING t;
  const auto training = std::chrono::steady_clock::now();
  PROJECTION *p = train_PROJECTION(kept, &options, &t);
  const double trained = seconds_since(training);
  for (int person : t.left_out)
    fprintf(stderr,
            "ambulo-train: subject %d left out: fewer than two of its walks gave a signature\n",
            person);
  if (!p) return fail(t.why);
  if (save_PROJECTION(p, o.out.c_str(), &why) < 0) {
    free_PROJECTION(p);
    return fail(why);
  }
  const PROJECTION_INFO *info = info_PROJECTION(p);
  fprintf(stderr, "ambulo-train: %zu walks run in %.1f s, learned from in %.1f s\n", walks.size(),
          ran, trained);
  printf("%s: %d bands x %d dimensions, trained on %d walks of %d people (%s) in %.1f s\n",
         o.out.c_str(), info->bands, info->dims, info->walks, info->people,
         size_words(file_size_PROJECTION(p)).c_str(), seconds_since(started));
  free_PROJECTION(p);
  return 0;
}
