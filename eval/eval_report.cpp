/* eval_report — results.csv and the self-contained report.html. */
#include "eval_report.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "avdb.h"
#include "eval_cross_view.h"
#include "name_text.h"
#include "eval_set.h"

namespace {

/* ---------------------------------------------------------------- text */

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
// Formats into a small buffer first. vsnprintf returns the full length even when it had to cut the
// text, so a longer result, such as a figure with its picture inside, gets a string of exactly
// that size and a second pass. A formatting error gives an empty string.
std::string fmt(const char *f, ...) {
  char small[256];
  va_list a;
  va_start(a, f);
  const int n = vsnprintf(small, sizeof small, f, a);
  va_end(a);
  if (n < 0) return "";
  if ((size_t)n < sizeof small) return std::string(small, (size_t)n);
  std::string big((size_t)n + 1, '\0');
  // The first pass used up the argument list, so it has to be started again before the second.
  va_start(a, f);
  vsnprintf(big.data(), big.size(), f, a);
  va_end(a);
  // Drops the terminating zero that vsnprintf needed room for; it must not become part of the
  // text.
  big.resize((size_t)n);
  return big;
}

// A whole of 0 gives a dash instead of a division by zero. The exact comparison keeps a full count
// apart from a rounded one: 3000 of 3000 reads "100 %", while 2999 of 3000 reads "100.0 %".
std::string percent(int part, int whole) {
  if (whole <= 0) return "–";
  const double p = 100.0 * part / whole;
  if (part == whole) return "100 %";
  return fmt("%.1f %%", p);
}

// Takes a share from 0 to 1, where percent takes two counts. A negative share means there is no
// value, as with an equal-error rate of -1.
std::string percent_of(double share) { return share < 0 ? "–" : fmt("%.1f %%", 100.0 * share); }

/* Distances can be large: 12 345 678 reads as 12.3M on an axis. */
std::string short_number(double v) {
  // The limits are tested on the magnitude, so a negative value is shortened like a positive one.
  // Below 10 000 the number is written out whole: 9 999 stays "9999", and 12 345 becomes "12.3k".
  const double a = std::fabs(v);
  if (a >= 1e9) return fmt("%.3gG", v / 1e9);
  if (a >= 1e6) return fmt("%.3gM", v / 1e6);
  if (a >= 1e4) return fmt("%.3gk", v / 1e3);
  return fmt("%.0f", v);
}

// Under a minute one decimal is kept, as in "42.3 s". From there on the time is rounded to whole
// seconds first, so 90.6 s becomes 91 and reads "1:31".
std::string clock_text(double seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 60) return fmt("%.1f s", seconds);
  const long s = (long)(seconds + 0.5);
  if (s >= 3600) return fmt("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  return fmt("%ld:%02ld", s / 60, s % 60);
}

/* Width and height from a PNG's header; false when it is not one. */
bool png_size(const std::string &png, unsigned *w, unsigned *h) {
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
  // type, then width at 16 and height at 20. Testing the size first keeps the reads below inside
  // the string.
  if (png.size() < 24 || memcmp(png.data(), sig, 8) != 0 || png.compare(12, 4, "IHDR") != 0)
    return false;
  // Each byte passes through unsigned char because plain char may be signed; a byte of 0x80 or
  // more would otherwise spread ones over the higher bits.
  auto be32 = [&png](size_t at) {
    return (unsigned)(unsigned char)png[at] << 24 | (unsigned)(unsigned char)png[at + 1] << 16 |
           (unsigned)(unsigned char)png[at + 2] << 8 | (unsigned)(unsigned char)png[at + 3];
  };
  *w = be32(16);
  *h = be32(20);
  // A zero side also counts as failure. The outputs have been written by then, so callers must go
  // by the result and not by the values.
  return *w > 0 && *h > 0;
}

/* ------------------------------------------------------------- figures */

struct Palette {
  // These are the same values as the custom properties at the head of STYLE. The figures write
  // them into SVG attributes while the rest of the page uses the properties, so a colour has to be
  // changed in both places.
  const char *blue = "#2a7ab9";
  const char *orange = "#e0762b";
  const char *green = "#2e9e5b";
  const char *red = "#d1453b";
  const char *grey = "#8a96a3";
};
constexpr Palette COLOUR;

/* The chart area of an SVG figure. */
struct Plot {
  double w, h;            /* the whole figure */
  double l, r, t, b;      /* margins */
  // Width and height of the plot inside the margins. SVG's y grows downwards, which is why the
  // charts place a share v at t + ph() * (1 - v).
  double pw() const { return w - l - r; }
  double ph() const { return h - t - b; }
};

std::string svg_open(const Plot &p, const std::string &label) {
  // The label goes into an attribute and into the title as it stands, so it must hold no markup
  // characters. The charts pass fixed texts.
  return fmt("<svg viewBox=\"0 0 %.0f %.0f\" width=\"%.0f\" "
             "height=\"%.0f\" role=\"img\" aria-label=\"%s\"><title>%s</title>\n",
             p.w, p.h, p.w, p.h, label.c_str(), label.c_str());
}

std::string svg_text(double x, double y, const std::string &text, const char *cls,
                     const char *anchor = "middle") {
  // The text is written unescaped; a caller with text from outside has to escape it first.
  return fmt("<text x=\"%.1f\" y=\"%.1f\" class=\"%s\" text-anchor=\"%s\">%s</text>\n", x, y, cls,
             anchor, text.c_str());
}

std::string svg_axis_titles(const Plot &p, const std::string &x, const std::string &y) {
  std::string s = svg_text(p.l + p.pw() / 2, p.h - 6, x, "axis");
  // The title is placed at the origin, turned a quarter left and then moved to the middle of the
  // plot's height, so it reads upwards along the axis.
  s += fmt("<text class=\"axis\" text-anchor=\"middle\" transform=\"translate(13 %.1f) rotate(-90)\">"
           "%s</text>\n",
           p.t + p.ph() / 2, y.c_str());
  return s;
}

std::string cmc_chart(const EVAL_METRICS *m) {
  const Plot p{460, 300, 54, 20, 18, 46};
  std::string s = svg_open(p, "cumulative match curve, ranks 1 to 10");
  // Rank 1 falls on the left edge of the plot and the last rank on the right edge, hence the
  // division by one less than the number of ranks. The plot is 460 - 54 - 20 = 386 wide, so ranks
  // lie 386 / 9 = 42.9 apart and rank 5 sits at 225.6.
  auto X = [&p](int rank) { return p.l + (rank - 1) * p.pw() / (EVAL_RANKS - 1); };
  // The plot is 300 - 18 - 46 = 236 high: 100 % lies at y = 18 and 0 % at y = 254.
  auto Y = [&p](double pct) { return p.t + p.ph() * (1 - pct / 100); };
  for (int v = 0; v <= 100; v += 20) {
    s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n", p.l, Y(v),
             p.l + p.pw(), Y(v));
    s += svg_text(p.l - 7, Y(v) + 4, fmt("%d", v), "tick", "end");
  }
  for (int k = 1; k <= EVAL_RANKS; ++k) {
    s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"tickline\"/>\n", X(k),
             p.t + p.ph(), X(k), p.t + p.ph() + 4);
    s += svg_text(X(k), p.t + p.ph() + 17, fmt("%d", k), "tick");
  }
  s += svg_axis_titles(p, "rank", "identified (%)");
  // Leaves after the axes are drawn, so the figure keeps its frame, and before the divisions by
  // m->enrolled below.
  if (m->enrolled == 0) {
    s += svg_text(p.l + p.pw() / 2, p.t + p.ph() / 2, "no enrolled probes", "note");
    return s + "</svg>\n";
  }
  // The area starts on the base line under rank 1, follows the curve and comes back to the base
  // line under the last rank. The line collects the same points without the base, so that its
  // stroke does not run around the area.
  std::string line, area = fmt("M%.1f %.1f", X(1), Y(0));
  for (int k = 1; k <= EVAL_RANKS; ++k) {
    const double v = 100.0 * m->cmc[k - 1] / m->enrolled;
    line += fmt("%s%.1f,%.1f", k > 1 ? " " : "", X(k), Y(v));
    area += fmt(" L%.1f %.1f", X(k), Y(v));
  }
  area += fmt(" L%.1f %.1f Z", X(EVAL_RANKS), Y(0));
  s += fmt("<path d=\"%s\" fill=\"%s\" fill-opacity=\"0.10\"/>\n", area.c_str(), COLOUR.blue);
  s += fmt("<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2.5\" "
           "stroke-linejoin=\"round\"/>\n",
           line.c_str(), COLOUR.blue);
  for (int k = 1; k <= EVAL_RANKS; ++k) {
    const double v = 100.0 * m->cmc[k - 1] / m->enrolled;
    // Ranks 1 and 5 are the ones the summary names; they get a larger red dot and a label with the
    // rate.
    const bool marked = k == 1 || k == 5;
    s += fmt("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"%s\" fill=\"%s\" stroke=\"#fff\" "
             "stroke-width=\"1.5\"/>\n",
             X(k), Y(v), marked ? "5" : "3.5", marked ? COLOUR.red : COLOUR.blue);
    if (!marked) continue;
    /* Below and right of the point, where a rising curve leaves room;
     * above it when the point sits near the floor. */
    const double dy = v < 18 ? -10 : 20;
    const std::string label = k == 1 ? "nearest right" : fmt("rank-%d", k);
    s += svg_text(X(k) + 6, Y(v) + dy,
                  fmt("%s: %s", label.c_str(), percent(m->cmc[k - 1], m->enrolled).c_str()), "label",
                  "start");
  }
  return s + "</svg>\n";
}

