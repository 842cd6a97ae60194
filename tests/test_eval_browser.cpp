/* The report in a real browser. A small study is made up here: walkers
 * drawn as signatures (head, torso and the fan of the legs, every person a
 * little different, every walk a little different again, the second walk
 * going the other way), compared with the database's own distance, mirrored
 * or not, and the three nearest voting; with a probe that found no cycle, one
 * that could not be opened and strangers. The page is written with real PNG
 * signatures and opened in headless chromium: the screenshot must be a
 * picture with the chart's and the table's colours in it, and the page must
 * count its pictures and find none broken. A page with one picture spoiled
 * on purpose must count exactly that one.
 *
 * AMBULO_REPORT_SCREENSHOT=<file> keeps a copy of the screenshot. */
#include "avdb.h"
#include "eval_report.h"
#include "gs16_png.h"

#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

/* ---------------------------------------------------- a made-up study */

struct Build {
  double torso_w, torso_h, head_r, spread, lean, legs_w;
};

Build build_of(int subject) {
  /* Neighbouring subjects 4 and 5 are built alike: they get confused. */
  const int s = subject == 5 ? 4 : subject;
  auto h = [s](int k) { return (double)((s * 7919 + k * 104729) % 1000) / 1000.0; };
  Build b{30 + 40 * h(1), 56 + 30 * h(2), 11 + 11 * h(3), 24 + 56 * h(4), -10 + 20 * h(5), 6 + 8 * h(6)};
  if (subject == 5) b.spread += 4;
  return b;
}

/* A signature: what adding a walker's silhouettes over one gait cycle gives,
 * in the signature's scale (255 a frame, 24 frames). */
Gs signature(int subject, int walk) {
  Build b = build_of(subject);
  const double jitter = (double)((subject * 31 + walk * 17) % 7 - 3);
  b.spread *= 1 + jitter / 100;
  b.lean += jitter / 3;
  const double cx = 128 + jitter / 3, top = 18;
  Gs img = gs_image(256, 256);
  const double full = 255 * 24;
  const double head_y = top + b.head_r, hip_y = head_y + b.head_r + 4 + b.torso_h;
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const double lx = x - cx - b.lean * (hip_y - y) / hip_y; /* the body leans */
      double v = 0;
      const double dh = std::hypot(lx, y - head_y) / b.head_r;
      if (dh < 1) v = std::max(v, full * (1 - 0.25 * dh * dh));
      const double ty = (y - (head_y + b.head_r + 2)) / b.torso_h;
      if (ty >= 0 && ty <= 1) {
        const double half = b.torso_w / 2 * (0.8 + 0.2 * std::sin(ty * 3.1));
        if (std::fabs(lx) < half) v = std::max(v, full * (0.9 - 0.35 * std::pow(std::fabs(lx) / half, 4)));
        /* the arms swing: fainter beside the torso */
        if (std::fabs(lx) >= half && std::fabs(lx) < half + 10 && ty < 0.7) v = std::max(v, full * 0.3);
      }
      const double leg = (y - hip_y) / (250 - hip_y);
      if (leg >= 0 && leg <= 1) {
        /* Each leg spends most frames near its extremes: the fan is brighter
         * at its edges and in the middle, where both legs pass. */
        const double reach = b.spread * leg + b.legs_w;
        const double u = std::fabs(lx) / reach;
        if (u < 1) v = std::max(v, full * (0.35 + 0.35 * u * u + 0.3 * std::exp(-u * u * 40)));
      }
      img->gs[y * 256 + x] = (int16_t)v;
    }
  if (walk == 2) /* the other way across */
    for (int y = 0; y < 256; ++y) std::reverse(img->gs + y * 256, img->gs + y * 256 + 256);
  return img;
}

Gs mirrored(const GS16IMAGE *src) {
  Gs img = gs_image(src->w, src->h);
  for (int y = 0; y < src->h; ++y)
    for (int x = 0; x < src->w; ++x) img->gs[y * src->w + x] = src->gs[y * src->w + (src->w - 1 - x)];
  return img;
}

long distance(const GS16IMAGE *a, const GS16IMAGE *b) {
  AVDB_ITEM ia{}, ib{};
  ia.fullsig = const_cast<GS16IMAGE *>(a);
  ib.fullsig = const_cast<GS16IMAGE *>(b);
  ia.com_x = ib.com_x = 128;
  ia.com_y = ib.com_y = 128;
  return test_AVDB_distance(&ia, &ib);
}

/* The three nearest vote as the classifier does: ties in distance go to the
 * later entry; ties in votes to the nearer entry. */
int vote(const std::vector<EVAL_MATCH> &m) {
  std::vector<int> order(m.size());
  for (size_t i = 0; i < m.size(); ++i) order[i] = (int)i;
  std::stable_sort(order.begin(), order.end(), [&m](int a, int b) {
    return m[a].dist < m[b].dist || (m[a].dist == m[b].dist && a > b);
  });
  order.resize(std::min<size_t>(3, order.size()));
  int best = EVAL_NO_ANSWER, count = 0;
  for (int p = (int)order.size() - 1; p >= 0; --p) {
    int k = 0;
    for (int q : order) k += m[q].subject == m[order[p]].subject;
    if (k >= count) best = m[order[p]].subject, count = k;
  }
  return best;
}

