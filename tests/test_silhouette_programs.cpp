/* The whole programs on folders of silhouette frames, and on a projection
 * in the working directory: ambulo add and classify on rendered mask
 * folders, and every kind of folder they refuse (one line, nothing
 * stored); ambulo-eval --casia-b end to end on a small CASIA-B layout of
 * rendered masks, with a walk missing and one too short for a cycle; and
 * ambulo-eval --casia-b --cross-view on a layout of pickles and of folders;
 * ambulo classify answering through a projection that ambulo-train made,
 * ignoring it with "projection 0", and refusing a corrupt one, as
 * ambulo-eval does. The masks are 160 x 120. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "decision.h"
#include "testutil.h"
#include "testutil_array.h"
#include "testutil_png.h"

namespace {

const std::map<std::string, std::string> kHeadless = {{"SDL_VIDEODRIVER", "dummy"}};

/* The masks of walk `walk` of subject `subject` at 160 x 120. */
std::vector<std::string> masks_args(int subject, int walk, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {std::to_string(subject), std::to_string(walk), "--size",
                                   "160x120"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
    lines.push_back(text.substr(from, nl - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

/* The lines of text that hold needle. */
std::vector<std::string> lines_with(const std::string &text, const std::string &needle) {
  std::vector<std::string> found;
  for (const std::string &l : lines_of(text))
    if (l.find(needle) != std::string::npos) found.push_back(l);
  return found;
}

/* The frame names of a rendered folder, in order. */
std::vector<std::string> frame_names(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end()); /* frame-0001.png ...: in order as bytes */
  return names;
}

class SilhouettePrograms : public ::testing::Test {
 protected:
  TempDir work;
  void SetUp() override { copy_file(FONT_BMP, work / "font1.bmp"); }
  RunResult run(const std::string &bin, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {bin};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, work.path, kHeadless);
  }
  RunResult ambulo(const std::vector<std::string> &args) { return run(AMBULO_BIN, args); }
  RunResult eval(const std::vector<std::string> &args) { return run(AMBULO_EVAL_BIN, args); }
  RunResult train(const std::vector<std::string> &args) { return run(AMBULO_TRAIN_BIN, args); }
  /* Walk `walk` of subject `subject` linked as work/s<subject>_w<walk>. */
  std::string folder(int subject, int walk) {
    const std::string to = work / ("s" + std::to_string(subject) + "_w" + std::to_string(walk));
    if (!file_exists(to)) link_masks(masks_args(subject, walk), to);
    return to;
  }
  /* work/flat, a set for ambulo-eval: the given walks of people 1 to
   * people. */
  std::string flat_set(std::initializer_list<int> walks, int people = 3) {
    const std::string flat = work / "flat";
    std::filesystem::create_directories(flat);
    for (int s = 1; s <= people; s++)
      for (int w : walks)
        std::filesystem::create_symlink(folder(s, w),
                                        flat + "/s" + std::to_string(s) + "_w" + std::to_string(w));
    return flat;
  }
};

/* Three people enrolled from a folder of masks each, one record a walk;
 * another walk of each, classified in a closed set ("reject 0"), is its own
 * subject. (Walk 3: at this size the second walks of the rendered people 1
 * and 2, near doubles in build, swap once signatures keep their
 * proportions.) */
TEST_F(SilhouettePrograms, AddAndClassifyFoldersOfMasks) {
  for (int s = 1; s <= 3; s++) {
    RunResult r = ambulo({"add", std::to_string(s), folder(s, 1)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string db = read_file(work / "avdb.bin");
    ASSERT_EQ(db.size(), s * kRecordBytes);
    EXPECT_EQ(db.substr((s - 1) * kRecordBytes + 64, 4),
              std::string(1, (char)s) + std::string(3, '\0'));
  }
  write_file(work / "settings.txt", "reject 0\n");
  for (int s = 1; s <= 3; s++) {
    SCOPED_TRACE("subject " + std::to_string(s));
    RunResult r = ambulo({"classify", folder(s, 3)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.out, " distance from ").size(), 3u) << r.out;
    EXPECT_EQ(answers(r.out), std::vector<int>{s}) << r.out;
  }
  EXPECT_EQ(read_file(work / "avdb.bin").size(), 3 * kRecordBytes);
}

/* A folder that cannot be a source is refused before anything runs, with
 * one line naming the folder and the frame at fault and status 255; add
 * stores nothing, classify classifies nothing. A dangling link and a FIFO
 * stand for a frame that cannot be read (as root, no file is unreadable). */
TEST_F(SilhouettePrograms, BadFoldersAreRefusedWithOneLine) {
  const std::string walk = rendered_masks(masks_args(1, 1));
  ASSERT_FALSE(walk.empty());
  const std::string small = rendered_masks(masks_args(1, 1, {"--centre", "64"}));
  ASSERT_FALSE(small.empty());
  const auto frames_of = [&](const std::string &dir, int n) {
    std::filesystem::create_directories(dir);
    for (int i = 1; i <= n; i++) {
      char name[32];
      snprintf(name, sizeof name, "/frame-%04d.png", i);
      copy_file(walk + name, dir + name);
    }
  };
  const struct {
    const char *what;
    std::function<void(const std::string &)> make;
    std::string says; /* after the folder's name */
  } cases[] = {
      {"an empty folder", [](const std::string &d) { std::filesystem::create_directories(d); },
       ": no frames in it"},
      {"frames of two sizes",
       [&](const std::string &d) {
         frames_of(d, 3);
         copy_file(small + "/frame-0004.png", d + "/frame-0004.png");
       },
       ": \"DIR/frame-0004.png\" is 64x64, but the first frame \"DIR/frame-0001.png\" is "
       "160x120"},
      {"a file that is no PNG",
       [&](const std::string &d) {
         frames_of(d, 3);
         write_file(d + "/frame-0002.png", "not a picture");
       },
       ": \"DIR/frame-0002.png\": not a PNG file"},
      {"a dangling link",
       [&](const std::string &d) {
         frames_of(d, 3);
         std::filesystem::create_symlink(d + "/gone.png", d + "/frame-0004.png");
       },
       ": \"DIR/frame-0004.png\": cannot open (No such file or directory)"},
      {"a FIFO",
       [&](const std::string &d) {
         frames_of(d, 3);
         std::filesystem::remove(d + "/frame-0003.png");
         ASSERT_EQ(mkfifo((d + "/frame-0003.png").c_str(), 0644), 0);
       },
       ": \"DIR/frame-0003.png\": cannot open (not a regular file)"},
  };
  /* The gallery classify reads. */
  ASSERT_EQ(ambulo({"add", "1", folder(1, 1)}).status, 0);
  const std::string db = read_file(work / "avdb.bin");
  ASSERT_EQ(db.size(), kRecordBytes);
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = work / ("bad" + std::to_string(++n));
    c.make(dir);
    if (HasFatalFailure()) return;
    std::string says = c.says;
    for (size_t at; (at = says.find("DIR")) != std::string::npos;) says.replace(at, 3, dir);
    const std::string line = "ambulo: cannot open frame folder \"" + dir + "\"" + says + "\n";
    for (const char *mode : {"add", "classify"}) {
      SCOPED_TRACE(mode);
      std::vector<std::string> args = {mode};
      if (std::string(mode) == "add") args.push_back("2");
      args.push_back(dir);
      RunResult r = ambulo(args);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.err, line);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(read_file(work / "avdb.bin") == db) << "the database changed";
    }
  }
}

/* Frames larger than the run works on are the source's problem, said
 * before any window is asked for: status -1 and a line naming the source
 * and the size, with or without a display. */
TEST_F(SilhouettePrograms, FramesTooLargeAreRefusedBeforeTheWindow) {
  const struct { int w, h; } sizes[] = {{8193, 16}, {16, 8193}, {8192 + 1000, 8192 + 1000}};
  int n = 0;
  for (const auto &z : sizes) {
    SCOPED_TRACE(std::to_string(z.w) + " x " + std::to_string(z.h));
    const std::string dir = work / ("large" + std::to_string(++n));
    std::filesystem::create_directories(dir);
    PngPicture pic;
    pic.w = z.w;
    pic.h = z.h;
    pic.depth = 1;
    pic.samples.assign((size_t)z.w * z.h, 0);
    for (int i = 1; i <= 2; i++)
      write_file(dir + "/frame-" + std::to_string(i) + ".png", png_bytes(pic));
    RunResult r = ambulo({"classify", dir});
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.err, "ambulo: \"" + dir + "\": its frames of " + std::to_string(z.w) + " x " +
                         std::to_string(z.h) +
                         " are larger than the 8192 x 8192 this program works on\n");
    EXPECT_EQ(r.out, "");
  }
}

/* ---- ambulo-eval --casia-b on a layout of rendered masks ---- */

const char *const kWalks[] = {"nm-01", "nm-02", "nm-03", "nm-04", "nm-05",
                              "nm-06", "bg-01", "bg-02", "cl-01", "cl-02"};
const char *const kViews[] = {"000", "090"};

/* One line a view and group: "090 BG: 4 of 5 (80.0 %)". */
struct Cell {
  std::string view, group;
  int right = -1, probes = -1;
  double percent = -1;
};

bool parse_cell(const std::string &line, Cell *c) {
  char view[8], group[8], rest[8];
  double percent;
  int right, probes, used = 0;
  if (sscanf(line.c_str(), "%3[0-9] %2[A-Z]: %d of %d (%lf %%)%n%7s", view, group, &right, &probes,
             &percent, &used, rest) != 5 ||
      (size_t)used != line.size() || std::string(view).size() != 3)
    return false;
  char formatted[64];
  snprintf(formatted, sizeof formatted, "%s %s: %d of %d (%.1f %%)", view, group, right, probes,
           percent);
  if (line != formatted) return false; /* one decimal, single spaces */
  *c = Cell{view, group, right, probes, percent};
  return true;
}

/* Splits a CSV line without quoted fields. */
std::vector<std::string> fields_of(const std::string &line) {
  std::vector<std::string> f;
  size_t from = 0;
  for (size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
    f.push_back(line.substr(from, comma - from));
  f.push_back(line.substr(from));
  return f;
}

/* Three persons, views 000 and 090, the ten walks of each, every walk a
 * walk of its own; 002's bg-01 in 090 left out, 003's cl-01 in 090 six
 * frames of a walk, too short for a gait cycle. The frames are named as
 * CASIA-B names them. */
class CasiaPrograms : public SilhouettePrograms {
 protected:
  static TempDir *layout;
  static std::string root;
  static void SetUpTestSuite() {
    layout = new TempDir;
    root = *layout / "casia";
    for (int p = 1; p <= 3; p++)
      for (int w = 0; w < 10; w++)
        for (int v = 0; v < 2; v++) {
          const std::string person = "00" + std::to_string(p), walk = kWalks[w], view = kViews[v];
          if (p == 2 && walk == "bg-01" && view == "090") continue;
          std::vector<std::string> more;
          if (v == 0) more = {"--direction", "rtl"};
          const std::string from = rendered_masks(masks_args(p, 1 + w + 10 * v, more));
          ASSERT_FALSE(from.empty());
          const std::string leaf = root + "/" + person + "/" + walk + "/" + view;
          std::filesystem::create_directories(leaf);
          std::vector<std::string> frames = frame_names(from);
          if (p == 3 && walk == "cl-01" && view == "090")
            frames = std::vector<std::string>(frames.begin() + frames.size() / 2,
                                              frames.begin() + frames.size() / 2 + 6);
          for (size_t i = 0; i < frames.size(); i++) {
            char name[64];
            snprintf(name, sizeof name, "/%s-%s-%s-%03zu.png", person.c_str(), walk.c_str(),
                     view.c_str(), i + 1);
            std::filesystem::create_symlink(from + "/" + frames[i], leaf + name);
          }
        }
  }
  static void TearDownTestSuite() {
    delete layout;
    layout = nullptr;
  }
};
TempDir *CasiaPrograms::layout = nullptr;
std::string CasiaPrograms::root;

/* The protocol end to end: a line a view and group in view order, then
 * NM, BG, CL, each counting the probes whose nearest gallery walk is their
 * own person's as results.csv lists them (the missing walk not a probe, the
 * short one a miss); the gallery in view, person, walk order, each record
 * what ambulo add stores for its folder; --views keeps to the views named;
 * standard error names the walk missing and the one too short. */
TEST_F(CasiaPrograms, TheProtocolEndToEnd) {
  RunResult r = eval({"--casia-b", "-j", "2", "--out", work / "out", root});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines_of(r.out);
  std::vector<Cell> cells;
  for (const std::string &l : out) {
    Cell c;
    if (parse_cell(l, &c)) cells.push_back(c);
  }
  ASSERT_EQ(cells.size(), 6u) << r.out;
  for (size_t i = 0; i < 6; i++) {
    Cell c;
    ASSERT_TRUE(parse_cell(out[i], &c)) << "line " << i + 1 << " of\n" << r.out;
    EXPECT_EQ(c.view, kViews[i / 3]);
    EXPECT_EQ(c.group, std::vector<std::string>({"NM", "BG", "CL"})[i % 3]);
    const int probes = c.view == "090" && c.group == "BG" ? 5 : 6;
    EXPECT_EQ(c.probes, probes) << out[i];
    EXPECT_NEAR(c.percent, 100.0 * c.right / c.probes, 0.05) << out[i];
  }
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back().rfind("named right: ", 0), 0u) << r.out;
  EXPECT_NE(out.back().find(", no cycle: 1, not enrolled: 0"), std::string::npos) << r.out;

  /* results.csv: the rows of each view and group, and those whose nearest
   * gallery walk is of their own subject. */
  const std::vector<std::string> csv = lines_of(read_file(work / "out/results.csv"));
  ASSERT_GT(csv.size(), 1u);
  const std::string suffix = ",view,group,gallery_view\r";
  ASSERT_GE(csv[0].size(), suffix.size());
  EXPECT_EQ(csv[0].substr(csv[0].size() - suffix.size()), suffix);
  const std::vector<std::string> header = fields_of(csv[0].substr(0, csv[0].size() - 1));
  const auto column = [&](const char *name) {
    return (size_t)(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const size_t video = column("video"), subject = column("subject"),
               nearest = column("nearest_subject"), reason = column("reason"),
               view = column("view"), group = column("group");
  ASSERT_LT(group, header.size());
  std::map<std::string, std::pair<int, int>> rows; /* "090 NM" -> (rows, right) */
  for (size_t i = 1; i < csv.size(); i++) {
    const std::vector<std::string> f = fields_of(csv[i].substr(0, csv[i].size() - 1));
    ASSERT_EQ(f.size(), header.size()) << csv[i];
    auto &[n, right] = rows[f[view] + " " + f[group]];
    n++;
    right += f[nearest] == f[subject];
    if (f[video] == "003-cl-01-090") {
      EXPECT_EQ(f[nearest], "") << csv[i];
      EXPECT_NE(f[reason], "") << csv[i];
    } else {
      EXPECT_EQ(f[reason], "") << csv[i];
    }
  }
  EXPECT_EQ(rows.size(), 6u);
  for (const Cell &c : cells) {
    const auto &[n, right] = rows[c.view + " " + c.group];
    EXPECT_EQ(n, c.probes) << c.view << " " << c.group;
    EXPECT_EQ(right, c.right) << c.view << " " << c.group;
  }

  /* Standard error names the walk missing and the walk that gave no cycle. */
  EXPECT_NE(r.err.find("person 002: bg-01 missing in 090"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ambulo-eval: 003-cl-01-090 (probe): "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("; a miss in 090 CL"), std::string::npos) << r.err;

  /* The gallery: by view, person and walk, each record what ambulo add
   * stores for its folder but for the name. */
  const std::string gallery = read_file(work / "out/gallery.bin");
  ASSERT_EQ(gallery.size(), 24 * kRecordBytes);
  size_t k = 0;
  for (const char *v : kViews)
    for (int p = 1; p <= 3; p++)
      for (int w = 0; w < 4; w++, k++) {
        const std::string person = "00" + std::to_string(p);
        const std::string name = person + "-" + kWalks[w] + "-" + v;
        SCOPED_TRACE(name);
        const std::string record = gallery.substr(k * kRecordBytes, kRecordBytes);
        EXPECT_EQ(record.substr(0, name.size() + 1), name + std::string(1, '\0'));
        std::remove((work / "avdb.bin").c_str());
        RunResult a =
            ambulo({"add", std::to_string(p), root + "/" + person + "/" + kWalks[w] + "/" + v});
        ASSERT_EQ(a.status, 0) << a.err;
        const std::string added = read_file(work / "avdb.bin");
        ASSERT_EQ(added.size(), kRecordBytes);
        EXPECT_TRUE(record.substr(64) == added.substr(64)) << "the records differ";
      }

  /* --views 090: only its three lines. */
  r = eval({"--casia-b", "--views", "090", "-j", "2", "--out", work / "out090", root});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  for (const std::string &l : lines_of(r.out)) {
    Cell c;
    if (parse_cell(l, &c)) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines, std::vector<std::string>(out.begin() + 3, out.begin() + 6));
  EXPECT_EQ(read_file(work / "out090/gallery.bin"), gallery.substr(12 * kRecordBytes));
}

/* ---- ambulo-eval --casia-b --cross-view ---- */

const char *const kCrossViews[] = {"000", "090", "180"};

/* Three persons in three views (rendered masks standing in for them: the
 * other way, this way, and smaller), the ten walks of each, laid out twice,
 * as research tools keep them (a pickle in each view's folder) and as
 * folders of frames: 002's bg-01 in 180 missing, and 003 never filmed from
 * 180. */
class CrossViewPrograms : public SilhouettePrograms {
 protected:
  static TempDir *layout;
  static void SetUpTestSuite() {
    layout = new TempDir;
    for (int p = 1; p <= 3; p++)
      for (int w = 0; w < 10; w++)
        for (int v = 0; v < 3; v++) {
          const std::string person = "00" + std::to_string(p), walk = kWalks[w],
                            view = kCrossViews[v];
          if ((p == 2 && walk == "bg-01" && view == "180") || (p == 3 && view == "180")) continue;
          std::vector<std::string> more;
          if (v == 0) more = {"--direction", "rtl"};
          if (v == 2) more = {"--size", "120x90"};
          std::vector<std::string> args = masks_args(p, 1 + w + 10 * v, more);
          if (v == 2) args.erase(args.begin() + 2, args.begin() + 4); /* its own size */
          const std::string from = rendered_masks(args);
          ASSERT_FALSE(from.empty());
          const std::string leaf = "/" + person + "/" + walk + "/" + view;
          std::filesystem::create_directories(*layout / "png" + leaf);
          for (const std::string &f : frame_names(from))
            std::filesystem::create_symlink(from + "/" + f, *layout / "png" + leaf + "/" + f);
          std::vector<int64_t> shape;
          std::string message;
          PickledArray a;
          a.data = pixels_of_mask_folder(from, &shape, &message);
          ASSERT_FALSE(a.data.empty()) << message;
          a.shape = shape;
          std::filesystem::create_directories(*layout / "pkl" + leaf);
          write_file(*layout / "pkl" + leaf + "/" + view + ".pkl", pickle_bytes(a));
        }
  }
  static void TearDownTestSuite() {
    delete layout;
    layout = nullptr;
  }
};
TempDir *CrossViewPrograms::layout = nullptr;

/* The protocol end to end, on pickles and on folders alike: the same
 * standard output from both; a table a group; the summary lines in their
 * exact form, each the mean over the pairs of different views of the rates
 * results.csv gives (a row a probe and gallery view, then a row a probe
 * against the all-views gallery); the person without a gallery at 180 left
 * out of that gallery's pairs and named, the missing walk and view
 * listed; the report's heat maps. */
TEST_F(CrossViewPrograms, TheProtocolEndToEndOnPicklesAndFolders) {
  RunResult r = eval({"--casia-b", "--cross-view", "-j", "2", "--out", work / "pkl", *layout / "pkl"});
  ASSERT_EQ(r.status, 0) << r.err;
  RunResult f = eval({"--casia-b", "--cross-view", "-j", "2", "--out", work / "png", *layout / "png"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(r.out, f.out) << "pickles and folders of the same frames";

  const std::vector<std::string> out = lines_of(r.out);
  const std::vector<std::string> groups = {"NM", "BG", "CL"};
  std::map<std::string, double> summary; /* group -> mean */
  for (const std::string &l : out) {
    char group[8];
    double mean;
    int pairs = 0, used = 0;
    if (sscanf(l.c_str(), "cross-view %2[A-Z]: %lf %% (%d pairs)%n", group, &mean, &pairs, &used) ==
            3 && (size_t)used == l.size()) {
      char again[64];
      snprintf(again, sizeof again, "cross-view %s: %.1f %% (%d pairs)", group, mean, pairs);
      EXPECT_EQ(l, again);
      EXPECT_EQ(pairs, 6);
      summary[group] = mean;
    }
  }
  ASSERT_EQ(summary.size(), 3u) << r.out;
  for (const std::string &g : groups) {
    EXPECT_NE(std::find(out.begin(), out.end(),
                        g + ": nearest right (%), the nearest gallery walk the probe's own "
                            "person's, a row a gallery view, a column a probe view"),
              out.end())
        << r.out;
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [&](const std::string &l) { return l.rfind("all views " + g + ": ", 0) == 0; }),
              1)
        << r.out;
  }
  EXPECT_EQ(out.back().rfind("named right: ", 0), 0u) << r.out;

  /* results.csv: the rates of each pair, their means. */
  const std::vector<std::string> csv = lines_of(read_file(work / "pkl/results.csv"));
  ASSERT_GT(csv.size(), 1u);
  const std::vector<std::string> header = fields_of(csv[0].substr(0, csv[0].size() - 1));
  ASSERT_EQ(header.back(), "gallery_view");
  const auto column = [&](const char *name) {
    return (size_t)(std::find(header.begin(), header.end(), name) - header.begin());
  };
  const size_t video = column("video"), subject = column("subject"), enrolled = column("enrolled"),
               nearest = column("nearest_subject"), view = column("view"), group = column("group"),
               gallery = column("gallery_view");
  std::map<std::string, std::pair<int, int>> cells; /* "g p group" -> (probes, right) */
  std::map<std::string, int> rows_of;               /* gallery view -> rows */
  for (size_t i = 1; i < csv.size(); i++) {
    const std::vector<std::string> row = fields_of(csv[i].substr(0, csv[i].size() - 1));
    ASSERT_EQ(row.size(), header.size()) << csv[i];
    rows_of[row[gallery]]++;
    if (row[video].rfind("003-", 0) == 0 && row[gallery] == "180") {
      EXPECT_EQ(row[enrolled], "no") << "003 has nobody to be found among at 180: " << csv[i];
    }
    if (row[enrolled] != "yes" || row[gallery] == "all") continue;
    auto &[n, right] = cells[row[gallery] + " " + row[view] + " " + row[group]];
    n++;
    right += row[nearest] == row[subject];
  }
  const int probes = 18 + 17 + 12; /* six a view: 001 in three, 002 less one, 003 in two */
  EXPECT_EQ(rows_of, (std::map<std::string, int>{{"000", probes}, {"090", probes}, {"180", probes},
                                                   {"all", probes}}));
  for (const std::string &g : groups) {
    double sum = 0;
    int n = 0;
    for (const char *gv : kCrossViews)
      for (const char *pv : kCrossViews) {
        if (std::string(gv) == pv) continue;
        const auto &[count, right] = cells[std::string(gv) + " " + pv + " " + g];
        ASSERT_GT(count, 0) << gv << " " << pv << " " << g;
        sum += 100.0 * right / count;
        n++;
      }
    EXPECT_NEAR(summary[g], sum / n, 0.05) << g;
  }

  /* What was left out is named. */
  EXPECT_NE(r.err.find("person 002: bg-01 missing in 180"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("person 003: every walk missing in 180"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("person 003 has no gallery entry in view 180 (no gallery walk there, or "
                       "none gave a signature); its probes are left out of the pairs with that "
                       "gallery view"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("count as strangers"), std::string::npos) << r.err;

  const std::string html = read_file(work / "pkl/report.html");
  EXPECT_NE(html.find("<section id=\"cross-view\">"), std::string::npos);
  size_t heat = 0;
  for (size_t at = 0; (at = html.find("<table class=\"heat\">", at)) != std::string::npos; at++) heat++;
  EXPECT_EQ(heat, 3u);
  EXPECT_NE(html.find("74.4"), std::string::npos) << "the development split's yardstick";

  /* --cross-view alone is a wrong command line. */
  EXPECT_EQ(eval({"--cross-view", *layout / "pkl"}).status, 2);
}

/* ---- a projection in the working directory ---- */

/* A projection that ambulo-train made from people enrolled nowhere:
 * classify answers through it (other distances), ignores it with
 * "projection 0" (the lines without it, byte for byte), and refuses a
 * corrupt one with a line naming it, as ambulo-eval does, classifying
 * nothing. */
TEST_F(SilhouettePrograms, ClassifyThroughAProjection) {
  const std::string set = work / "strangers";
  std::filesystem::create_directories(set);
  for (int s = 11; s <= 14; s++)
    for (int w = 1; w <= 2; w++)
      link_masks(masks_args(s, w), set + "/s" + std::to_string(s) + "_w" + std::to_string(w));
  RunResult t = train({"-j", "2", set});
  ASSERT_EQ(t.status, 0) << t.err;
  const std::string projection = read_file(work / "projection.bin");
  ASSERT_GT(projection.size(), 48u);
  std::filesystem::rename(work / "projection.bin", work / "trained.bin");

  for (int s = 1; s <= 3; s++)
    ASSERT_EQ(ambulo({"add", std::to_string(s), folder(s, 1)}).status, 0);
  const std::string probe = folder(2, 2);
  const RunResult plain = ambulo({"classify", probe});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(lines_with(plain.out, " distance from ").size(), 3u) << plain.out;

  write_file(work / "projection.bin", projection);
  const RunResult through = ambulo({"classify", probe});
  ASSERT_EQ(through.status, 0) << through.err;
  /* The run says it compares through the file, once; without it, nothing. */
  EXPECT_EQ(lines_with(through.err, "ambulo: comparing through projection.bin (8 bands x ").size(), 1u)
      << through.err;
  EXPECT_EQ(lines_with(plain.err, "comparing through").size(), 0u) << plain.err;
  /* Three people are too few for a scale of their own: the projection's
   * kept scale judges. */
  EXPECT_EQ(lines_with(through.out, "of the projection's kept scale (d=").size(), 1u) << through.out;
  EXPECT_EQ(lines_with(through.out, "(\"acceptprojected\")").size(), 1u) << through.out;
  ASSERT_EQ(lines_with(through.out, " distance from ").size(), 3u) << through.out;
  EXPECT_NE(lines_with(through.out, " distance from "), lines_with(plain.out, " distance from "));
  /* The nearest is still the probe's own person. */
  EXPECT_EQ(lines_with(through.out, "i=1: \"" + folder(2, 1) + "\" (2) ").size(), 1u)
      << through.out;
  EXPECT_EQ(answers(through.out).size() + lines_with(through.out, "subject id=unknown").size(), 1u)
      << through.out;

  /* A projection of version 2 keeps no scale: the whole signatures judge
   * the small gallery, and the answer says so. */
  std::string two = projection.substr(0, 48) + projection.substr(52);
  two[8] = 2;
  uint32_t crc = 0xffffffffu; /* zlib's CRC-32, bit by bit */
  for (size_t i = 0; i + 4 < two.size(); i++) {
    crc ^= (unsigned char)two[i];
    for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
  }
  crc = ~crc;
  for (int k = 0; k < 4; k++) two[two.size() - 4 + k] = (char)(crc >> (8 * k));
  write_file(work / "projection.bin", two);
  const RunResult old_file = ambulo({"classify", probe});
  ASSERT_EQ(old_file.status, 0) << old_file.err;
  EXPECT_EQ(lines_with(old_file.out, "of the whole signatures, accepted up to 105000, as the gallery "
                                     "holds 3 people, too few for a scale").size(),
            1u)
      << old_file.out;
  write_file(work / "projection.bin", projection);

  write_file(work / "settings.txt", "projection 0\n");
  const RunResult ignored = ambulo({"classify", probe});
  ASSERT_EQ(ignored.status, 0) << ignored.err;
  EXPECT_EQ(ignored.out, plain.out);
  EXPECT_EQ(lines_with(ignored.err, "comparing through").size(), 0u) << ignored.err;
  std::remove((work / "settings.txt").c_str());

  /* A flat set for ambulo-eval: two walks of each person. */
  const std::string flat = flat_set({1, 2});
  const struct {
    const char *what;
    std::string bytes;
  } corrupt[] = {
      {"truncated", projection.substr(0, projection.size() / 2)},
      {"no projection", std::string(projection.size(), 'x')},
      {"empty", ""},
  };
  for (const auto &c : corrupt) {
    SCOPED_TRACE(c.what);
    write_file(work / "projection.bin", c.bytes);
    RunResult r = ambulo({"classify", probe});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> says = lines_with(r.err, "projection.bin");
    ASSERT_EQ(says.size(), 1u) << r.err;
    EXPECT_EQ(says[0].rfind("ambulo: ", 0), 0u) << says[0];
    EXPECT_EQ(lines_of(r.err).back(), says[0]) << r.err;

    r = eval({"-j", "2", "--out", work / "eval-out", flat});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines_with(r.err, "projection.bin").size(), 1u) << r.err;
    EXPECT_EQ(lines_of(r.err).back().rfind("ambulo-eval: ", 0), 0u) << r.err;
    EXPECT_NE(lines_of(r.err).back().find("projection.bin"), std::string::npos) << r.err;
    EXPECT_FALSE(file_exists(work / "eval-out/gallery.bin"));
    EXPECT_FALSE(file_exists(work / "eval-out/results.csv"));
  }
}

/* Without a projection, a walker from a folder of silhouettes is judged by
 * the gallery's own scale ("acceptsilhouettes") once the gallery holds
 * people enough for one, in ambulo classify and in ambulo-eval alike; a
 * gallery of fewer by the whole signatures within the plain bound;
 * "acceptsilhouettes 0" leaves it to the whole-signature rule, as for a
 * video. */
TEST_F(SilhouettePrograms, FoldersAreJudgedByTheGallerysScale) {
  for (int s = 1; s <= FEWEST_PEOPLE_FOR_SCALE; s++)
    ASSERT_EQ(ambulo({"add", std::to_string(s), folder(s, 1)}).status, 0);
  const std::string probe = folder(2, 3);
  const struct {
    const char *settings;
    bool unknown;
  } cases[] = {{"acceptsilhouettes 1\n", true}, {"acceptsilhouettes 1000\n", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.settings);
    write_file(work / "settings.txt", c.settings);
    const RunResult r = ambulo({"classify", probe});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.out, "subject id=unknown").size(), c.unknown ? 1u : 0u) << r.out;
    EXPECT_EQ(answers(r.out).size(), c.unknown ? 0u : 1u) << r.out;
    EXPECT_EQ(lines_with(r.out, "of the gallery's scale (d=").size(), 1u) << r.out;
  }

  const struct {
    int people;
    const char *settings, *line;
  } rules[] = {
      {FEWEST_PEOPLE_FOR_SCALE, "", "at distance <= "},
      {3, "",
       "at distance <= 105000 on the whole signatures (the gallery holds 3 people, too few for a "
       "scale; \"acceptsilhouettes\", \"reject\"): "},
      {FEWEST_PEOPLE_FOR_SCALE, "acceptsilhouettes 0\n",
       "at distance <= 105000, or up to 150000 or 2 x its own step distance when at most 60 % "
       "of the next person's on the whole signatures (\"reject\"): "},
  };
  for (const auto &c : rules) {
    SCOPED_TRACE(std::string(c.settings) + std::to_string(c.people) + " people");
    std::filesystem::remove_all(work / "flat");
    const std::string flat = flat_set({1, 3}, c.people);
    write_file(work / "settings.txt", c.settings);
    const RunResult r = eval({"-j", "2", "--out", work / "eval-out", flat});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind(c.line, 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("(65 % of the gallery's scale, ") != std::string::npos,
              !*c.settings && c.people >= FEWEST_PEOPLE_FOR_SCALE)
        << r.out;
  }
}

/* ambulo-eval takes a damaged walk for none: a gallery walk whose middle
 * frame is cut short enrols nobody (its subject is not enrolled, the frame
 * named), a damaged probe gives no answer and is named with the damage
 * among the probes without one (results.csv, the report); with
 * "keepdamaged 1" both give what could be read. */
TEST_F(SilhouettePrograms, EvaluationListsDamagedWalks) {
  const std::string flat = work / "flat";
  std::filesystem::create_directories(flat);
  for (int s = 1; s <= 3; s++)
    for (int w : {1, 3}) {
      const std::string to = flat + "/s" + std::to_string(s) + "_w" + std::to_string(w);
      if (!((s == 1 && w == 1) || (s == 2 && w == 3))) {
        std::filesystem::create_symlink(folder(s, w), to);
        continue;
      }
      /* a copy whose middle frame is cut short */
      std::filesystem::create_directory(to);
      const std::vector<std::string> names = frame_names(folder(s, w));
      for (const std::string &n : names) copy_file(folder(s, w) + "/" + n, to + "/" + n);
      const std::string mid = to + "/" + names[names.size() / 2];
      write_file(mid, read_file(mid).substr(0, 60));
    }
  write_file(work / "settings.txt", "reject 0\n");
  RunResult r = eval({"-j", "2", "--out", work / "eval-out", flat});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ambulo-eval: s1_w1 (gallery): damaged: frame "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("subject 1 is not enrolled"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(", not enrolled: 1\n"), std::string::npos) << r.out;
  const std::string csv = read_file(work / "eval-out/results.csv");
  EXPECT_EQ(lines_with(csv, "damaged: frame ").size(), 1u) << csv;
  EXPECT_EQ(lines_with(csv, "damaged: frame ")[0].rfind("s2_w3,", 0), 0u) << csv;
  EXPECT_NE(read_file(work / "eval-out/report.html").find("damaged: frame "), std::string::npos);

  write_file(work / "settings.txt", "reject 0\nkeepdamaged 1\n");
  r = eval({"-j", "2", "--out", work / "eval-out", flat});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(", not enrolled: 0\n"), std::string::npos) << r.out;
  EXPECT_TRUE(lines_with(read_file(work / "eval-out/results.csv"), "damaged").empty());
}

/* A gallery whose records were shaped otherwise than the run shapes its
 * walkers (stretched to the walker's box against the kept proportions, or
 * the other way) compares poorly: the run says so once, with what to do. */
TEST_F(SilhouettePrograms, AGalleryShapedOtherwiseIsNamed) {
  write_file(work / "settings.txt", "keepaspect 0\n");
  for (int s = 1; s <= 3; s++)
    ASSERT_EQ(ambulo({"add", std::to_string(s), folder(s, 1)}).status, 0);
  const std::string warning = "ambulo: warning: 3 of 3 records in avdb.bin were enrolled with "
                              "their signatures stretched to the walker's box";
  const struct {
    const char *settings;
    bool warned;
  } cases[] = {{"keepaspect 0\n", false}, {"", true}, {"original 1\n", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.settings);
    write_file(work / "settings.txt", c.settings);
    const RunResult r = ambulo({"classify", folder(2, 3)});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_with(r.err, warning).size(), c.warned ? 1u : 0u) << r.err;
  }
  /* Kept proportions against a run that stretches them. */
  std::remove((work / "avdb.bin").c_str());
  write_file(work / "settings.txt", "");
  for (int s = 1; s <= 3; s++)
    ASSERT_EQ(ambulo({"add", std::to_string(s), folder(s, 1)}).status, 0);
  write_file(work / "settings.txt", "keepaspect 0\n");
  const RunResult r = ambulo({"classify", folder(2, 3)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines_with(r.err, "ambulo: warning: 3 of 3 records in avdb.bin were enrolled keeping "
                              "the walker's proportions").size(),
            1u)
      << r.err;
}

/* A gallery of one, two or three people has no scale of its own to judge
 * by (one person none at all): strangers are still turned away, by the
 * whole signatures within the plain bound, and the answer says so. */
TEST_F(SilhouettePrograms, AGalleryOfOneTwoOrThreeTurnsStrangersAway) {
  for (int people = 1; people <= 3; people++) {
    SCOPED_TRACE(std::to_string(people) + " enrolled");
    std::remove((work / "avdb.bin").c_str());
    for (int s = 1; s <= people; s++)
      ASSERT_EQ(ambulo({"add", std::to_string(s), folder(s, 1)}).status, 0);
    const std::string holds = people == 1 ? "1 person" : std::to_string(people) + " people";
    for (int stranger : {9, 10}) {
      const RunResult r = ambulo({"classify", folder(stranger, 1)});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines_with(r.out, "most likely subject id=unknown").size(), 1u) << r.out;
      EXPECT_EQ(lines_with(r.out, "of the whole signatures, accepted up to 105000, as the gallery "
                                  "holds " + holds + ", too few for a scale")
                    .size(),
                1u)
          << r.out;
    }
  }
}

/* results.csv holds what the headline figures count: each probe's verdict,
 * the value judged and the bound. Rebuilt from it, the figures are those
 * of the open-set line and the summary line, both named as on the card. */
TEST_F(SilhouettePrograms, TheHeadlineFiguresAreRebuiltFromResultsCsv) {
  const std::string flat = flat_set({1, 3}, FEWEST_PEOPLE_FOR_SCALE);
  const std::string strangers = work / "strangers";
  std::filesystem::create_directories(strangers);
  for (int s = 21; s <= 23; s++)
    for (int w = 1; w <= 2; w++) {
      const std::string name = "s" + std::to_string(s) + "_w" + std::to_string(w);
      link_masks(masks_args(s, w), strangers + "/" + name);
    }
  const RunResult r = eval({"-j", "2", "--out", work / "out", "--strangers", strangers, flat});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> csv = lines_of(read_file(work / "out/results.csv"));
  ASSERT_GT(csv.size(), 1u);
  const std::vector<std::string> header = fields_of(csv[0].substr(0, csv[0].size() - 1));
  auto column = [&](const char *name) {
    const size_t k = std::find(header.begin(), header.end(), name) - header.begin();
    EXPECT_LT(k, header.size()) << name;
    return k;
  };
  const size_t subject = column("subject"), answer = column("answer"), rank = column("rank"),
               enrolled = column("enrolled"), verdict = column("verdict"),
               judged = column("judged"), bound = column("bound");
  int n = 0, named_right = 0, nearest_right = 0, strangers_judged = 0, strangers_in = 0,
      genuine = 0, turned_away = 0;
  for (size_t i = 1; i < csv.size(); i++) {
    const std::vector<std::string> f = fields_of(csv[i].substr(0, csv[i].size() - 1));
    ASSERT_EQ(f.size(), header.size()) << csv[i];
    /* The verdict is the bound's: named exactly when the judged value is
     * within it. */
    if (!f[verdict].empty()) {
      ASSERT_FALSE(f[judged].empty() || f[bound].empty()) << csv[i];
      EXPECT_EQ(f[verdict] == "named", std::stol(f[judged]) <= std::stol(f[bound])) << csv[i];
    }
    if (f[enrolled] == "no") {
      strangers_judged += !f[verdict].empty();
      strangers_in += f[verdict] == "named";
      continue;
    }
    n++;
    genuine += !f[verdict].empty();
    turned_away += f[verdict] == "unknown";
    named_right += f[verdict] == "named" && f[answer] == f[subject];
    nearest_right += f[rank] == "1";
  }
  EXPECT_GT(turned_away, 0) << "the rule turned someone away";
  EXPECT_LT(turned_away, genuine) << "... and named someone";
  const std::vector<std::string> out = lines_of(r.out);
  ASSERT_GE(out.size(), 2u) << r.out;
  char open_set[160], summary[160];
  snprintf(open_set, sizeof open_set,
           ": strangers accepted %d of %d, same person turned away %d of %d, named right %d of %d",
           strangers_in, strangers_judged, turned_away, genuine, named_right, n);
  snprintf(summary, sizeof summary, "named right: %d of %d (%.1f %%), nearest right: %d of %d (",
           named_right, n, 100.0 * named_right / n, nearest_right, n);
  EXPECT_NE(out[out.size() - 2].find(open_set), std::string::npos) << r.out;
  EXPECT_EQ(out.back().rfind(summary, 0), 0u) << r.out;
  /* The report's card says the same. */
  const std::string html = read_file(work / "out/report.html");
  EXPECT_NE(html.find(std::to_string(named_right) + " of " + std::to_string(n) +
                      ", answer right and not turned away"),
            std::string::npos);
  EXPECT_NE(html.find(std::to_string(nearest_right) + " of " + std::to_string(n) +
                      ", the nearest is their own"),
            std::string::npos);
}

}  // namespace
