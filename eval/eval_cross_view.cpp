/* eval_cross_view — the cross-view protocol's matching, tables, lines and
 * heat maps (see eval_cross_view.h). */
#include "eval_cross_view.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "eval_report.h"

// Splits one enrolled gallery into a run of entries per view plus the whole, matches a probe
// against all these ranges in one call, and counts the resulting rows into tables that are printed
// as text or HTML. make_CROSS_VIEW_GALLERY must succeed before match_CROSS_VIEW_PROBE, which
// relies on there being one more range than views. compute_EVAL_CROSS_VIEW then takes the rows
// gathered from many probes, and the formatting functions only read its result. Cells lie flat by
// group, gallery view and probe view, and a mean of -1 marks that nothing was counted.
const char *const CROSS_VIEW_ALL = "all";

namespace {

// Declared apart from its body because GCC takes an attribute after the parameter list on a
// declaration but not on a definition; with it the compiler checks the arguments against the
// format.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  // vsnprintf cuts a longer result to 511 characters and still terminates it, so each call should
  // build a short piece and long text be joined with +=.
  char line[512];
  va_list ap;
  va_start(ap, f);
  vsnprintf(line, sizeof line, f, ap);
  va_end(ap);
  return line;
}

// In per cent. Callers test probes first: 0 of 0 would give NaN and spread through every mean it
// entered.
double rate(const EVAL_CELL &c) { return 100.0 * c.right / c.probes; }

/* The nearest entry of each subject among a gallery's distances (of equal
 * distances the later entry, as the metrics take the nearest), by entry. */
std::vector<EVAL_MATCH> nearest_by_subject(const int *subjects, int first, int n, const long *d,
                                           const int *mirrored) {
  // d and mirrored start at the range, subjects at the gallery, so only the latter needs first
  // added: with first = 8 and i = 2 this reads d[2] and subjects[10], and records entry 10.
  std::map<int, EVAL_MATCH> near;
  for (int i = 0; i < n; ++i) {
    // A negative value is no distance; let in, it would be below every real one and win.
    if (d[i] < 0) continue;
    const EVAL_MATCH m{subjects[first + i], d[i], mirrored[i] != 0, first + i};
    auto [it, fresh] = near.emplace(m.subject, m);
    // Equality replaces too, so distances 40, 35, 35 of one subject leave the third entry.
    if (!fresh && m.dist <= it->second.dist) it->second = m;
  }
  std::vector<EVAL_MATCH> out;
  for (const auto &[subject, m] : near) out.push_back(m);
  // The map gives subject order; callers get gallery order, which also settles ties by the later
  // entry further on. Entries are distinct, so the order is complete.
  std::sort(out.begin(), out.end(),
            [](const EVAL_MATCH &a, const EVAL_MATCH &b) { return a.entry < b.entry; });
  return out;
}

}  // namespace

// Scans the entries once per view and grows a range only while its entries are consecutive. The
// gallery is kept by pointer, so it must outlive cv. After a failure cv is partly filled and only
// its error is of use.
int make_CROSS_VIEW_GALLERY(CROSS_VIEW_GALLERY *cv, const AVDB_GALLERY *g,
                            std::span<const EVAL_ENTRY> entries,
                            std::span<const std::string> views) {
  *cv = CROSS_VIEW_GALLERY();
  cv->g = g;
  // The ranges are worked out on entries but applied to g, so both must have the same length; that
  // they are in the same order is the caller's duty and is not checked here.
  if (!g || (size_t)g->count != entries.size()) {
    cv->error = "the gallery and its entries differ";
    return -1;
  }
  for (const EVAL_ENTRY &e : entries) cv->subjects.push_back(e.subject);
  cv->views.assign(views.begin(), views.end());
  for (const std::string &v : cv->views) {
    AVDB_RANGE r{0, 0};
    for (size_t k = 0; k < entries.size(); ++k) {
      if (entries[k].view != v) continue;
      if (r.count == 0) r.first = (int)k;
      // The next entry of a run must sit right after the last: with entries 4 and 5 taken, first +
      // count is 6, so entry 6 extends the run while entry 9 fails.
      if ((int)k != r.first + r.count) {
        cv->error = "the entries of view " + v + " are not one run of the gallery";
        return -1;
      }
      r.count++;
    }
    // Pushed even when empty, as {0, 0}, so that ranges[k] stays the range of views[k].
    cv->ranges.push_back(r);
  }
  // The whole gallery comes last, at index views.size(), where the matching looks for it.
  cv->ranges.push_back(AVDB_RANGE{0, g->count});
  return 0;
}