std::string histogram_chart(const EVAL_METRICS *m, long threshold) {
  const Plot p{460, 270, 54, 20, 30, 46};
  std::string s = svg_open(p, "histograms of same-person and different-person distances");
  EVAL_HISTOGRAM h;
  // Both kinds share the same bins, at most 30, so bars of the same index cover the same distances
  // and can be laid over each other.
  make_EVAL_HISTOGRAM(&h, m->genuine, m->impostor, 30);
  s += svg_axis_titles(p, "distance", "share (%)");
  const size_t n = h.genuine.size();
  // Without bins there is no width to divide by and no range for the axis, so the figure ends here
  // with a note.
  if (n == 0) {
    s += svg_text(p.l + p.pw() / 2, p.t + p.ph() / 2, "no distances", "note");
    return s + "</svg>\n";
  }
  double top = 0;
  // Each kind is measured against its own total. Were counts drawn instead, 50 genuine distances
  // would vanish beside 5000 impostor ones. An empty kind gives 0 and not a division by zero.
  auto share = [](int c, size_t total) { return total ? 100.0 * c / (double)total : 0.0; };
  for (size_t i = 0; i < n; ++i)
    top = std::max({top, share(h.genuine[i], m->genuine.size()),
                    share(h.impostor[i], m->impostor.size())});
  // The grid step grows with the tallest bar to keep the lines few. A tallest bar of 23 % gives a
  // step of 10 and an axis up to 30; one of 3 % gives a step of 1 and an axis up to 3.
  const double step = top > 50 ? 20 : top > 20 ? 10 : top > 10 ? 5 : top > 4 ? 2 : 1;
  // The axis ends on a grid line at or above the tallest bar. It is never shorter than one step,
  // because Y divides by it.
  top = std::max(step, std::ceil(top / step) * step);
  auto Y = [&](double v) { return p.t + p.ph() * (1 - v / top); };
  const double bw = p.pw() / (double)n;
  for (double v = 0; v <= top + 1e-9; v += step) {
    s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n", p.l, Y(v),
             p.l + p.pw(), Y(v));
    s += svg_text(p.l - 7, Y(v) + 4, fmt("%.0f", v), "tick", "end");
  }
  // The span covers whole bins, not just the values seen. X therefore puts the lower edge of bin i
  // exactly where its bar begins, at p.l + i * bw.
  const double span = (double)h.width * (double)n;
  auto X = [&](double d) { return p.l + p.pw() * (d - (double)h.lo) / span; };
  for (int i = 0; i <= 4; ++i) {
    const double d = (double)h.lo + span * i / 4;
    s += svg_text(X(d), p.t + p.ph() + 17, short_number(d), "tick");
  }
  // The order is the drawing order: impostor bars first, genuine ones over them. Both are half
  // transparent, so the overlap of the two kinds stays visible.
  const struct {
    const std::vector<int> *bins;
    size_t total;
    const char *colour;
  } kinds[2] = {{&h.impostor, m->impostor.size(), COLOUR.orange},
                {&h.genuine, m->genuine.size(), COLOUR.blue}};
  for (const auto &k : kinds) {
    if (!k.total) continue;
    s += fmt("<g fill=\"%s\" fill-opacity=\"0.55\">", k.colour);
    for (size_t i = 0; i < n; ++i) {
      const int c = (*k.bins)[i];
      if (!c) continue;
      const double y = Y(share(c, k.total));
      // The bar is set in by half a unit on either side, which leaves a gap of one between
      // neighbours: with 30 bins each has 386 / 30 = 12.9 and its bar 11.9. The lower limit keeps
      // the width positive.
      s += fmt("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/>", p.l + i * bw + 0.5, y,
               std::max(0.5, bw - 1), p.t + p.ph() - y);
    }
    s += "</g>\n";
  }
  // A threshold outside the binned range has no place on the axis and would be drawn over the
  // margins, so it is left out.
  if (threshold >= h.lo && (double)threshold <= (double)h.lo + span) {
    // Distances are whole numbers and one equal to the threshold is accepted. The half puts the
    // line between the last accepted value and the first rejected one.
    const double x = X((double)threshold + 0.5);
    s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"threshold\"/>\n", x, p.t,
             x, p.t + p.ph());
    // Past 60 % of the width the label moves to the left of the line, since to its right it could
    // run out of the figure.
    const bool right = x < p.l + p.pw() * 0.6;
    s += svg_text(x + (right ? 5 : -5), p.t + 11, "threshold " + short_number((double)threshold),
                  "label", right ? "start" : "end");
  }
  /* Legend above the plot. */
  s += fmt("<rect x=\"%.1f\" y=\"6\" width=\"12\" height=\"12\" fill=\"%s\" fill-opacity=\"0.7\"/>",
           p.l, COLOUR.blue);
  s += svg_text(p.l + 17, 16, fmt("same person (%zu)", m->genuine.size()), "legend", "start");
  s += fmt("<rect x=\"%.1f\" y=\"6\" width=\"12\" height=\"12\" fill=\"%s\" fill-opacity=\"0.7\"/>",
           p.l + 190, COLOUR.orange);
  s += svg_text(p.l + 207, 16, fmt("different people (%zu)", m->impostor.size()), "legend",
                "start");
  return s + "</svg>\n";
}

/* About how wide a chart label is: 12 px bold, at most 0.62 em a character. */
double label_width(const std::string &text) { return 12 * 0.62 * (double)text.size(); }

/* The point of the trade-off that a threshold picks. */
const EVAL_DET_POINT *det_at(const EVAL_METRICS *m, long threshold) {
  // The points ascend by threshold, so the loop ends on the last one not above the given value. A
  // threshold below them all gives the first point, and only an empty det gives NULL. The result
  // points into m->det and is valid as long as that stays unchanged.
  const EVAL_DET_POINT *at = nullptr;
  for (const EVAL_DET_POINT &d : m->det)
    if (d.threshold <= threshold) at = &d;
  return at ? at : (m->det.empty() ? nullptr : &m->det.front());
}