std::string png(const GS16IMAGE *img) {
  std::string bytes;
  EXPECT_EQ(GS16IMAGE_to_png(&bytes, img), 0);
  return bytes;
}

struct Study {
  std::vector<EVAL_ENTRY> gallery;
  std::vector<Gs> gallery_sigs;
  std::vector<EVAL_PROBE> probes;
  EVAL_METRICS m;
  EVAL_REPORT r;

  void add_probe(const std::string &name, int subject, int walk, bool stranger) {
    EVAL_PROBE p;
    p.video = name;
    p.subject = subject;
    p.stranger = stranger;
    p.frames = 90 + (subject * 13 + walk * 7) % 60;
    p.seconds = p.frames / 240.0;
    Gs sig = signature(subject, walk);
    Gs flip = mirrored(sig.get());
    for (size_t k = 0; k < gallery.size(); ++k) {
      const long d = distance(sig.get(), gallery_sigs[k].get());
      const long dm = distance(flip.get(), gallery_sigs[k].get());
      p.matches.push_back({gallery[k].subject, std::min(d, dm), dm < d});
    }
    p.answer = vote(p.matches);
    p.sigpng = png(sig.get());
    probes.push_back(p);
  }

  Study() {
    for (int s = 1; s <= 8; ++s) {
      gallery_sigs.push_back(signature(s, 1));
      gallery.push_back({"s" + std::to_string(s) + "_w1.mp4", s, png(gallery_sigs.back().get())});
    }
    for (int s = 1; s <= 8; ++s)
      for (int w = 2; w <= 3; ++w) {
        const std::string name = "s" + std::to_string(s) + "_w" + std::to_string(w) + ".mp4";
        if (s == 3 && w == 3) {
          EVAL_PROBE p;
          p.video = name;
          p.subject = s;
          p.reason = "no gait cycle";
          p.frames = 75;
          p.seconds = 0.3;
          probes.push_back(p);
        } else if (s == 6 && w == 2) {
          EVAL_PROBE p;
          p.video = name;
          p.subject = s;
          p.reason = "could not open";
          probes.push_back(p);
        } else {
          add_probe(name, s, w, false);
        }
      }
    for (int s = 20; s <= 22; ++s) add_probe("s" + std::to_string(s) + "_w1.mp4", s, 1, true);
    compute_EVAL_METRICS(&m, gallery, probes);
    r.folder = "walks";
    r.strangers = "strangers";
    r.gallery_walk = 1;
    r.skipped = {"walks/notes.txt"};
    r.seconds = 4.2;
    r.jobs = 2;
    r.threshold = -1;
    r.gallery = gallery;
    r.probes = probes;
    r.metrics = &m;
  }
};

/* ----------------------------------------------------------- chromium */

std::string find_chromium() {
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t a = 0;
  while (a <= dirs.size()) {
    size_t b = dirs.find(':', a);
    if (b == std::string::npos) b = dirs.size();
    for (const char *name : {"chromium", "chromium-browser"}) {
      const std::string full = dirs.substr(a, b - a) + "/" + name;
      if (access(full.c_str(), X_OK) == 0) return full;
    }
    a = b + 1;
  }
  return "";
}

RunResult chromium(const std::string &bin, const std::string &profile, const std::vector<std::string> &what,
                   const std::string &page) {
  std::vector<std::string> argv = {bin,
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile};
  argv.insert(argv.end(), what.begin(), what.end());
  argv.push_back("file://" + page);
  return run_command(argv, ".", {{"HOME", profile}}, 180);
}

struct Picture {
  bool ok = false;
  unsigned w = 0, h = 0;
  std::vector<unsigned char> rgb;
  std::string why;
};

Picture read_png(const std::string &bytes) {
  Picture p;
  png_image img;
  memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
    p.why = img.message;
    return p;
  }
  img.format = PNG_FORMAT_RGB;
  p.w = img.width;
  p.h = img.height;
  p.rgb.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, p.rgb.data(), 0, nullptr)) {
    p.why = img.message;
    png_image_free(&img);
    return p;
  }
  p.ok = true;
  return p;
}

/* Pixels within tol of a colour in every channel. */
size_t pixels_near(const Picture &p, int r, int g, int b, int tol) {
  size_t n = 0;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    n += std::abs(p.rgb[i] - r) <= tol && std::abs(p.rgb[i + 1] - g) <= tol && std::abs(p.rgb[i + 2] - b) <= tol;
  return n;
}

size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

/* The value of a numeric attribute of the body element. */
std::string body_attribute(const std::string &dom, const std::string &name) {
  const size_t body = dom.find("<body");
  if (body == std::string::npos) return "(no body)";
  const std::string tag = dom.substr(body, dom.find('>', body) - body);
  const size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "(missing)";
  const size_t from = at + name.size() + 3, to = tag.find('"', from);
  const std::string v = tag.substr(from, to - from);
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return "(not a number: " + v + ")";
  return v;
}