// The rows get their gallery view and stranger flag before any matching, so a probe without a
// query still yields a full set of rows, which count as misses where its person is enrolled. If
// the matching fails, the rows are left in that same state.
int match_CROSS_VIEW_PROBE(const CROSS_VIEW_GALLERY *cv, const EVAL_PROBE &base,
                           const AVDB_QUERY *q, const AVDB_OPTIONS *opts,
                           std::vector<EVAL_PROBE> *rows, EVAL_PROBE *all) {
  const size_t views = cv->views.size();
  // Replaces whatever an earlier probe left, so the caller can reuse one vector.
  rows->assign(views, base);
  *all = base;
  for (size_t k = 0; k < views; ++k) (*rows)[k].gallery_view = cv->views[k];
  all->gallery_view = CROSS_VIEW_ALL;
  /* Who is in each gallery: a probe of someone else is a stranger there. */
  for (size_t k = 0; k <= views; ++k) {
    // The loop runs one past the views: k == views is the whole gallery, whose row is *all.
    const AVDB_RANGE &r = cv->ranges[k];
    // In an empty range begin and end coincide, so everyone is a stranger there. The flag is per
    // gallery: a person may be a stranger at one view and enrolled at another.
    const bool there = std::find(cv->subjects.begin() + r.first,
                                 cv->subjects.begin() + r.first + r.count,
                                 base.subject) != cv->subjects.begin() + r.first + r.count;
    (k < views ? (*rows)[k] : *all).stranger = !there;
  }
  if (!q) return 0; /* no signature: the reason says why */
  size_t total = 0;
  // Each range has its own slots, as distances are fused per gallery: two views of 4 entries and
  // the whole of 8 need 16, not 8.
  for (const AVDB_RANGE &r : cv->ranges) total += (size_t)r.count;
  std::vector<long> d(total);
  std::vector<int> mirrored(total);
  std::vector<AVDB_VERDICT> verdicts(cv->ranges.size());
  if (match_ranges_AVDB_GALLERY(cv->g, q, opts, cv->ranges, d.data(), mirrored.data(),
                                verdicts.data()) < 0)
    return -1;
  // Start of the current range's slots in d and mirrored; for ranges of 4, 4 and 8 it is 0, 4 and
  // 8.
  size_t at = 0;
  for (size_t k = 0; k <= views; ++k) {
    const AVDB_RANGE &r = cv->ranges[k];
    EVAL_PROBE &row = k < views ? (*rows)[k] : *all;
    std::vector<EVAL_MATCH> near =
        nearest_by_subject(cv->subjects.data(), r.first, r.count, d.data() + at, mirrored.data() + at);
    // Moved on before the loop can continue below, or a range without an answer would shift every
    // later one.
    at += (size_t)r.count;
    // Also taken when all the range's distances are negative; the row then keeps the answer and
    // matches it had from base.
    if (near.empty()) continue; /* an empty gallery: no answer */
    row.answer = verdicts[k].subject;
    row.rejected = verdicts[k].unknown != 0;
    // Only the views' rows are thinned out; the all-views row keeps everyone's nearest.
    if (k < views) {
      /* Its own person's nearest and everyone's as near or nearer; a
       * stranger's nearest alone. */
      const auto own = std::find_if(near.begin(), near.end(),
                                    [&](const EVAL_MATCH &m) { return m.subject == base.subject; });
      std::vector<EVAL_MATCH> kept;
      // Ties are kept because rank_EVAL_PROBE counts them ahead of the own person. With own at 50
      // and others at 40, 50 and 70, the 70 is dropped and the rank is still 3, as with the full
      // list.
      if (own != near.end()) {
        for (const EVAL_MATCH &m : near)
          if (m.dist <= own->dist) kept.push_back(m);
      } else {
        // near is not empty here, so best is set by the first round; of equal distances the later
        // entry wins, as in nearest_by_subject.
        const EVAL_MATCH *best = nullptr;
        for (const EVAL_MATCH &m : near)
          if (!best || m.dist <= best->dist) best = &m;
        kept.push_back(*best);
      }
      near = std::move(kept);
    }
    row.matches = std::move(near);
  }
  return 0;
}