std::string det_chart(const EVAL_METRICS *m, long threshold) {
  const Plot p{460, 300, 58, 20, 18, 46};
  std::string s = svg_open(p, "false accepts against false rejects (DET)");
  /* Log axes from a power of ten at or below one error in the larger set. */
  const size_t most = std::max<size_t>({m->genuine.size(), m->impostor.size(), 10});
  // A larger set of 2500 distances gives log10(0.0004) = -3.4, so the axes start at 10^-4. The
  // limits allow one to four decades; lo is never 0, by which pos divides.
  const int lo = std::clamp((int)std::floor(std::log10(1.0 / (double)most)), -4, -1);
  auto pos = [lo](double share) {
    // A share of 0 has no logarithm. It and any share below the first decade are drawn on the edge
    // of the plot.
    const double v = std::max(share, std::pow(10.0, lo));
    // Maps the decades evenly: with lo = -4 a share of 0.01 lies at (-2 + 4) / 4 = 0.5, the middle
    // of the axis.
    return (std::log10(v) - lo) / -lo; /* 0 .. 1 */
  };
  auto X = [&](double far) { return p.l + p.pw() * pos(far); };
  auto Y = [&](double frr) { return p.t + p.ph() * (1 - pos(frr)); };
  // Both axes have the same decades, so one loop draws a horizontal and a vertical grid line for
  // each.
  for (int d = lo; d <= 0; ++d) {
    const double v = std::pow(10.0, d);
    const std::string lab = d >= -2 ? fmt("%g %%", 100 * v) : fmt("%.2g %%", 100 * v);
    s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n", p.l, Y(v),
             p.l + p.pw(), Y(v));
    s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"grid\"/>\n", X(v), p.t,
             X(v), p.t + p.ph());
    s += svg_text(p.l - 7, Y(v) + 4, lab, "tick", "end");
    s += svg_text(X(v), p.t + p.ph() + 17, lab, "tick");
  }
  s += svg_axis_titles(p, "different people accepted", "same person rejected");
  // Without points there is neither a curve nor an equal-error rate; the empty axes stay with a
  // note.
  if (m->det.empty()) {
    s += svg_text(p.l + p.pw() / 2, p.t + p.ph() / 2, "needs both kinds of distance", "note");
    return s + "</svg>\n";
  }
  // On this line both error rates are equal. The zeros are raised to the first decade by pos, so
  // it runs from the lower left corner of the plot to the upper right one.
  s += fmt("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" class=\"diagonal\"/>\n", X(0), Y(0),
           X(1), Y(1));
  std::string pts;
  // Each point is written with a space before it; the polyline skips the first of these, which
  // needs at least one point. The test for an empty det above sees to that.
  for (const EVAL_DET_POINT &d : m->det) pts += fmt(" %.1f,%.1f", X(d.far), Y(d.frr));
  s += fmt("<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2.5\" "
           "stroke-linejoin=\"round\"/>\n",
           pts.c_str() + 1, COLOUR.blue);
  /* The equal-error point sits on the diagonal; its label goes below and
   * to the right, the threshold's above and to the left, so the two stay
   * apart when the threshold is the equal-error one. */
  auto side = [&p](double x) { return x < p.l + p.pw() * 0.55; };
  if (m->eer >= 0) {
    const double x = X(m->eer), y = Y(m->eer);
    s += fmt("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5\" fill=\"#fff\" stroke=\"%s\" "
             "stroke-width=\"2\"/>\n",
             x, y, COLOUR.blue);
    s += svg_text(side(x) ? x + 9 : x - 9, y + 19, "equal error " + percent_of(m->eer), "label",
                  side(x) ? "start" : "end");
  }
  if (const EVAL_DET_POINT *t = det_at(m, threshold)) {
    const double x = X(t->far), y = Y(t->frr);
    s += fmt("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5.5\" fill=\"%s\" stroke=\"#fff\" "
             "stroke-width=\"1.5\"/>\n",
             x, y, COLOUR.red);
    /* Left of the point, unless the label would run out of the figure
     * there (a threshold that lets few strangers in sits at the left
     * edge): then right of it. */
    const std::string label = "threshold " + short_number((double)threshold);
    // "threshold 1234" has 14 characters, about 14 * 7.44 = 104 units. With the gap of 9 and a
    // border of 2, the label fits to the left of points from x = 115 on.
    const bool fits_left = x - 9 - label_width(label) >= 2;
    s += svg_text(fits_left ? x - 9 : x + 9, y - 10, label, "label", fits_left ? "end" : "start");
  }
  return s + "</svg>\n";
}

/* ------------------------------------------------------------ sections */

std::string data_uri(const std::string &png) { return "data:image/png;base64," + encode_EVAL_BASE64(png); }

/* A signature picture, or a placeholder saying why there is none. */
std::string picture(const std::string &png, const std::string &alt, const char *cls,
                    const std::string &missing) {
  // The placeholder takes the same class as the picture would, so it fills the same box in the
  // layout, and "none" adds the look of an empty one.
  if (png.empty())
    return fmt("<span class=\"%s none\">%s</span>", cls, escape_EVAL_HTML(missing).c_str());
  unsigned w = 0, h = 0;
  std::string size;
  // The size only adds attributes. When the header cannot be read they are left out, and the
  // picture is embedded all the same.
  if (png_size(png, &w, &h)) size = fmt(" width=\"%u\" height=\"%u\"", w, h);
  return fmt("<img class=\"%s\" src=\"%s\" alt=\"%s\"%s>", cls, data_uri(png).c_str(),
             escape_EVAL_HTML(alt).c_str(), size.c_str());
}

// Both conditions are needed: a probe with a reason counts as unanswered even if its answer field
// holds a subject.
bool has_answer(const EVAL_PROBE &p) { return p.reason.empty() && p.answer != EVAL_NO_ANSWER; }

// A probe beyond the end of the metrics' list reads as having no rank, so metrics made from fewer
// probes are not read out of bounds.
int rank_of(const EVAL_METRICS *m, size_t i) { return i < m->rank.size() ? m->rank[i] : 0; }
int nearest_of(const EVAL_METRICS *m, size_t i, const EVAL_PROBE &p) {
  const int k = i < m->nearest.size() ? m->nearest[i] : -1;
  // The index is also checked against this probe's own matches. Callers rely on this and use any
  // result of 0 or more directly on p.matches.
  return k >= 0 && (size_t)k < p.matches.size() ? k : -1;
}

/* The gallery entry that match k of p is of; -1 for no match. */
int entry_of(const EVAL_PROBE &p, int k) {
  if (k < 0) return -1;
  // A probe matched with its view's entries alone may hold entry 27 in match 2, which gives 27.
  // One matched with the whole gallery leaves entry at -1, and match 2 is then gallery entry 2.
  return p.matches[k].entry >= 0 ? p.matches[k].entry : k;
}

/* What became of a probe, as a short word and a style. */
struct Outcome {
  std::string text;
  // A class name that STYLE defines for .chip; a new outcome needs a rule there to get its colour.
  const char *cls;
};
// The order of the tests matters. A missing answer comes first, since nothing else can be said
// then. Strangers come before the test of rejected, because for them being turned away is the
// wanted result and gets its own words. The text may come from p.reason, so callers escape it.
Outcome outcome(const EVAL_PROBE &p) {
  if (!has_answer(p)) return {p.reason.empty() ? "no answer" : p.reason, "none"};
  if (p.stranger) return {p.rejected ? "stranger, turned away" : "stranger, let in", "stranger"};
  if (p.rejected) return {p.answer == p.subject ? "right, turned away" : "turned away", "turnedaway"};
  if (p.answer == p.subject) return {"right", "right"};
  return {"wrong", "wrong"};
}

/* A probe named right: its answer is its own subject, and it stood. */
bool named_right(const EVAL_PROBE &p) {
  // For an enrolled probe this holds exactly when outcome says "right". The misses section lists
  // the enrolled probes for which it fails.
  return !p.stranger && has_answer(p) && p.answer == p.subject && !p.rejected;
}