class EvalBrowser : public testing::Test {
protected:
  void SetUp() override {
    bin = find_chromium();
    if (bin.empty())
      GTEST_SKIP() << "chromium is not installed (the Makefile's package list has it): "
                      "the report was not opened in a browser";
  }
  std::string bin;
};

TEST_F(EvalBrowser, StudyMakesSense) {
  /* The made-up study is what the page is meant to show: mostly right, some
   * wrong, one without a cycle, one unopened, strangers. */
  Study st;
  EXPECT_EQ(st.m.enrolled, 16);
  EXPECT_EQ(st.m.strangers, 3);
  EXPECT_GE(st.m.rank1, 9);
  EXPECT_LT(st.m.rank1, 14);
  EXPECT_EQ(st.m.no_cycle, 1);
  EXPECT_EQ(st.m.unopened, 1);
  int mirrored = 0;
  for (const EVAL_PROBE &p : st.probes)
    for (const EVAL_MATCH &k : p.matches) mirrored += k.mirrored;
  EXPECT_GT(mirrored, 0);
}

TEST_F(EvalBrowser, ScreenshotShowsTheChartAndTheTable) {
  Study st;
  TempDir tmp;
  const std::string page = tmp / "report.html", shot = tmp / "shot.png";
  ASSERT_EQ(write_EVAL_HTML(page.c_str(), &st.r), 0);
  const RunResult run = chromium(bin, tmp / "profile", {"--screenshot=" + shot, "--window-size=1280,2000"}, page);
  ASSERT_TRUE(file_exists(shot)) << "status " << run.status << "\n" << run.err;
  const Picture p = read_png(read_file(shot));
  ASSERT_TRUE(p.ok) << p.why;
  EXPECT_EQ(p.w, 1280u);
  EXPECT_EQ(p.h, 2000u);

  /* Not blank: many colours, none covering nearly everything. */
  std::map<unsigned, size_t> colours;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    ++colours[(unsigned)p.rgb[i] << 16 | (unsigned)p.rgb[i + 1] << 8 | p.rgb[i + 2]];
  size_t most = 0;
  for (const auto &[c, n] : colours) most = std::max(most, n);
  EXPECT_GT(colours.size(), 200u);
  EXPECT_LT((double)most / (p.w * p.h), 0.85);

  /* The curve's blue and its marked points' red; the confusion table's full
   * green cells; the signatures' greys. */
  EXPECT_GT(pixels_near(p, 0x2a, 0x7a, 0xb9, 8), 300u) << "no curve";
  EXPECT_GT(pixels_near(p, 0xd1, 0x45, 0x3b, 8), 60u) << "no marked points";
  EXPECT_GT(pixels_near(p, 46, 158, 91, 6), 1500u) << "no table";
  size_t grey = 0;
  for (size_t i = 0; i + 2 < p.rgb.size(); i += 3)
    grey += p.rgb[i] == p.rgb[i + 1] && p.rgb[i + 1] == p.rgb[i + 2] && p.rgb[i] > 40 && p.rgb[i] < 200;
  EXPECT_GT(grey, 5000u) << "no signatures";

  if (const char *keep = getenv("AMBULO_REPORT_SCREENSHOT")) copy_file(shot, keep);
}

TEST_F(EvalBrowser, NoPictureIsBroken) {
  Study st;
  TempDir tmp;
  const std::string page = tmp / "report.html";
  ASSERT_EQ(write_EVAL_HTML(page.c_str(), &st.r), 0);
  const size_t images = count(read_file(page), "<img ");
  ASSERT_GT(images, 30u);
  const RunResult run = chromium(bin, tmp / "profile", {"--dump-dom"}, page);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(body_attribute(run.out, "data-images"), std::to_string(images));
  EXPECT_EQ(body_attribute(run.out, "data-broken-images"), "0");
}

TEST_F(EvalBrowser, ABrokenPictureIsCounted) {
  Study st;
  /* A probe answered rightly shows its picture once, in its full-size view. */
  size_t spoiled = st.probes.size();
  for (size_t i = 0; i < st.probes.size(); ++i)
    if (!st.probes[i].stranger && st.probes[i].reason.empty() && st.probes[i].answer == st.probes[i].subject) {
      spoiled = i;
      break;
    }
  ASSERT_LT(spoiled, st.probes.size());
  st.probes[spoiled].sigpng = "\x89PNG\r\n\x1a\n but not really";
  st.r.probes = st.probes;
  TempDir tmp;
  const std::string page = tmp / "report.html";
  ASSERT_EQ(write_EVAL_HTML(page.c_str(), &st.r), 0);
  const RunResult run = chromium(bin, tmp / "profile", {"--dump-dom"}, page);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(body_attribute(run.out, "data-broken-images"), "1");
}

} // namespace