// Means are taken over rates, not over pooled counts, so every pair of views weighs the same
// however many probes it has: cells of 1 of 2 and 9 of 10 give 70 %, not 83.3 %.
void compute_EVAL_CROSS_VIEW(EVAL_CROSS_VIEW *t, std::span<const EVAL_PROBE> rows,
                             std::span<const EVAL_PROBE> all_rows,
                             std::span<const std::string> views,
                             std::span<const std::string> groups) {
  *t = EVAL_CROSS_VIEW();
  t->views.assign(views.begin(), views.end());
  t->groups.assign(groups.begin(), groups.end());
  const size_t V = views.size(), G = groups.size();
  t->cells.resize(G * V * V);
  for (size_t r = 0; r < G; ++r)
    for (size_t g = 0; g < V; ++g)
      for (size_t p = 0; p < V; ++p) {
        // With V = 11, group 1, gallery view 2 and probe view 3 lie at (1 * 11 + 2) * 11 + 3 =
        // 146. The accessor and the loops below use the same formula and must change with it.
        EVAL_CELL &c = t->cells[(r * V + g) * V + p];
        c.view = views[p];
        c.group = groups[r];
      }
  // Gives the size of the list when x is not in it, hence the comparisons with G and V.
  auto index = [](std::span<const std::string> in, const std::string &x) {
    return (size_t)(std::find(in.begin(), in.end(), x) - in.begin());
  };
  for (const EVAL_PROBE &row : rows) {
    const size_t r = index(groups, row.group), g = index(views, row.gallery_view),
                 p = index(views, row.view);
    // Comes before the stranger test, so rows outside the table are not counted as strangers
    // either.
    if (r == G || g == V || p == V) continue;
    if (row.stranger) {
      // Counts rows, not people: each gallery view where the person is missing adds one, and so
      // does the all-views row below.
      ++t->strangers;
      continue;
    }
    EVAL_CELL &c = t->cells[(r * V + g) * V + p];
    ++c.probes;
    // A probe without a signature adds 0 here but was counted in probes, so it lowers the rate.
    c.right += nearest_walk_right_EVAL_PROBE(&row);
  }
  t->all.resize(G);
  for (size_t r = 0; r < G; ++r) {
    t->all[r].view = "all views";
    t->all[r].group = groups[r];
  }
  for (const EVAL_PROBE &row : all_rows) {
    const size_t r = index(groups, row.group);
    // The probe's view is only a filter here; all views of a group share one cell.
    if (r == G || index(views, row.view) == V) continue;
    if (row.stranger) {
      ++t->strangers;
      continue;
    }
    ++t->all[r].probes;
    t->all[r].right += nearest_walk_right_EVAL_PROBE(&row);
  }
  for (size_t r = 0; r < G; ++r) {
    double cross = 0, same = 0;
    int pairs = 0, same_views = 0;
    for (size_t p = 0; p < V; ++p) {
      double column = 0;
      int n = 0;
      for (size_t g = 0; g < V; ++g) {
        const EVAL_CELL &c = t->cells[(r * V + g) * V + p];
        // An empty cell enters neither the sum nor the count, so it does not pull a mean towards
        // 0.
        if (c.probes == 0) continue;
        if (g == p) {
          same += rate(c);
          ++same_views;
        } else {
          column += rate(c);
          ++n;
        }
      }
      // Pushed once per probe view within each group, which makes the index group * V + probe
      // view.
      t->by_probe.push_back(n ? column / n : -1);
      // Sums are carried on, not column means: columns of 80, 60 and of 40 alone give 180 / 3 =
      // 60, not the 55 that the mean of 70 and 40 would be.
      cross += column;
      pairs += n;
    }
    t->cross.push_back(pairs ? cross / pairs : -1);
    t->pairs.push_back(pairs);
    t->same.push_back(same_views ? same / same_views : -1);
    t->same_views.push_back(same_views);
  }
}

const EVAL_CELL *cell_EVAL_CROSS_VIEW(const EVAL_CROSS_VIEW *t, size_t group, size_t gallery,
                                      size_t probe) {
  const size_t V = t->views.size();
  if (group >= t->groups.size() || gallery >= V || probe >= V) return nullptr;
  return &t->cells[(group * V + gallery) * V + probe];
}