std::string summary_section(const EVAL_REPORT *r, const EVAL_THRESHOLD *t) {
  const EVAL_METRICS *m = r->metrics;
  // Divides by the report's own seconds, not by m->seconds, which adds up the time spent on each
  // video and grows past the clock when several run at once. A time of 0 gives a rate of 0.
  const double rate = r->seconds > 0 ? (double)m->frames / r->seconds : 0;
  std::string s = "<section id=\"summary\"><h2>Summary</h2>\n<table class=\"summary\">\n<thead><tr>"
                  "<th>People</th><th>Probes</th><th>Named right</th><th>Nearest right</th>"
                  "<th>Rank-5</th><th>No gait cycle</th><th>Could not open</th>"
                  "<th>Strangers accepted</th><th>Time</th></tr></thead>\n<tbody><tr>";
  s += fmt("<td><b>%d</b><small>in the gallery</small></td>", m->people);
  s += fmt("<td><b>%d</b><small>%d enrolled, %d strangers</small></td>", m->probes, m->enrolled,
           m->strangers);
  s += fmt("<td class=\"key\"><b>%s</b><small>%d of %d, answer right and not turned away</small></td>",
           percent(m->rank1, m->enrolled).c_str(), m->rank1, m->enrolled);
  s += fmt("<td class=\"key\"><b>%s</b><small>%d of %d, the nearest is their own</small></td>",
           percent(m->cmc[0], m->enrolled).c_str(), m->cmc[0], m->enrolled);
  s += fmt("<td><b>%s</b><small>%d of %d</small></td>", percent(m->rank5, m->enrolled).c_str(),
           m->rank5, m->enrolled);
  s += fmt("<td><b>%d</b><small>of %d enrolled</small></td>", m->no_cycle, m->enrolled);
  s += fmt("<td><b>%d</b><small>of %d enrolled</small></td>", m->unopened, m->enrolled);
  // The whole here is the strangers with an answer, taken from t, so it can be smaller than the
  // number of strangers in the second cell.
  s += fmt("<td><b>%s</b><small>%d of %d</small></td>",
           percent(t->strangers_accepted, t->strangers).c_str(), t->strangers_accepted, t->strangers);
  s += fmt("<td><b>%s</b><small>%.0f frames/s, %d at once</small></td>", clock_text(r->seconds).c_str(),
           rate, r->jobs);
  s += "</tr></tbody>\n</table>\n";
  s += "<p class=\"note\"><b>Named right</b> counts what <code>ambulo classify</code> answers: the "
       "three nearest vote, and the rule turns away a walker it does not accept (a right answer "
       "turned away is no right answer). <b>Nearest right</b> counts the probes whose nearest "
       "gallery walk is their own person's, with nobody turned away, as gait papers count "
       "rank-1.</p>\n";
  s += "</section>\n";
  return s;
}

/* Rank-1 of the nearest gallery walk, a row a probe group and a column a
 * view (and the mean over the views when there are several): the table
 * gait papers give. Empty without it. */
std::string groups_section(const EVAL_REPORT *r) {
  const EVAL_GROUPS *g = r->groups;
  if (!g) return "";
  // With a single view the mean would only repeat its column.
  const bool mean = g->views.size() > 1;
  std::string s = "<section id=\"groups\"><h2>Nearest right by view and probe group</h2>\n"
                  "<p class=\"note\">The subject of the nearest gallery walk against the probe's "
                  "own, over the probes of people in the gallery of their view (a closed set, "
                  "as gait papers count it; the vote and the rejection play no part). A probe "
                  "without a signature is a miss.</p>\n"
                  "<div class=\"scroll\"><table class=\"groups\">\n<thead><tr>"
                  "<th scope=\"col\">probes \\ view</th>";
  for (const std::string &v : g->views) s += "<th scope=\"col\">" + escape_EVAL_HTML(v) + "</th>";
  if (mean) s += "<th scope=\"col\" class=\"mean\">mean</th>";
  s += "</tr></thead>\n<tbody>\n";
  for (size_t row = 0; row < g->groups.size(); ++row) {
    s += "<tr><th scope=\"row\">" + escape_EVAL_HTML(g->groups[row]) + "</th>";
    for (size_t col = 0; col < g->views.size(); ++col) {
      const EVAL_CELL *c = cell_EVAL_GROUPS(g, row, col);
      // A cell without probes shows a dash, which avoids a division by zero and keeps it apart
      // from a cell where each probe was missed, "0.0 %".
      if (c->probes == 0)
        s += "<td class=\"empty\">–</td>";
      else
        s += fmt("<td>%.1f %% (%d of %d)</td>", 100.0 * c->right / c->probes, c->right, c->probes);
    }
    // The mean is already in per cent and is printed as it is, unlike the cells, which are worked
    // out from counts. A negative mean marks a row without probes.
    if (mean)
      s += g->mean[row] < 0 ? std::string("<td class=\"mean empty\">–</td>")
                            : fmt("<td class=\"mean\">%.1f %%</td>", g->mean[row]);
    s += "</tr>\n";
  }
  s += "</tbody>\n</table></div>\n";
  if (mean)
    s += "<p class=\"note\">The mean is that of the views' rates, over the views where the "
         "group has probes.</p>\n";
  if (g->strangers > 0)
    s += fmt("<p class=\"note\">%d probes of people without a gallery walk in their view are left "
             "out.</p>\n",
             g->strangers);
  // The quoted rates belong to the view 090, so the paragraph appears only when that view is a
  // column.
  if (std::find(g->views.begin(), g->views.end(), "090") != g->views.end())
    s += "<p class=\"note\">For comparison at 090, by the same protocol: CASIA-B's own baseline, "
         "as commonly quoted, NM 97.6 %, BG 52.0 %, CL 32.7 %; a plain gait energy image and a "
         "gait entropy image, measured on the development people, are beside this program's "
         "figures in docs/evaluation.md.</p>\n";
  return s + "</section>\n";
}

/* Above this many answers the confusion table shows colours only; above
 * the second number it takes the whole width of the page. */
constexpr size_t COMPACT_COLUMNS = 20;
constexpr size_t WIDE_COLUMNS = 36;

/* A cell colour: green on the diagonal, red off it, grey for no answer,
 * stronger with a larger share of the row. */
std::string cell_style(int count, int row_total, bool diagonal, bool none) {
  // Empty cells stay uncoloured, so the filled ones stand out, and a row without counts is not
  // divided by.
  if (count == 0 || row_total == 0) return "";
  const double share = (double)count / row_total;
  // Even a small share gets an opacity above 0.18, so a single stray answer remains visible. Half
  // of a row gives 0.18 + 0.41 = 0.59, which is past 0.55 and turns the text white to stay
  // readable.
  const double a = 0.18 + 0.82 * share;
  // The first and last triples are the page's green and red in decimal.
  const char *rgb = diagonal ? "46,158,91" : none ? "120,132,145" : "209,69,59";
  return fmt(" style=\"background:rgba(%s,%.2f)%s\"", rgb, a, a > 0.55 ? ";color:#fff" : "");
}

std::string confusion_section(const EVAL_METRICS *m) {
  const EVAL_CONFUSION &c = m->confusion;
  // One column more than the answers, for the probes without one. It is also the length of a row
  // in c.count, so the offsets below depend on it.
  const size_t width = c.cols.size() + 1;
  const bool compact = c.cols.size() > COMPACT_COLUMNS;
  std::string s = std::string("<figure class=\"chart") + (c.cols.size() > WIDE_COLUMNS ? " wide" : "") +
                  "\"><figcaption>Confusion: true subject (rows) against the vote's answer "
                  "(columns)</figcaption>\n";
  if (c.rows.empty() && c.strangers.empty()) return s + "<p class=\"note\">no probes</p></figure>\n";
  s += fmt("<div class=\"scroll\"><table class=\"conf%s\">\n<thead><tr><th class=\"corner\">true \\ "
           "answer</th>",
           compact ? " compact" : "");
  for (int col : c.cols) s += fmt("<th scope=\"col\"><span>%d</span></th>", col);
  s += "<th scope=\"col\" class=\"nonecol\"><span>none</span></th></tr></thead>\n<tbody>\n";
  // Builds one table row from width counts. The first pass adds them up, because the colour of
  // each cell depends on its share of the row; the second writes the cells.
  auto row = [&](const std::string &head, const int *counts, int subject) {
    int total = 0;
    for (size_t k = 0; k < width; ++k) total += counts[k];
    std::string t = "<tr><th scope=\"row\">" + head + "</th>";
    for (size_t k = 0; k < width; ++k) {
      const bool none = k + 1 == width;
      const bool diagonal = !none && c.cols[k] == subject;
      const std::string answer = none ? std::string("none") : std::to_string(c.cols[k]);
      // The title carries the count for each cell, which in the compact table is the only place
      // where the number can be read.
      const std::string title = fmt(" title=\"%s, answer %s: %d\"", head.c_str(), answer.c_str(),
                                    counts[k]);
      t += "<td" + cell_style(counts[k], total, diagonal, none) + title +
           (diagonal ? " class=\"diag\"" : "") + ">" +
           (counts[k] && !compact ? std::to_string(counts[k]) : std::string()) + "</td>";
    }
    return t + "</tr>\n";
  };
  for (size_t i = 0; i < c.rows.size(); ++i)
    s += row(fmt("%d", c.rows[i]), &c.count[i * width], c.rows[i]);
  // The strangers' counts have the same layout as a row. The subject -1 stands for none, since a
  // stranger has no right column and so no green cell.
  if (m->strangers > 0) s += row("strangers", c.strangers.data(), -1);
  s += "</tbody>\n</table></div>\n";
  if (compact) s += "<p class=\"note\">Each cell's count shows when the pointer rests on it.</p>\n";
  return s + "</figure>\n";
}

// chart is the threshold marked in both figures, negative for none. The distance rates come from
// the metrics at that threshold, while the lines on strangers and probes turned away come from t,
// which counts the probes' own verdicts. The two need not agree.
std::string verification_section(const EVAL_REPORT *r, const EVAL_THRESHOLD *t, long chart) {
  const EVAL_METRICS *m = r->metrics;
  std::string s = "<section id=\"verification\"><h2>Verification</h2>\n<div class=\"grid\">\n";
  s += "<figure class=\"chart\"><figcaption>Distances of a probe to its own subject and to "
       "everyone else</figcaption>\n" +
       histogram_chart(m, chart) + "</figure>\n";
  s += "<figure class=\"chart\"><figcaption>Error trade-off over all thresholds (DET, log "
       "axes)</figcaption>\n" +
       det_chart(m, chart) + "</figure>\n";
  s += "</div>\n<table class=\"facts\">\n<tbody>\n";
  if (!r->rule.empty())
    s += "<tr><th>Rule</th><td>" + escape_EVAL_HTML(r->rule) + "</td></tr>\n";
  // A negative chart means that neither the rule nor the equal-error point gave a threshold.
  // Otherwise r->threshold tells which of the two it was, and the text says so.
  if (chart < 0)
    s += "<tr><th>Threshold on the charts</th><td>– (none given, and no equal-error threshold)</td></tr>\n";
  else
    s += fmt("<tr><th>Threshold on the charts</th><td>%ld%s</td></tr>\n", chart,
             r->threshold < 0 ? " (the equal-error threshold; the rule has no one bound on these "
                                "distances)"
                              : " (the rule's bound)");
  if (m->eer >= 0)
    s += fmt("<tr><th>Equal-error rate</th><td>%s at threshold %ld</td></tr>\n",
             percent_of(m->eer).c_str(), m->eer_threshold);
  else
    s += "<tr><th>Equal-error rate</th><td>– (needs both kinds of distance)</td></tr>\n";
  // det_at gives NULL only for an empty trade-off; the row is then left out.
  if (const EVAL_DET_POINT *d = det_at(m, chart))
    s += fmt("<tr><th>Distances at that threshold: different people accepted / same person rejected</th><td>%s / %s</td></tr>\n",
             percent_of(d->far).c_str(), percent_of(d->frr).c_str());
  // Strangers without an answer are not in t->strangers, so they are named after the rate and not
  // counted in it.
  s += fmt("<tr><th>Strangers accepted as someone</th><td>%d of %d (%s)%s</td></tr>\n",
           t->strangers_accepted, t->strangers, percent(t->strangers_accepted, t->strangers).c_str(),
           m->strangers_unanswered ? fmt("; %d more without a cycle", m->strangers_unanswered).c_str()
                                   : "");
  s += fmt("<tr><th>Enrolled probes turned away</th><td>%d of %d with an answer (%s)</td></tr>\n",
           t->genuine_rejected, t->genuine, percent(t->genuine_rejected, t->genuine).c_str());
  // t->open_rank1 counts those of t->rank1 that were accepted, so the difference is the number of
  // right answers turned away.
  s += fmt("<tr><th>Named right</th><td>%d of %d (%s); %d more had the right answer but were "
           "turned away</td></tr>\n",
           t->open_rank1, t->enrolled, percent(t->open_rank1, t->enrolled).c_str(),
           t->rank1 - t->open_rank1);
  return s + "</tbody>\n</table>\n</section>\n";
}

/* p's match of its own subject nearest to it; -1 when it has none. */
int own_match(const EVAL_PROBE &p) {
  // Keeps the index of the best match so far. The strict comparison leaves the earlier one in
  // place when two distances are equal.
  int best = -1;
  for (size_t k = 0; k < p.matches.size(); ++k)
    if (p.matches[k].subject == p.subject && (best < 0 || p.matches[k].dist < p.matches[best].dist))
      best = (int)k;
  return best;
}

/* The first gallery entry of p's subject (in p's view where entries have
 * views); -1 when the gallery has none. */
int first_own_entry(const EVAL_REPORT *r, const EVAL_PROBE &p) {
  // In a layout without views both view fields are empty and compare equal, so the subject alone
  // decides.
  for (size_t k = 0; k < r->gallery.size(); ++k)
    if (r->gallery[k].subject == p.subject && r->gallery[k].view == p.view) return (int)k;
  return -1;
}

/* Gallery entry k beside a probe, with the distance of match (may be NULL). */
std::string gallery_figure(const EVAL_REPORT *r, int k, const EVAL_MATCH *match, const char *role,
                           const char *missing) {
  // Covers both no entry (-1) and an index past the gallery. The missing and role texts are
  // written unescaped, so they have to be plain text of this program.
  if (k < 0 || (size_t)k >= r->gallery.size())
    return fmt("<figure><span class=\"sig none\">%s</span><figcaption>%s</figcaption></figure>",
               missing, role);
  const EVAL_ENTRY &e = r->gallery[k];
  std::string cap = fmt("%s: subject %d", role, e.subject);
  // There may be an entry to show but no distance to it, as for a probe without a signature; the
  // caption then gives the subject alone.
  if (match) {
    cap += "<br>d = " + short_number((double)match->dist);
    if (match->mirrored) cap += " (mirrored)";
  }
  return "<figure>" + picture(e.sigpng, "gallery signature of subject " + std::to_string(e.subject),
                              "sig", "no signature") +
         "<figcaption>" + cap + "</figcaption></figure>";
}

// The cards are collected first, because the heading in front of them states their number.
std::string misses_section(const EVAL_REPORT *r) {
  const EVAL_METRICS *m = r->metrics;
  std::string cards;
  int n = 0;
  for (size_t i = 0; i < r->probes.size(); ++i) {
    const EVAL_PROBE &p = r->probes[i];
    // Strangers have no right answer to miss, so this section is about enrolled probes alone.
    if (p.stranger || named_right(p)) continue;
    ++n;
    const Outcome o = outcome(p);
    const std::string name = escape_EVAL_HTML(printable_name(p.video));
    std::string facts = fmt("subject %d", p.subject);
    if (has_answer(p)) {
      facts += fmt(" · answer %d", p.answer);
      if (rank_of(m, i) > 0) facts += fmt(" · rank %d", rank_of(m, i));
    }
    // The decision's own line is shown only for a probe turned away, where it tells the value and
    // the bound behind that.
    if (p.rejected && !p.why.empty()) facts += "<br>" + escape_EVAL_HTML(p.why);
    // The link leads to the element that overlays gives the id p and the same index i. Both loops
    // run over r->probes in order and must go on numbering alike.
    cards += fmt("<article class=\"miss\"><h3><a href=\"#p%zu\">%s</a> <span class=\"chip %s\">%s"
                 "</span></h3><p>%s</p><div class=\"trio\">",
                 i, name.c_str(), o.cls, escape_EVAL_HTML(o.text).c_str(), facts.c_str());
    cards += "<figure>" +
             picture(p.sigpng, "signature of " + printable_name(p.video), "sig",
                     p.reason.empty() ? std::string("no signature") : p.reason) +
             "<figcaption>probe</figcaption></figure>";
    // Two indices into p.matches, not into the gallery. entry_of turns them into gallery entries
    // for the pictures, while the distances are read from the matches themselves.
    const int near = nearest_of(m, i, p), own = own_match(p);
    cards += gallery_figure(r, entry_of(p, near), near >= 0 ? &p.matches[near] : nullptr, "nearest",
                            "no distances");
    // A probe that was never compared has no match of its own subject; the card then shows that
    // subject's first gallery entry, without a distance.
    cards += gallery_figure(r, own >= 0 ? entry_of(p, own) : first_own_entry(r, p),
                            own >= 0 ? &p.matches[own] : nullptr, "own", "not in the gallery");
    cards += "</div></article>\n";
  }
  std::string s = fmt("<section id=\"misses\"><h2>Not named right: wrong, turned away or without "
                      "an answer (%d)</h2>\n",
                      n);
  if (n == 0) return s + "<p class=\"note\">Every enrolled probe was named right.</p></section>\n";
  return s + "<div class=\"misses\">\n" + cards + "</div>\n</section>\n";
}