// group must be below groups.size(): it indexes the lists unchecked, and the cell pointer is used
// without a null test.
std::string format_CROSS_VIEW_TABLE(const EVAL_CROSS_VIEW *t, size_t group) {
  const size_t V = t->views.size();
  std::string s = t->groups[group] +
                  ": nearest right (%), the nearest gallery walk the probe's own person's, a row "
                  "a gallery view, a column a probe view\n";
  s += fmt("%-8s", "gallery");
  // Columns are 7 characters wide, like the figures below; a longer name is not cut but pushes the
  // rest of its line right.
  for (const std::string &v : t->views) s += fmt("%7s", v.c_str());
  s += "\n";
  for (size_t g = 0; g < V; ++g) {
    s += fmt("%-8s", t->views[g].c_str());
    for (size_t p = 0; p < V; ++p) {
      const EVAL_CELL *c = cell_EVAL_CROSS_VIEW(t, group, g, p);
      // A dash means no probes, while 0.0 means that every probe missed.
      s += c->probes ? fmt("%7.1f", rate(*c)) : fmt("%7s", "-");
    }
    s += "\n";
  }
  s += fmt("%-8s", "mean");
  for (size_t p = 0; p < V; ++p) {
    // Rates are never negative, so the sign alone tells the -1 marker from a mean of 0.
    const double m = t->by_probe[group * V + p];
    s += m >= 0 ? fmt("%7.1f", m) : fmt("%7s", "-");
  }
  return s + "   (each probe view over the other gallery views)\n";
}

std::string format_CROSS_VIEW_LINE(const EVAL_CROSS_VIEW *t, size_t group) {
  const char *g = t->groups[group].c_str();
  // Tested on the count, since cross holds -1 here and would be printed as a rate.
  if (t->pairs[group] == 0) return fmt("cross-view %s: no pairs", g);
  return fmt("cross-view %s: %.1f %% (%d pair%s)", g, t->cross[group], t->pairs[group],
             t->pairs[group] == 1 ? "" : "s");
}

std::string format_SAME_VIEW_LINE(const EVAL_CROSS_VIEW *t, size_t group) {
  const char *g = t->groups[group].c_str();
  if (t->same_views[group] == 0) return fmt("same-view %s: no views", g);
  return fmt("same-view %s: %.1f %% (%d view%s)", g, t->same[group], t->same_views[group],
             t->same_views[group] == 1 ? "" : "s");
}

std::string format_ALL_VIEWS_LINE(const EVAL_CROSS_VIEW *t, size_t group) {
  // The cell carries its own view label and group name, so the common cell format gives the whole
  // line.
  return format_EVAL_CELL(&t->all[group]);
}

namespace {

/* The figures measured on CASIA-B by this protocol (means over g != p,
 * rank-1): NM, BG, CL. */
struct Anchor {
  const char *what;
  double nm, bg, cl;
};
constexpr Anchor ANCHORS[] = {
    {"plain gait energy image, nearest neighbour (test split)", 23.4, 16.3, 6.6},
    {"one PCA + LDA over all views, cosine (test split)", 67.2, 49.7, 32.4},
    {"the best classic method: a PCA + ridge LDA for each pair of views (test split)", 75.5, 59.5,
     42.2},
    {"the same trained on 001–049, tested on 050–074 (development split)", 74.4, 63.6, 50.0},
};

/* A cell's colour: red at 0 %, yellow at 50 %, green at 100 %. */
std::string heat(double percent) {
  // Hue in degrees: 0 % gives 0, 50 % gives 60 and 100 % gives 120, so 75 % becomes 90, between
  // yellow and green.
  const double hue = 1.2 * std::clamp(percent, 0.0, 100.0);
  // The leading space lets the attribute follow "<td" directly.
  return fmt(" style=\"background:hsl(%.0f,62%%,%d%%)\"", hue, 72);
}

}  // namespace

// Uses the custom properties --muted and --line without defining them, so the page that includes
// this style has to.
const char *const CROSS_VIEW_STYLE =
    R"css(table.heat{border-collapse:collapse;font-size:11.5px}
table.heat th,table.heat td{padding:2px 5px;text-align:right;white-space:nowrap}
table.heat thead th{color:var(--muted);font-weight:600}
table.heat tbody th{text-align:left;color:var(--muted);font-weight:600}
table.heat td.empty{color:var(--muted)}
table.heat tr.mean td,table.heat tr.mean th{border-top:2px solid var(--line);font-weight:600}
.heats{display:flex;flex-wrap:wrap;gap:18px;align-items:flex-start}
.heats figure{margin:0}
table.anchors th,table.anchors td{padding:2px 10px 2px 0;text-align:right;font-size:12px}
table.anchors th:first-child,table.anchors td:first-child{text-align:left}
)css";

// Appends piece by piece in page order. View and group names pass through escape_EVAL_HTML before
// they enter the markup; numbers are formatted directly.
std::string cross_view_section_EVAL_HTML(const EVAL_CROSS_VIEW *t) {
  if (!t) return "";
  const size_t V = t->views.size();
  std::string s =
      "<section id=\"cross-view\"><h2>Across views</h2>\n"
      "<p class=\"note\">Nearest right: the nearest gallery walk is the probe's own person's, "
      "with the gallery (nm-01 to nm-04 of "
      "every person) at one view, a row, and the probes at another, a column (a closed set: "
      "nobody is turned away). Each group is summarised by the mean over the pairs of different "
      "views, as gait papers give it; the bottom row is each probe view's mean over the other "
      "gallery views.</p>\n<div class=\"heats\">\n";
  for (size_t r = 0; r < t->groups.size(); ++r) {
    const std::string group = escape_EVAL_HTML(t->groups[r]);
    s += "<figure><figcaption><b>" + group + "</b>: " +
         escape_EVAL_HTML(format_CROSS_VIEW_LINE(t, r)) + "; " +
         escape_EVAL_HTML(format_SAME_VIEW_LINE(t, r)) +
         "</figcaption>\n<table class=\"heat\">\n<thead><tr><th scope=\"col\">gallery \\ "
         "probe</th>";
    for (const std::string &v : t->views) s += "<th scope=\"col\">" + escape_EVAL_HTML(v) + "</th>";
    s += "</tr></thead>\n<tbody>\n";
    for (size_t g = 0; g < V; ++g) {
      s += "<tr><th scope=\"row\">" + escape_EVAL_HTML(t->views[g]) + "</th>";
      for (size_t p = 0; p < V; ++p) {
        // r, g and p are all within the table, so the pointer cannot be null.
        const EVAL_CELL *c = cell_EVAL_CROSS_VIEW(t, r, g, p);
        if (c->probes == 0)
          s += "<td class=\"empty\">–</td>";
        else
          s += fmt("<td%s title=\"%d of %d\">%.1f</td>", heat(rate(*c)).c_str(), c->right,
                   c->probes, rate(*c));
      }
      s += "</tr>\n";
    }
    s += "<tr class=\"mean\"><th scope=\"row\">mean</th>";
    for (size_t p = 0; p < V; ++p) {
      // The -1 marker must be caught before heat, which would clamp it to 0 and paint it red.
      const double m = t->by_probe[r * V + p];
      s += m < 0 ? std::string("<td class=\"empty\">–</td>")
                 : fmt("<td%s>%.1f</td>", heat(m).c_str(), m);
    }
    s += "</tr>\n</tbody>\n</table></figure>\n";
  }
  s += "</div>\n<h3>Beside others' figures</h3>\n<table class=\"anchors\">\n<thead><tr><th>mean "
       "over the pairs of different views</th>";
  for (const std::string &g : t->groups) s += "<th>" + escape_EVAL_HTML(g) + "</th>";
  s += "</tr></thead>\n<tbody>\n<tr><td><b>this run</b></td>";
  for (size_t r = 0; r < t->groups.size(); ++r)
    s += t->pairs[r] ? fmt("<td><b>%.1f</b></td>", t->cross[r]) : std::string("<td>–</td>");
  s += "</tr>\n";
  for (const Anchor &a : ANCHORS) {
    s += "<tr><td>" + escape_EVAL_HTML(a.what) + "</td>";
    // NM and BG are told by name and any other group takes the cl figure, so another group would
    // need a figure of its own in Anchor.
    for (const std::string &g : t->groups)
      s += fmt("<td>%.1f</td>", g == "NM" ? a.nm : g == "BG" ? a.bg : a.cl);
    s += "</tr>\n";
  }
  s += "</tbody>\n</table>\n<p class=\"note\">The test split is CASIA-B's people 075–124, the "
       "development split 001–074; the figures of others were measured by the same protocol "
       "on all eleven views.</p>\n";
  s += "<h3>The all-views gallery</h3>\n<p>Every view's gallery walks enrolled together, each "
       "probe against them all: ";
  for (size_t r = 0; r < t->groups.size(); ++r)
    s += (r ? "; " : "") + escape_EVAL_HTML(format_ALL_VIEWS_LINE(t, r));
  s += ".</p>\n";
  if (t->strangers > 0)
    s += fmt("<p class=\"note\">%d probes of people without a gallery walk at the gallery's view "
             "are left out of those pairs (the notes name them).</p>\n",
             t->strangers);
  return s + "</section>\n";
}