std::string gallery_section(const EVAL_REPORT *r) {
  // Without words of its own the gallery is described by its walk number. The words are text from
  // the report and are escaped.
  std::string s =
      r->gallery_words.empty()
          ? fmt("<section id=\"gallery\"><h2>Gallery (walk %d, %zu videos)</h2>\n", r->gallery_walk,
                r->gallery.size())
          : fmt("<section id=\"gallery\"><h2>Gallery (%s, %zu walks)</h2>\n",
                escape_EVAL_HTML(r->gallery_words).c_str(), r->gallery.size());
  s += "<div class=\"strip\">\n";
  /* An entry of a layout with views is one of several of its subject: its
   * name says which. */
  for (const EVAL_ENTRY &e : r->gallery)
    s += "<figure>" + picture(e.sigpng, "gallery signature of " + printable_name(e.video), "thumb", "none") +
         (e.view.empty() ? fmt("<figcaption>%d</figcaption></figure>\n", e.subject)
                         : "<figcaption>" + escape_EVAL_HTML(printable_name(e.video)) + "</figcaption></figure>\n");
  return s + "</div>\n</section>\n";
}

std::string probes_section(const EVAL_REPORT *r) {
  const EVAL_METRICS *m = r->metrics;
  std::string s = "<section id=\"probes\"><h2>Every probe</h2>\n<p class=\"note\">A name opens "
                  "the probe's signature.</p>\n<div class=\"scroll\"><table class=\"list\">\n"
                  "<thead><tr><th>video</th><th>subject</th><th>answer</th><th>rank</th>"
                  "<th>nearest distance</th><th>frames</th><th>result</th></tr></thead>\n<tbody>\n";
  // The index ties the probe to its rank and nearest match in the metrics and to its overlay, so
  // the probes must be in the order in which the metrics were made.
  for (size_t i = 0; i < r->probes.size(); ++i) {
    const EVAL_PROBE &p = r->probes[i];
    const Outcome o = outcome(p);
    const int k = nearest_of(m, i, p);
    // The strings made inside this call live until the whole statement ends, so their c_str()
    // pointers stay valid while fmt copies them. Moving one into an earlier statement would need a
    // named string to hold it.
    s += fmt("<tr><td><a href=\"#p%zu\">%s</a></td><td>%d%s</td><td>%s</td><td>%s</td><td>%s</td>"
             "<td>%ld</td><td><span class=\"chip %s\">%s</span></td></tr>\n",
             i, escape_EVAL_HTML(printable_name(p.video)).c_str(), p.subject, p.stranger ? " (not enrolled)" : "",
             has_answer(p) ? std::to_string(p.answer).c_str() : "–",
             rank_of(m, i) > 0 ? std::to_string(rank_of(m, i)).c_str() : "–",
             k >= 0 ? std::to_string(p.matches[k].dist).c_str() : "–", p.frames, o.cls,
             escape_EVAL_HTML(o.text).c_str());
  }
  return s + "</tbody>\n</table></div>\n</section>\n";
}

/* Each probe's full-size signature, shown when its anchor is the target. */
std::string overlays(const EVAL_REPORT *r) {
  const EVAL_METRICS *m = r->metrics;
  // The signatures open without a script. Each box is hidden by STYLE until the address ends in
  // its id, as after a click on a probe's name; its close link points to #probes, which ends that
  // and hides it again.
  std::string s = "<div class=\"overlays\">\n";
  for (size_t i = 0; i < r->probes.size(); ++i) {
    const EVAL_PROBE &p = r->probes[i];
    const Outcome o = outcome(p);
    std::string facts = fmt("subject %d%s", p.subject, p.stranger ? " (not enrolled)" : "");
    if (has_answer(p)) facts += fmt(" · answer %d", p.answer);
    if (rank_of(m, i) > 0) facts += fmt(" · rank %d", rank_of(m, i));
    const int k = nearest_of(m, i, p);
    if (k >= 0)
      facts += fmt(" · nearest subject %d at %ld%s", p.matches[k].subject, p.matches[k].dist,
                   p.matches[k].mirrored ? " (mirrored)" : "");
    facts += fmt(" · %ld frames in %.1f s", p.frames, p.seconds);
    // The id has to match the links written by the misses and the probes sections.
    s += fmt("<div class=\"sigview\" id=\"p%zu\"><div class=\"box\"><a class=\"close\" "
             "href=\"#probes\" title=\"close\">×</a><h3>%s <span class=\"chip %s\">%s</span></h3>",
             i, escape_EVAL_HTML(printable_name(p.video)).c_str(), o.cls, escape_EVAL_HTML(o.text).c_str());
    s += picture(p.sigpng, "signature of " + printable_name(p.video), "full",
                 p.reason.empty() ? std::string("no signature") : p.reason);
    s += "<p>" + facts + "</p></div></div>\n";
  }
  return s + "</div>\n";
}

std::string notes_section(const EVAL_REPORT *r) {
  // With nothing left out the section is dropped, heading included.
  if (r->skipped.empty() && r->unenrolled.empty() && r->not_enrolled.empty() && r->notes.empty())
    return "";
  std::string s = "<section id=\"notes\"><h2>Left out</h2>\n<ul>\n";
  for (const std::string &k : r->skipped)
    s += "<li><code>" + escape_EVAL_HTML(printable_name(k)) +
         "</code>: " + escape_EVAL_HTML(why_skipped_EVAL(k)) + "</li>\n";
  for (int subject : r->unenrolled)
    s += fmt("<li>subject %d has no gallery walk %d: its probes count as strangers</li>\n", subject,
             r->gallery_walk);
  // Each entry is a video's name and a reason joined by ": ", and it must contain that separator.
  // The first one splits it: "a.avi: no gait cycle" gives "a.avi" and "no gait cycle".
  for (const std::string &v : r->not_enrolled)
    s += "<li>gallery video <code>" + escape_EVAL_HTML(printable_name(v.substr(0, v.find(": ")))) +
         "</code> enrolled nobody: " + escape_EVAL_HTML(printable_name(v.substr(v.find(": ") + 2))) +
         "</li>\n";
  for (const std::string &n : r->notes)
    s += "<li>" + escape_EVAL_HTML(printable_name(n)) + "</li>\n";
  return s + "</ul>\n</section>\n";
}

// The whole style sheet is put into the page, so the report needs no second file. The class names
// are those the sections and charts above write into their markup; renaming one means changing
// both.
const char *STYLE = R"css(
:root{--ink:#1c2631;--muted:#5d6b79;--line:#dde3e9;--bg:#f3f5f7;--blue:#2a7ab9;--orange:#e0762b;--green:#2e9e5b;--red:#d1453b;--grey:#8a96a3}
*{box-sizing:border-box}
html{background:var(--bg)}
body{margin:0;color:var(--ink);font:14px/1.45 "DejaVu Sans",system-ui,sans-serif}
main{max-width:1240px;margin:0 auto;padding:18px 22px 36px}
header h1{font-size:21px;margin:0 0 3px;font-weight:600}
header p{margin:0;color:var(--muted)}
section{background:#fff;border:1px solid var(--line);border-radius:8px;padding:12px 16px 14px;margin-top:14px}
h2{font-size:15px;margin:0 0 10px;font-weight:600}
h3{font-size:13px;margin:0 0 4px;font-weight:600;word-break:break-all}
.grid{display:grid;grid-template-columns:repeat(auto-fit,minmax(470px,1fr));gap:14px}
figure{margin:0}
figure.chart figcaption{font-size:12px;color:var(--muted);margin-bottom:4px}
svg{display:block;max-width:100%;height:auto;font-family:inherit}
svg .grid{stroke:#e6eaee;stroke-width:1}
svg .tickline{stroke:#b8c2cc}
svg .tick{font-size:11px;fill:var(--muted)}
svg .axis{font-size:12px;fill:var(--ink)}
svg .label{font-size:12px;font-weight:600;fill:var(--ink);paint-order:stroke;stroke:#fff;stroke-width:3px}
svg .legend{font-size:11.5px;fill:var(--ink)}
svg .note{font-size:13px;fill:var(--muted);text-anchor:middle}
svg .threshold{stroke:var(--red);stroke-width:1.5;stroke-dasharray:5 3}
svg .diagonal{stroke:#b8c2cc;stroke-dasharray:3 3}
table{border-collapse:collapse}
table.summary{width:100%;table-layout:fixed}
table.summary th{font-size:11px;text-transform:uppercase;letter-spacing:.04em;color:var(--muted);font-weight:600;text-align:left;padding:0 10px 2px;vertical-align:bottom}
table.summary td{font-size:22px;font-weight:600;padding:2px 10px 0;border-left:3px solid var(--line);vertical-align:top}
table.summary td.key{border-left-color:var(--blue)}
table.summary td b{font-weight:600;white-space:nowrap}
table.summary small{display:block;font-size:11.5px;font-weight:400;color:var(--muted)}
.scroll{overflow-x:auto}
table.conf th,table.conf td{border:1px solid #edf0f3;text-align:center;font-size:12px;min-width:26px;height:24px;padding:0 3px}
table.conf thead th{color:var(--muted);font-weight:600}
table.conf th.corner{font-size:10.5px;font-weight:400;white-space:nowrap}
table.conf tbody th{color:var(--muted);font-weight:600;padding:0 6px}
table.conf td.diag{outline:1px solid rgba(46,158,91,.35)}
table.conf.compact td{min-width:12px;width:12px;height:12px;padding:0;font-size:0}
table.conf.compact th{font-size:9px;min-width:12px;height:auto;padding:1px 0;line-height:1}
table.conf.compact tbody th{padding:0 4px}
table.conf.compact thead th span{writing-mode:vertical-rl;line-height:1}
figure.wide{grid-column:1/-1}
table.facts{margin-top:8px;font-size:13px}
table.facts th{text-align:left;font-weight:400;color:var(--muted);padding:2px 16px 2px 0}
table.facts td{font-weight:600}
.note{color:var(--muted);font-size:12px;margin:6px 0 0}
.misses{display:grid;grid-template-columns:repeat(auto-fill,minmax(380px,1fr));gap:10px}
.miss{border:1px solid var(--line);border-radius:6px;padding:8px 10px}
.miss p{margin:0 0 6px;font-size:12px;color:var(--muted)}
.trio{display:flex;gap:8px}
.trio figure{text-align:center;font-size:11px;color:var(--muted);line-height:1.3}
.trio figcaption{margin-top:2px}
.sig{width:112px;height:112px;display:block;background:#000;border-radius:3px}
.none{display:flex;align-items:center;justify-content:center;text-align:center;background:#eef1f4;color:var(--muted);font-size:11px;padding:6px}
.strip{display:flex;flex-wrap:wrap;gap:6px}
.strip figure{text-align:center;font-size:11px;color:var(--muted)}
.thumb{width:64px;height:64px;display:block;background:#000;border-radius:3px}
span.thumb{width:64px;height:64px}
table.list{font-size:12.5px;width:100%}
table.list th{text-align:left;color:var(--muted);font-weight:600;border-bottom:1px solid var(--line);padding:3px 10px 3px 0}
table.list td{border-bottom:1px solid #f0f2f4;padding:2px 10px 2px 0}
a{color:var(--blue);text-decoration:none}
a:hover{text-decoration:underline}
.chip{display:inline-block;font-size:11px;font-weight:600;padding:0 7px;border-radius:9px;color:#fff;background:var(--grey);white-space:nowrap}
.chip.right{background:var(--green)}
.chip.wrong{background:var(--red)}
.chip.stranger{background:var(--orange)}
.chip.turnedaway{background:#8e5bb5}
code{font-size:12px}
.sigview{display:none}
.sigview:target{display:flex;position:fixed;inset:0;background:rgba(20,28,36,.72);align-items:center;justify-content:center;z-index:10}
.sigview .box{background:#fff;border-radius:10px;padding:14px 18px;max-width:92vw;position:relative}
.sigview .close{position:absolute;right:12px;top:6px;font-size:22px;color:var(--muted)}
.sigview .full{display:block;width:256px;height:256px;background:#000;margin:6px 0}
.sigview p{margin:0;font-size:12px;color:var(--muted);max-width:420px}
.sigview .full.none{display:flex;background:#eef1f4;font-size:13px}
)css";

/* The table by view and group, on the pages that have one. */
const char *GROUPS_STYLE = R"css(table.groups th,table.groups td{border-bottom:1px solid #edf0f3;padding:3px 12px;font-size:13px;text-align:right;white-space:nowrap}
table.groups thead th{color:var(--muted);font-weight:600}
table.groups tbody th{text-align:left;font-weight:600}
table.groups td.mean,table.groups th.mean{border-left:2px solid var(--line);font-weight:600}
table.groups td.empty{color:var(--muted)}
)css";

/* Marks the page with the number of pictures that did not load. */
const char *SCRIPT =
    "addEventListener('load',function(){var n=0,a=document.images;"
    "for(var i=0;i<a.length;i++)if(!a[i].complete||a[i].naturalWidth===0)n++;"
    "document.body.dataset.images=a.length;document.body.dataset.brokenImages=n;});";

} // namespace

std::string quote_EVAL_CSV(const std::string &field) {
  // A field without a comma, quote or line break goes out unchanged, so plain names and numbers
  // stay bare.
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string q = "\"";
  for (char c : field) {
    // A quote inside the field is doubled: the field a"b,c is written as "a""b,c".
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Makes text fit for HTML content and for quoted attributes, which is why both kinds of quote are
// replaced. The output is valid UTF-8 whatever bytes come in, as a file name need not be. Text
// must pass through it once only, or "&amp;" would become "&amp;amp;".
std::string escape_EVAL_HTML(const std::string &text) {
  // The UTF-8 bytes of U+FFFD, the replacement character.
  static const char *REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned, so that bytes from 0x80 on compare as such and do not turn negative.
  const auto *s = (const unsigned char *)text.data();
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control characters are replaced too, tab and line break among them, so the result is a
        // single line.
        if (c < 0x20 || c == 0x7f)
          out += REPLACEMENT;
        else
          out += (char)c;
      }
      ++i;
      continue;
    }
    /* A well-formed UTF-8 sequence passes whole; anything else is one
     * replacement character a byte. */
    size_t len = 0;
    unsigned cp = 0;
    // The lead byte gives the length and the first bits of the code point. Bytes outside these
    // ranges, such as a lone continuation byte, 0xC0 or 0xFF, leave len at 0 and fail below.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool ok = len > 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x02 to 0x82 and then to
      // 0x20AC, the euro sign.
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // Well-shaped sequences can still be invalid: code points written longer than needed,
    // surrogates and values above 0x10FFFF. The control characters 0x80 to 0x9F are refused like
    // those of ASCII.
    if (ok && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
               (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0x80 && cp <= 0x9F)))
      ok = false;
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      // Moves on by a single byte, so that a good character right after a broken one is not lost:
      // E2 41 gives one replacement and then "A".
      out += REPLACEMENT;
      ++i;
    }
  }
  return out;
}

std::string encode_EVAL_BASE64(const std::string &bytes) {
  static const char *A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each group of three bytes, also a begun one, becomes four characters, so this is the exact
  // final length.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto *s = (const unsigned char *)bytes.data();
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four indices of six bits. The top one needs no mask,
    // since v has nothing above bit 23. "Man" is 0x4D616E and gives 19, 22, 5 and 46, that is
    // "TWFu".
    const unsigned v = s[i] << 16 | s[i + 1] << 8 | s[i + 2];
    out += A[v >> 18];
    out += A[v >> 12 & 63];
    out += A[v >> 6 & 63];
    out += A[v & 63];
  }
  // One or two bytes left over are padded with zero bits, and "=" fills the group to four
  // characters: "M" becomes "TQ==" and "Ma" becomes "TWE=". With nothing left neither branch runs.
  if (bytes.size() - i == 1) {
    const unsigned v = s[i] << 16;
    out += A[v >> 18];
    out += A[v >> 12 & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = s[i] << 16 | s[i + 1] << 8;
    out += A[v >> 18];
    out += A[v >> 12 & 63];
    out += A[v >> 6 & 63];
    out += '=';
  }
  return out;
}

std::string format_EVAL_CSV(std::span<const EVAL_PROBE> probes, const EVAL_METRICS *m,
                            bool tags) {
  // The column names stand in the order of fields[] below; a column added to one has to be added
  // at the same place in the other.
  std::string s = "video,subject,answer,rank,distance,reason,enrolled,nearest_subject,mirrored,"
                  "frames,seconds,step_distance,verdict,judged,bound,rule";
  s += tags ? ",view,group,gallery_view\r\n" : "\r\n";
  // A value that does not exist becomes an empty cell, so that 0 or -1 cannot be taken for a
  // measurement.
  auto number = [](long v, bool present) { return present ? std::to_string(v) : std::string(); };
  for (size_t i = 0; i < probes.size(); ++i) {
    const EVAL_PROBE &p = probes[i];
    // Without metrics the ranks and the columns on the nearest match stay empty, and the rest of
    // the row is written as usual.
    const int rank = m ? rank_of(m, i) : 0;
    const int k = m ? nearest_of(m, i, p) : -1;
    // Points into the probe's own matches. NULL stands for no nearest match and also serves as the
    // present flag in the cells below.
    const EVAL_MATCH *near = k >= 0 ? &p.matches[k] : nullptr;
    const std::string fields[] = {
        quote_EVAL_CSV(printable_name(p.video)),
        std::to_string(p.subject),
        number(p.answer, has_answer(p)),
        number(rank, rank > 0),
        number(near ? near->dist : 0, near),
        quote_EVAL_CSV(p.reason),
        p.stranger ? "no" : "yes",
        number(near ? near->subject : 0, near),
        near ? (near->mirrored ? "yes" : "no") : "",
        std::to_string(p.frames),
        fmt("%.3f", p.seconds),
        number(p.step_distance, p.step_distance > 0),
        quote_EVAL_CSV(p.verdict),
        number(p.judged, !p.verdict.empty() && p.judged >= 0),
        number(p.bound, !p.verdict.empty() && p.bound >= 0),
        quote_EVAL_CSV(p.rule),
    };
    for (size_t f = 0; f < std::size(fields); ++f) {
      if (f) s += ',';
      s += fields[f];
    }
    // These columns come after the others, so the first sixteen keep their places with or without
    // them.
    if (tags) {
      s += ',';
      s += quote_EVAL_CSV(p.view);
      s += ',';
      s += quote_EVAL_CSV(p.group);
      s += ',';
      s += quote_EVAL_CSV(p.gallery_view);
    }
    s += "\r\n";
  }
  return s;
}

std::string format_EVAL_HTML(const EVAL_REPORT *r) {
  // Both are declared out here because r may be turned to local, which in turn points to computed;
  // they have to live until the page is finished.
  EVAL_METRICS computed;
  EVAL_REPORT local;
  if (!r->metrics) {
    compute_EVAL_METRICS(&computed, r->gallery, r->probes);
    // The metrics are set in a copy, so the caller's report stays as it was.
    local = *r;
    local.metrics = &computed;
    r = &local;
  }
  const EVAL_METRICS *m = r->metrics;
  /* The figures count the probes' own verdicts; the charts mark the rule's
   * bound where it has one on these distances. */
  EVAL_THRESHOLD t;
  verdicts_EVAL_THRESHOLD(&t, r->probes);
  // The rule's bound is preferred, then the equal-error threshold. That is -1 when a kind of
  // distance is missing, and the sections then take chart as none.
  const long chart = r->threshold >= 0 ? r->threshold : m->eer_threshold;

  // Escaped once here and used as it is in both the title and the heading.
  const std::string folder = escape_EVAL_HTML(r->folder);
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // The extra rules go in only when the page has the part that uses them.
  s += "<title>Gait evaluation: " + folder + "</title>\n<style>" + STYLE +
       (r->groups ? GROUPS_STYLE : "") + (r->cross_view ? CROSS_VIEW_STYLE : "") +
       "</style>\n</head>\n";
  s += "<body>\n<main>\n<header><h1>Gait recognition: evaluation of <code>" + folder +
       "</code></h1>\n";
  const std::string gallery = r->gallery_words.empty() ? fmt("walk %d", r->gallery_walk)
                                                      : escape_EVAL_HTML(r->gallery_words);
  s += fmt("<p>gallery %s · %d people · %d probes (%d enrolled, %d strangers)", gallery.c_str(),
           m->people, m->probes, m->enrolled, m->strangers);
  if (!r->strangers.empty()) s += " · strangers from <code>" + escape_EVAL_HTML(r->strangers) + "</code>";
  s += "</p></header>\n";
  s += summary_section(r, &t);
  s += groups_section(r);
  s += cross_view_section_EVAL_HTML(r->cross_view);
  s += "<section id=\"identification\"><h2>Identification</h2>\n<div class=\"grid\">\n"
       "<figure class=\"chart\"><figcaption>Cumulative match curve: enrolled probes whose own "
       "subject is among the nearest k</figcaption>\n" +
       cmc_chart(m) + "</figure>\n" + confusion_section(m) + "</div>\n</section>\n";
  s += verification_section(r, &t, chart);
  s += misses_section(r);
  s += gallery_section(r);
  s += probes_section(r);
  s += notes_section(r);
  s += "</main>\n";
  // The overlays stand outside the main column, since an open one covers the whole window.
  s += overlays(r);
  s += "<script>";
  s += SCRIPT;
  s += "</script>\n</body>\n</html>\n";
  return s;
}

/* "write_EVAL_FILE: <what> "<path>" failed: <reason>", naming the file. */
static void report_write(const char *what, const char *path, int err) {
  fprintf(stderr, "write_EVAL_FILE: %s \"%s\" failed: %s\n", what, path, strerror(err));
}

int write_EVAL_FILE(const char *path, const std::string &bytes) {
  // The path is checked here, so write_EVAL_CSV and write_EVAL_HTML can pass theirs on unchecked.
  if (!path) {
    fprintf(stderr, "write_EVAL_FILE: passed NULL path\n");
    return -1;
  }
  // Binary mode writes the bytes unchanged, so the line ends chosen for the CSV are not
  // translated.
  FILE *f = fopen(path, "wb");
  if (!f) {
    report_write("fopen", path, errno);
    return -1;
  }
  /* Only a regular file is removed after a failed write (never a device). */
  struct stat st;
  // Asked of the open file, not of the path, so the answer is about the file being written. If
  // fstat fails the file counts as not regular and is left in place.
  const bool regular = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  if (fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    // A short write may leave errno at 0, and EIO then stands in so that the message gives a
    // reason. The report comes before fclose, which could change errno.
    report_write("fwrite", path, errno ? errno : EIO);
    fclose(f);
    if (regular) remove(path);
    return -1;
  }
  // Part of the bytes may still be in the stream's buffer and are written only now, so a full disk
  // can first show here. Success is therefore returned only after the close has worked.
  if (fclose(f) != 0) {
    report_write("fclose", path, errno ? errno : EIO);
    if (regular) remove(path);
    return -1;
  }
  return 0;
}

int write_EVAL_CSV(const char *path, std::span<const EVAL_PROBE> probes, const EVAL_METRICS *m,
                   bool tags) {
  // The whole text is built before the file is opened, so an existing file is not emptied until
  // its new content is ready.
  return write_EVAL_FILE(path, format_EVAL_CSV(probes, m, tags));
}

int write_EVAL_HTML(const char *path, const EVAL_REPORT *r) {
  // Checked here because format_EVAL_HTML reads the report at once, without a test of its own.
  if (!r) {
    fprintf(stderr, "write_EVAL_HTML: passed NULL report\n");
    return -1;
  }
  return write_EVAL_FILE(path, format_EVAL_HTML(r));
}
