/* The evaluation's files. results.csv: quoting of awkward names, read back
 * with a strict parser of its own, field by field. report.html: a small
 * checker walks every tag (nesting, void elements, attribute quoting,
 * character references, unique ids, links that land), and the page must
 * reach nothing outside itself; names from the folder are escaped wherever
 * they appear; the embedded pictures decode back to the very PNG bytes
 * given; the sections hold the right probes. A layout with views: the
 * table of rank-1 by view and group (its cells), the CSV's view and group
 * columns, gallery entries of several walks a subject, probes matched with
 * their own view's entries only, the layout's notes; and the flat layout's
 * page and CSV without any of that. Writing fails cleanly into a missing
 * folder and onto a full device. */
#include "eval_report.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gs16_png.h"
#include "testutil.h"

namespace {

/* ------------------------------------------------------------ fixtures */

std::string png_of(int w, int h, int seed) {
  // The pixels follow from the seed alone, so different seeds here give different PNG bytes: seed
  // 1 starts 97, 101, 105 and seed 2 starts 194, 199, 204. The picture tests depend on this,
  // because they tell whose signature is shown by comparing bytes.
  Gs img = gs_image(w, h);
  for (int i = 0; i < w * h; ++i) img->gs[i] = (int16_t)((i * (seed + 3) + seed * 97) % 4000);
  std::string png;
  EXPECT_EQ(GS16IMAGE_to_png(&png, img.get()), 0);
  return png;
}

// Builds a probe that got as far as an answer. The answer is stated separately from the distances,
// so a test can give one that is not the nearest subject. The reason stays empty, which is what
// Study looks at when it hands out pictures.
EVAL_PROBE probe(const std::string &video, int subject, int answer,
                 std::initializer_list<std::pair<int, long>> m, bool stranger = false) {
  EVAL_PROBE p;
  p.video = video;
  p.subject = subject;
  p.answer = answer;
  // The third member is the mirrored flag; it starts out false and Study switches it on for the
  // one match that needs it.
  for (auto [s, d] : m) p.matches.push_back({s, d, false});
  p.stranger = stranger;
  p.frames = 120;
  p.seconds = 1.25;
  return p;
}

// Builds a probe that came to nothing: it has a reason but no matches, no picture and no answer
// set. Frames and seconds also stay at their defaults, which the CSV test expects to read as 0 and
// 0.000.
EVAL_PROBE missing(const std::string &video, int subject, const std::string &reason,
                   bool stranger = false) {
  EVAL_PROBE p;
  p.video = video;
  p.subject = subject;
  p.reason = reason;
  p.stranger = stranger;
  return p;
}

// One name carries the comma and double quotes that CSV must quote, and the angle brackets,
// ampersand and both kinds of quote that HTML must escape, so the same probe serves both formats.
const char *EVIL = "s2_w2 <img src=x onerror=alert(1)>, \"quoted\" & 'single'.mp4";

/* Three people; probes right, wrong, missing and strangers, some with names
 * that need quoting or escaping. */
struct Study {
  std::vector<EVAL_ENTRY> gallery;
  std::vector<EVAL_PROBE> probes;
  EVAL_METRICS m;
  EVAL_REPORT r;
  Study() {
    for (int s = 1; s <= 3; ++s) gallery.push_back({"s" + std::to_string(s) + "_w1.mp4", s, png_of(16, 12, s)});
    probes = {
        probe("s1_w2.mp4", 1, 1, {{1, 10}, {2, 50}, {3, 60}}),
        probe(EVIL, 2, 3, {{1, 40}, {2, 30}, {3, 20}}),
        missing("s3_w2,comma.mp4", 3, "no gait cycle"),
        missing("s1_w3\nnewline.mp4", 1, "could not open"),
        probe("s2_w3.mp4", 2, 2, {{1, 70}, {2, 70}, {3, 5}}),
        probe("s9_w1.mp4", 9, 1, {{1, 25}, {2, 80}, {3, 90}}, true),
        missing("s2_w9.mp4", 2, "no gait cycle", true),
    };
    probes[1].matches[2].mirrored = true;
    /* Judged by a rule of distance 30: s2_w3's answer at 70 is turned away,
     * the stranger at 25 let in. */
    for (EVAL_PROBE &p : probes) {
      if (!p.reason.empty()) continue;
      p.judged = distance_EVAL_PROBE(&p, p.answer);
      p.bound = 30;
      p.rule = "reject";
      p.rejected = p.judged > 30;
      p.verdict = p.rejected ? "unknown" : "named";
    }
    probes[4].why = "unknown: nearest subject 2 at 70, accepted up to 30 (\"reject\")";
    int seed = 10;
    for (EVAL_PROBE &p : probes)
      if (p.reason.empty()) p.sigpng = png_of(16, 12, seed++);
    compute_EVAL_METRICS(&m, gallery, probes);
    r.folder = "data/<set> & co";
    r.gallery_walk = 1;
    r.skipped = {"data/notes.txt", "data/<b>bold</b>.mp4"};
    r.unenrolled = {7};
    r.seconds = 83.5;
    r.jobs = 2;
    r.threshold = 30;
    r.rule = "distance <= 30 (\"reject\")";
    r.gallery = gallery;
    r.probes = probes;
    r.metrics = &m;
  }
};

/* ------------------------------------------------------------- CSV */

/* RFC 4180 reader: rows end with CR LF; a quoted field may hold anything,
 * quotes doubled. Fails the test on anything else. */
std::vector<std::vector<std::string>> parse_csv(const std::string &s) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  size_t i = 0;
  // Each turn reads one field. A comma leads to the next field of the same row; CR LF closes the
  // row. An empty field is still pushed, so columns keep their positions.
  while (i < s.size()) {
    field.clear();
    if (s[i] == '"') {
      ++i;
      for (;;) {
        if (i >= s.size()) {
          ADD_FAILURE() << "unterminated quoted field";
          return rows;
        }
        // Inside quotes, two quotes stand for one and a single quote ends the field. The pair has
        // to be tested first: in \"a\"\"b\" the second quote would otherwise end the field after
        // a.
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += s[i++];
      }
    } else {
      // Stopping at a lone CR or LF as well as at a comma leaves it for the row-end check below,
      // which then reports it instead of letting it slip into the field.
      while (i < s.size() && s[i] != ',' && s[i] != '\r' && s[i] != '\n') {
        if (s[i] == '"') ADD_FAILURE() << "a quote inside an unquoted field at " << i;
        field += s[i++];
      }
    }
    row.push_back(field);
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    // After a field, anything but a comma must be exactly CR LF. At the end of the text the
    // comparison sees an empty string and fails, so a last row without its line end is reported
    // too.
    if (s.compare(i, 2, "\r\n") != 0) {
      ADD_FAILURE() << "a row does not end with CR LF at " << i;
      return rows;
    }
    i += 2;
    rows.push_back(row);
    row.clear();
  }
  return rows;
}

// A field is wrapped only when it holds a comma, a double quote, CR or LF; spaces, single quotes
// and UTF-8 bytes leave it bare. A lone double quote becomes four: the opening one, the doubled
// pair and the closing one.
TEST(EvalReport, CsvQuoting) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.mp4", "plain.mp4"},
      {"", ""},
      {"a,b.mp4", "\"a,b.mp4\""},
      {"say \"hi\".mp4", "\"say \"\"hi\"\".mp4\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {"'single' and spaces", "'single' and spaces"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(quote_EVAL_CSV(in), out) << in;
}

TEST(EvalReport, CsvRowsReadBack) {
  Study st;
  st.probes[1].step_distance = 4321;
  const std::string csv = format_EVAL_CSV(st.probes, &st.m);
  const auto rows = parse_csv(csv);
  ASSERT_EQ(rows.size(), st.probes.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"video", "subject", "answer", "rank", "distance", "reason",
                                               "enrolled", "nearest_subject", "mirrored", "frames",
                                               "seconds", "step_distance", "verdict", "judged",
                                               "bound", "rule"}));
  const std::vector<std::vector<std::string>> want = {
      {"s1_w2.mp4", "1", "1", "1", "10", "", "yes", "1", "no", "120", "1.250", "", "named", "10",
       "30", "reject"},
      {EVIL, "2", "3", "2", "20", "", "yes", "3", "yes", "120", "1.250", "4321", "named", "20",
       "30", "reject"},
      {"s3_w2,comma.mp4", "3", "", "", "", "no gait cycle", "yes", "", "", "0", "0.000", "", "", "",
       "", ""},
      /* a name's control characters escaped, as every printer shows them */
      {"s1_w3\\nnewline.mp4", "1", "", "", "", "could not open", "yes", "", "", "0", "0.000", "",
       "", "", "", ""},
      {"s2_w3.mp4", "2", "2", "3", "5", "", "yes", "3", "no", "120", "1.250", "", "unknown", "70",
       "30", "reject"},
      {"s9_w1.mp4", "9", "1", "", "25", "", "no", "1", "no", "120", "1.250", "", "named", "25", "30",
       "reject"},
      {"s2_w9.mp4", "2", "", "", "", "no gait cycle", "no", "", "", "0", "0.000", "", "", "", "",
       ""},
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows[i + 1], want[i]) << "row " << i + 1;
}

TEST(EvalReport, CsvOfNoProbesIsTheHeader) {
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, std::vector<EVAL_ENTRY>{}, std::vector<EVAL_PROBE>{});
  EXPECT_EQ(format_EVAL_CSV(std::vector<EVAL_PROBE>{}, &m),
            "video,subject,answer,rank,distance,reason,enrolled,nearest_subject,mirrored,frames,seconds,"
            "step_distance,verdict,judged,bound,rule\r\n");
}

/* ------------------------------------------------------- text pieces */

TEST(EvalReport, HtmlEscaping) {
  const std::string R = "\xEF\xBF\xBD"; /* U+FFFD */
  // Bytes that are refused are replaced one for one, so the number of R shows how many were given
  // up: the three bytes of a surrogate give three. In the last case only the stray lead byte is
  // replaced and the bracket after it survives, so a broken sequence cannot swallow a character
  // that follows it.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"<script>", "&lt;script&gt;"},
      {"a&b", "a&amp;b"},
      {"&amp;", "&amp;amp;"},
      {"\"double\" 'single'", "&quot;double&quot; &#39;single&#39;"},
      {"tab\there", "tab" + R + "here"},
      {"bell\x07", "bell" + R},
      {"del\x7f", "del" + R},
      {"caf\xC3\xA9", "caf\xC3\xA9"},                       /* two-byte UTF-8 kept */
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                     /* euro sign */
      {"\xF0\x9F\x9A\xB6", "\xF0\x9F\x9A\xB6"},             /* four bytes */
      {"\xFF", R},                                           /* never UTF-8 */
      {"\xC3", R},                                           /* cut short */
      {"\xE2\x82", R + R},
      {"\xC0\xAF", R + R},                                   /* overlong */
      {"\xED\xA0\x80", R + R + R},                           /* a surrogate */
      {"\xF4\x90\x80\x80", R + R + R + R},                   /* above U+10FFFF */
      {"\xC2\x85", R + R},                                   /* a C1 control */
      {"a\xC3(b", "a" + R + "(b"},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(escape_EVAL_HTML(in), out) << in;
}

TEST(EvalReport, Base64) {
  // The foobar series covers all three remainders and their padding. The string starting with a
  // NUL needs its explicit length 4, or it would be built empty. The bytes fb ff split into 62, 63
  // and 60, which brings out both + and / of the alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe\x80", 4), "AP/+gA=="},
      {"\xfb\xff", "+/8="},
  };
  for (const auto &[in, out] : cases) EXPECT_EQ(encode_EVAL_BASE64(in), out) << in;
}

// Collects six bits per character and gives out a byte once eight are waiting. For Zg== the values
// 25 and 32 make 1632 in 12 bits; shifted right by 4 that is 102, the letter f, and the 4 bits
// left over are dropped at the padding.
std::string decode_base64(const std::string &s) {
  static const std::string A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : s) {
    if (c == '=') break;
    const size_t k = A.find(c);
    if (k == std::string::npos) {
      ADD_FAILURE() << "not base64: " << (int)(unsigned char)c;
      return out;
    }
    // Bits already given out are never cleared from v. They drift off the top, which is well
    // defined for unsigned, and the mask below keeps them out of the next byte.
    v = v << 6 | (unsigned)k;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += (char)(v >> bits & 0xff);
    }
  }
  return out;
}

/* ------------------------------------------------------ HTML checker */

struct Tag {
  std::string name;
  // Values are kept as written, with character references undecoded. An attribute without a value
  // is stored with an empty string.
  std::map<std::string, std::string> attrs;
  size_t at;
};

/* Walks the page: every element closed in order (void elements and
 * self-closed SVG elements excepted), attributes quoted, every & a
 * reference, script and style bodies skipped whole. Returns the tags. */
std::vector<Tag> check_html(const std::string &html) {
  static const std::set<std::string> VOID = {"area", "base", "br",   "col",   "embed",  "hr",  "img",
                                             "input", "link", "meta", "source", "track", "wbr"};
  std::vector<Tag> tags;
  // The elements still open, innermost last. A closing tag must name the last one.
  std::vector<std::string> open;
  const std::string doctype = "<!DOCTYPE html>";
  EXPECT_EQ(html.compare(0, doctype.size(), doctype), 0) << "no doctype first";
  // The walk begins behind the doctype, so tests that check a fragment put a doctype in front of
  // it first.
  size_t i = html.find('>') + 1;
  // Accepts named references and numeric ones such as &#39; with at least one letter or digit
  // before the semicolon. The semicolon must lie before `to`, so a reference cut off by the end of
  // a text run or attribute value is not completed by what follows it.
  auto check_text = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      if (html[k] != '&') continue;
      size_t e = k + 1;
      if (e < to && html[e] == '#') ++e;
      const size_t start = e;
      while (e < to && isalnum((unsigned char)html[e])) ++e;
      EXPECT_TRUE(e > start && e < to && html[e] == ';') << "a bare & at " << k << ": "
                                                         << html.substr(k, 20);
    }
  };
  while (i < html.size()) {
    const size_t lt = html.find('<', i);
    check_text(i, lt == std::string::npos ? html.size() : lt);
    if (lt == std::string::npos) break;
    if (html[lt + 1] == '/') {
      const size_t gt = html.find('>', lt);
      const std::string name = html.substr(lt + 2, gt - lt - 2);
      // The walk stops at the first mismatch, since every later closing tag would be compared with
      // a stack that is already wrong. The caller then gets the tags found so far.
      if (open.empty() || open.back() != name) {
        ADD_FAILURE() << "</" << name << "> at " << lt << " closes "
                      << (open.empty() ? std::string("nothing") : "<" + open.back() + ">");
        return tags;
      }
      open.pop_back();
      i = gt + 1;
      continue;
    }
    Tag t;
    t.at = lt;
    size_t k = lt + 1;
    while (k < html.size() && (isalnum((unsigned char)html[k]))) t.name += html[k++];
    if (t.name.empty()) {
      ADD_FAILURE() << "a stray < at " << lt << ": " << html.substr(lt, 30);
      return tags;
    }
    bool self_closed = false;
    // Reads one attribute per turn until > or />. Each turn either moves forward or returns, so a
    // malformed tag ends in a failure and not in an endless loop.
    for (;;) {
      while (k < html.size() && isspace((unsigned char)html[k])) ++k;
      if (k >= html.size()) {
        ADD_FAILURE() << "unterminated <" << t.name << ">";
        return tags;
      }
      if (html[k] == '>') {
        ++k;
        break;
      }
      if (html.compare(k, 2, "/>") == 0) {
        self_closed = true;
        k += 2;
        break;
      }
      std::string an;
      while (k < html.size() && (isalnum((unsigned char)html[k]) || html[k] == '-' || html[k] == ':'))
        an += html[k++];
      if (an.empty()) {
        ADD_FAILURE() << "bad attribute in <" << t.name << "> at " << k << ": " << html.substr(k, 20);
        return tags;
      }
      std::string av;
      // A bare attribute is allowed, but a value must stand in double quotes; single quotes are
      // refused too. This keeps the search for the closing quote simple and matches the search for
      // data: values in check_self_contained.
      if (html[k] == '=') {
        if (html[k + 1] != '"') {
          ADD_FAILURE() << "unquoted attribute " << an << " in <" << t.name << ">";
          return tags;
        }
        const size_t end = html.find('"', k + 2);
        av = html.substr(k + 2, end - k - 2);
        check_text(k + 2, end);
        k = end + 1;
      }
      // The map holds one value per name, so a repeated attribute has to be caught before the
      // assignment below overwrites the first.
      EXPECT_FALSE(t.attrs.count(an)) << "attribute " << an << " twice in <" << t.name << ">";
      t.attrs[an] = av;
    }
    tags.push_back(t);
    i = k;
    // Script and style bodies may hold < and & that are not markup, so the walk jumps past the
    // closing tag. The 3 is for the characters </ and >; with style that makes 8, the length of
    // its closing tag. As the closing tag is consumed here, the element must not go on the stack.
    if (t.name == "script" || t.name == "style") {
      const size_t end = html.find("</" + t.name + ">", i);
      if (end == std::string::npos) {
        ADD_FAILURE() << "unterminated " << t.name;
        return tags;
      }
      i = end + t.name.size() + 3;
      continue;
    }
    // Void elements have no closing tag; pushing one would make the next closing tag look wrong.
    if (!self_closed && !VOID.count(t.name)) open.push_back(t.name);
  }
  EXPECT_TRUE(open.empty()) << "left open: <" << (open.empty() ? "" : open.back()) << ">";
  return tags;
}

/* Nothing outside the page: pictures are data: URIs, links are anchors on
 * the page, no fetches of any kind. */
void check_self_contained(const std::string &html, const std::vector<Tag> &tags) {
  // The ids are gathered in a pass of their own because a link may point to an element further
  // down the page.
  std::set<std::string> ids;
  for (const Tag &t : tags) {
    if (t.attrs.count("id")) {
      EXPECT_TRUE(ids.insert(t.attrs.at("id")).second) << "id twice: " << t.attrs.at("id");
    }
  }
  for (const Tag &t : tags) {
    EXPECT_FALSE(t.name == "link" || t.name == "iframe" || t.name == "object" || t.name == "embed" ||
                 t.name == "base" || t.name == "video" || t.name == "audio" || t.name == "source")
        << "<" << t.name << "> at " << t.at;
    if (t.name == "script") {
      EXPECT_FALSE(t.attrs.count("src")) << "a script from elsewhere";
    }
    for (const auto &[a, v] : t.attrs) {
      if (a == "src") {
        EXPECT_EQ(v.rfind("data:image/png;base64,", 0), 0u) << v.substr(0, 40);
      }
      if (a == "href") {
        // A link of just # is allowed. Anything longer must name an id found in the first pass.
        ASSERT_EQ(v.rfind('#', 0), 0u) << "a link away from the page: " << v;
        EXPECT_TRUE(v.size() == 1 || ids.count(v.substr(1))) << "a link to nowhere: " << v;
      }
      EXPECT_EQ(a.rfind("on", 0), std::string::npos) << "an event attribute " << a;
      EXPECT_EQ(v.find("url("), std::string::npos) << a << "=" << v;
    }
  }
  // A second net under the attribute checks: it searches the raw text, script and style bodies
  // included. Even an SVG namespace address or a // comment in the script would fail here.
  for (const char *bad : {"http:", "https:", "ftp:", "file:", "//", "@import", "url("}) {
    /* "//" may only appear inside data: URIs, which are base64 */
    size_t at = 0;
    while ((at = html.find(bad, at)) != std::string::npos) {
      // The hit is excused when the nearest quote before it opens a value beginning with data: and
      // the closing quote comes after the hit.
      const size_t q = html.rfind('"', at);
      const bool in_data = q != std::string::npos && html.compare(q + 1, 5, "data:") == 0 &&
                           html.find('"', q + 1) > at;
      EXPECT_TRUE(in_data) << "\"" << bad << "\" at " << at << ": " << html.substr(at > 30 ? at - 30 : 0, 80);
      ++at;
    }
  }
}

std::vector<std::string> images_of(const std::vector<Tag> &tags) {
  // The 22 cut off below is the length of data:image/png;base64, which check_self_contained
  // demands of each src. An img without a src makes at() throw and so fails the test.
  std::vector<std::string> v;
  for (const Tag &t : tags)
    if (t.name == "img") v.push_back(decode_base64(t.attrs.at("src").substr(22)));
  return v;
}

// Goes on one character after each hit, so overlapping matches count: aa is found twice in aaa.
size_t count(const std::string &hay, const std::string &needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

/* The text between the element starting at `open` and the next `close`. */
std::string between(const std::string &html, const std::string &open, const std::string &close) {
  // The result starts with `open` itself and stops short of `close`. A missing `open` gives an
  // empty string, a missing `close` the rest of the page. Callers that check the piece as HTML
  // have to put the closing tags back.
  const size_t a = html.find(open);
  if (a == std::string::npos) return "";
  const size_t b = html.find(close, a);
  return html.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

/* ----------------------------------------------------------- the page */

TEST(EvalReport, PageIsWellFormedAndSelfContained) {
  Study st;
  const std::string html = format_EVAL_HTML(&st.r);
  const auto tags = check_html(html);
  ASSERT_FALSE(tags.empty());
  check_self_contained(html, tags);
  EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_EQ(count(html, "<svg"), 3u) << "the CMC, the histograms, the DET";
  EXPECT_EQ(count(html, "<script>"), 1u);
  EXPECT_NE(html.find("document.body.dataset.brokenImages"), std::string::npos);
}

// Looks both ways: the raw forms must be absent from the whole page, and the escaped forms must be
// present, so a page that simply dropped the names would not pass.
TEST(EvalReport, NamesAreEscapedEverywhere) {
  Study st;
  const std::string html = format_EVAL_HTML(&st.r);
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  EXPECT_EQ(html.find("<set>"), std::string::npos);
  EXPECT_EQ(html.find("<b>bold"), std::string::npos);
  EXPECT_EQ(html.find(EVIL), std::string::npos);
  const std::string escaped = escape_EVAL_HTML(EVIL);
  /* In the misses, the list of probes and its full-size view (text, alt). */
  EXPECT_GE(count(html, escaped), 4u);
  EXPECT_NE(html.find("data/&lt;set&gt; &amp; co"), std::string::npos);
  EXPECT_NE(html.find("data/&lt;b&gt;bold&lt;/b&gt;.mp4"), std::string::npos);
  /* The newline in a name is not left raw inside the page's text. */
  EXPECT_EQ(html.find("s1_w3\nnewline"), std::string::npos);
}

TEST(EvalReport, PicturesAreTheGivenPngs) {
  Study st;
  const std::string html = format_EVAL_HTML(&st.r);
  const auto tags = check_html(html);
  const auto imgs = images_of(tags);
  // Holds the bytes of all the pictures handed in, so each image on the page can be checked
  // against them after decoding.
  std::set<std::string> given;
  for (const EVAL_ENTRY &e : st.gallery) given.insert(e.sigpng);
  for (const EVAL_PROBE &p : st.probes)
    if (!p.sigpng.empty()) given.insert(p.sigpng);
  for (const std::string &img : imgs) EXPECT_TRUE(given.count(img)) << "a picture nobody gave";
  /* Every probe's own picture can be opened: an anchor element holding it. */
  for (size_t i = 0; i < st.probes.size(); ++i) {
    SCOPED_TRACE(st.probes[i].video);
    // The quote after the number keeps p1 from matching p10. The piece ends before the two closing
    // div tags, which are added again before it goes through check_html.
    const std::string view = between(html, "<div class=\"sigview\" id=\"p" + std::to_string(i) + "\"",
                                     "</div></div>");
    ASSERT_FALSE(view.empty());
    EXPECT_NE(html.find("href=\"#p" + std::to_string(i) + "\""), std::string::npos);
    if (st.probes[i].sigpng.empty()) {
      EXPECT_EQ(view.find("<img"), std::string::npos);
      EXPECT_NE(view.find(escape_EVAL_HTML(st.probes[i].reason)), std::string::npos);
    } else {
      const auto inner = images_of(check_html("<!DOCTYPE html>" + view + "</div></div>"));
      ASSERT_EQ(inner.size(), 1u);
      EXPECT_EQ(inner[0], st.probes[i].sigpng);
    }
  }
  /* Width and height come from the PNG header. */
  for (const Tag &t : tags) {
    if (t.name != "img") continue;
    // All fixture pictures of Study are 16 by 12, so any other size, or a missing attribute,
    // fails.
    EXPECT_EQ(t.attrs.count("width") ? t.attrs.at("width") : "", "16");
    EXPECT_EQ(t.attrs.count("height") ? t.attrs.at("height") : "", "12");
  }
}

TEST(EvalReport, MissesShowTheProbeItsNearestAndItsOwn) {
  Study st;
  const std::string html = format_EVAL_HTML(&st.r);
  const std::string misses = between(html, "<section id=\"misses\">", "</section>");
  /* The wrong one, the two without an answer and the right one turned
   * away, with why; neither the one named right nor the strangers. */
  EXPECT_NE(misses.find("Not named right: wrong, turned away or without an answer (4)"),
            std::string::npos);
  EXPECT_EQ(count(misses, "<article"), 4u);
  EXPECT_EQ(misses.find("s1_w2.mp4"), std::string::npos);
  EXPECT_EQ(misses.find("s9_w1.mp4"), std::string::npos);
  const std::string away = between(misses, "s2_w3.mp4", "</article>");
  EXPECT_NE(away.find("right, turned away"), std::string::npos) << away;
  EXPECT_NE(away.find(escape_EVAL_HTML(st.probes[4].why)), std::string::npos) << away;
  /* The wrong probe: its signature, gallery 3 (nearest, mirrored), gallery 2 (own). */
  const std::string wrong = between(misses, escape_EVAL_HTML(EVIL), "</article>");
  const auto imgs = images_of(check_html("<!DOCTYPE html><div>" + wrong.substr(wrong.find("<p>")) + "</div>"));
  ASSERT_EQ(imgs.size(), 3u);
  EXPECT_EQ(imgs[0], st.probes[1].sigpng);
  EXPECT_EQ(imgs[1], st.gallery[2].sigpng);
  EXPECT_EQ(imgs[2], st.gallery[1].sigpng);
  EXPECT_NE(wrong.find("nearest: subject 3<br>d = 20 (mirrored)"), std::string::npos);
  EXPECT_NE(wrong.find("own: subject 2<br>d = 30"), std::string::npos);
  /* The probe without a cycle: no signature of its own, but its subject's. */
  const std::string lost = between(misses, "s3_w2,comma.mp4", "</article>");
  const auto lost_imgs = images_of(check_html("<!DOCTYPE html><div>" + lost.substr(lost.find("<p>")) + "</div>"));
  ASSERT_EQ(lost_imgs.size(), 1u);
  EXPECT_EQ(lost_imgs[0], st.gallery[2].sigpng);
  EXPECT_NE(lost.find("no gait cycle"), std::string::npos);
}

/* The card and the facts count the probes' own verdicts; the figures are
 * named once: named right (answer right and not turned away) and nearest
 * right (the nearest gallery walk is their own). */
TEST(EvalReport, SummaryAndVerificationFigures) {
  Study st;
  const std::string html = format_EVAL_HTML(&st.r);
  const std::string summary = between(html, "<section id=\"summary\">", "</section>");
  for (const char *want : {"<b>3</b><small>in the gallery", "<b>7</b><small>5 enrolled, 2 strangers",
                           "<th>Named right</th><th>Nearest right</th>",
                           "<b>20.0 %</b><small>1 of 5, answer right and not turned away",
                           "<b>20.0 %</b><small>1 of 5, the nearest is their own",
                           "<b>60.0 %</b><small>3 of 5", "<b>1</b><small>of 5 enrolled",
                           "<b>100 %</b><small>1 of 1</small>", "<b>1:24</b><small>", "2 at once"})
    EXPECT_NE(summary.find(want), std::string::npos) << want;
  EXPECT_EQ(summary.find("Rank-1"), std::string::npos) << "one name a figure";
  const std::string verification = between(html, "<section id=\"verification\">", "</section>");
  for (const char *want : {"<td>distance &lt;= 30 (&quot;reject&quot;)</td>", "<td>30 (the rule's bound)</td>",
                           "33.3 % at threshold 30", "1 of 1 (100 %); 1 more without a cycle",
                           "1 of 3 with an answer (33.3 %)",
                           "1 of 5 (20.0 %); 1 more had the right answer but were turned away",
                           "same person (3)", "different people (9)"})
    EXPECT_NE(verification.find(want), std::string::npos) << want;
  /* The curve names its first point as the card does. */
  const std::string curve = between(html, "<section id=\"identification\">", "</section>");
  EXPECT_NE(curve.find("nearest right: 20.0 %"), std::string::npos);
  EXPECT_EQ(curve.find("rank-1"), std::string::npos);
  /* Without a bound of the rule's on these distances the charts take the
   * equal-error threshold, and say so. */
  st.r.threshold = -1;
  const std::string eer = format_EVAL_HTML(&st.r);
  EXPECT_NE(eer.find("<td>30 (the equal-error threshold; the rule has no one bound on these "
                     "distances)</td>"),
            std::string::npos);
  /* The verdicts decide the figures, not the charts' threshold. */
  st.r.threshold = 24;
  const std::string at24 = format_EVAL_HTML(&st.r);
  EXPECT_NE(at24.find("<td>1 of 1 (100 %); 1 more without a cycle"), std::string::npos);
  st.probes[5].rejected = true;
  const std::string refused = format_EVAL_HTML(&st.r);
  EXPECT_NE(refused.find("<td>0 of 1 (0.0 %); 1 more without a cycle"), std::string::npos);
}

/* The error trade-off chart's threshold label stays inside the figure: at
 * the left edge (a threshold that lets no stranger in) it goes to the
 * right of its point, elsewhere to the left. */
TEST(EvalReport, TheTradeOffChartsThresholdLabelFits) {
  Study st;
  auto label_of = [&](long threshold) {
    st.r.threshold = threshold;
    const std::string html = format_EVAL_HTML(&st.r);
    const std::string det = between(html, "Error trade-off over all thresholds", "</svg>");
    const std::string text = "threshold " + std::to_string(threshold) + "</text>";
    const size_t at = det.find(text);
    EXPECT_NE(at, std::string::npos) << det;
    const size_t open = det.rfind("<text ", at);
    return det.substr(open, at - open);
  };
  const std::string edge = label_of(0), inside = label_of(60);
  EXPECT_NE(edge.find("text-anchor=\"start\""), std::string::npos) << edge;
  EXPECT_NE(inside.find("text-anchor=\"end\""), std::string::npos) << inside;
  /* Where it starts, right of the plot's left edge. */
  const double x = std::stod(edge.substr(edge.find("x=\"") + 3));
  EXPECT_GT(x, 58);
}

TEST(EvalReport, ConfusionTableCells) {
  Study st;
  const std::string html = format_EVAL_HTML(&st.r);
  const std::string conf = between(html, "<table class=\"conf", "</table>");
  ASSERT_FALSE(conf.empty());
  EXPECT_EQ(conf.find("compact"), std::string::npos);
  /* Row 2: e answered 2 (diagonal), b answered 3. */
  EXPECT_NE(conf.find("title=\"2, answer 2: 1\" class=\"diag\">1</td>"), std::string::npos);
  EXPECT_NE(conf.find("title=\"2, answer 3: 1\">1</td>"), std::string::npos);
  EXPECT_NE(conf.find("title=\"3, answer none: 1\">1</td>"), std::string::npos);
  EXPECT_NE(conf.find("title=\"strangers, answer 1: 1\">1</td>"), std::string::npos);
  EXPECT_EQ(count(conf, "<tr>"), 1u + 3u + 1u) << "header, three subjects, strangers";

  /* Thirty-five people: coloured cells without numbers. */
  std::vector<EVAL_ENTRY> g;
  std::vector<EVAL_PROBE> p;
  // Multiples of 7 answer the person before them, so subject 7 answers 6 and the table has five
  // cells off its diagonal.
  for (int s = 1; s <= 35; ++s) {
    g.push_back({"g", s, ""});
    p.push_back(probe("p", s, s % 7 ? s : s - 1, {{s, 1}}));
  }
  EVAL_METRICS m;
  compute_EVAL_METRICS(&m, g, p);
  EVAL_REPORT r;
  r.gallery = g;
  r.probes = p;
  r.metrics = &m;
  const std::string big = format_EVAL_HTML(&r);
  check_self_contained(big, check_html(big));
  const std::string bconf = between(big, "<table class=\"conf", "</table>");
  EXPECT_EQ(bconf.rfind("<table class=\"conf compact\">", 0), 0u);
  // One row per subject, and one column per subject plus one for no answer: 35 times 36 is 1260
  // cells. There are no strangers here, so no row is added for them.
  EXPECT_EQ(count(bconf, "<td"), 35u * 36u);
  EXPECT_EQ(count(bconf, ">1</td>"), 0u) << "no numbers in the compact table";
  EXPECT_NE(bconf.find("title=\"7, answer 6: 1\""), std::string::npos);
}

// Sets in which rates would divide by zero or a threshold cannot be found. The page must still be
// well formed and show neither nan, inf nor a bare -1 in a cell.
TEST(EvalReport, DegenerateSetsStillMakeAPage) {
  struct Case {
    const char *what;
    std::vector<EVAL_ENTRY> g;
    std::vector<EVAL_PROBE> p;
  };
  const Case cases[] = {
      {"nothing at all", {}, {}},
      {"empty gallery", {}, {missing("a.mp4", 1, "no gait cycle"), probe("b.mp4", 2, EVAL_NO_ANSWER, {})}},
      {"every probe missing", {{"g.mp4", 1, png_of(4, 4, 1)}}, {missing("a.mp4", 1, "could not open")}},
      {"one subject", {{"g.mp4", 1, png_of(4, 4, 1)}}, {probe("a.mp4", 1, 1, {{1, 5}})}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EVAL_REPORT r;
    // The folder name is printed on the page and the searches below cover the whole text, so a
    // case title must not itself contain nan or inf.
    r.folder = c.what;
    r.gallery = c.g;
    r.probes = c.p;
    /* No metrics given: the page computes its own. */
    const std::string html = format_EVAL_HTML(&r);
    check_self_contained(html, check_html(html));
    EXPECT_NE(html.find("</html>"), std::string::npos);
    EXPECT_EQ(html.find("nan"), std::string::npos);
    EXPECT_EQ(html.find("<td>-1"), std::string::npos);
    /* None of them has both kinds of distance. */
    EXPECT_NE(html.find("<td>– (none given, and no equal-error threshold)</td>"), std::string::npos);
    EXPECT_EQ(html.find("inf"), std::string::npos);
  }
}

/* ------------------------------------------------ a layout with views */

/* Two persons with two gallery walks each in views 000 and 090 (entries 0-3
 * of view 000, 4-7 of view 090); each probe is matched with its own view's
 * entries, the matches naming them:
 *   001-nm-05-000  NM  own walk nearest (e0 at 10)      right
 *   002-bg-01-000  BG  person 1's e0 at 10, own e3 15   wrong
 *   001-cl-01-090  CL  own e5 at 5                      right
 *   002-cl-02-090  CL  person 1's e4 at 5, own e7 at 7  wrong
 *   002-nm-05-090  NM  no gait cycle                    a miss
 *   003-nm-05-090  NM  nobody's in the gallery           a stranger */
struct ViewStudy {
  std::vector<EVAL_ENTRY> gallery;
  std::vector<EVAL_PROBE> probes;
  EVAL_METRICS m;
  EVAL_GROUPS groups;
  EVAL_REPORT r;
  ViewStudy() {
    int seed = 40;
    for (const char *view : {"000", "090"})
      for (int s = 1; s <= 2; ++s)
        for (int w = 1; w <= 2; ++w) {
          EVAL_ENTRY e;
          e.video = "00" + std::to_string(s) + "-nm-0" + std::to_string(w) + "-" + view;
          e.subject = s;
          e.sigpng = png_of(16, 12, seed++);
          e.view = view;
          gallery.push_back(e);
        }
    auto tagged = [](EVAL_PROBE p, const char *view, const char *group, int first) {
      p.view = view;
      p.group = group;
      for (size_t k = 0; k < p.matches.size(); ++k) p.matches[k].entry = first + (int)k;
      return p;
    };
    probes = {
        tagged(probe("001-nm-05-000", 1, 1, {{1, 10}, {1, 30}, {2, 20}, {2, 25}}), "000", "NM", 0),
        tagged(probe("002-bg-01-000", 2, 1, {{1, 10}, {1, 12}, {2, 20}, {2, 15}}), "000", "BG", 0),
        tagged(probe("001-cl-01-090", 1, 1, {{1, 40}, {1, 5}, {2, 50}, {2, 60}}), "090", "CL", 4),
        tagged(probe("002-cl-02-090", 2, 1, {{1, 5}, {1, 9}, {2, 30}, {2, 7}}), "090", "CL", 4),
        tagged(missing("002-nm-05-090", 2, "no gait cycle"), "090", "NM", 4),
        tagged(missing("003-nm-05-090", 3, "no gait cycle", true), "090", "NM", 4),
    };
    int pseed = 60;
    for (EVAL_PROBE &p : probes)
      if (p.reason.empty()) p.sigpng = png_of(16, 12, pseed++);
    compute_EVAL_METRICS(&m, gallery, probes);
    compute_EVAL_GROUPS(&groups, probes, std::vector<std::string>{"000", "090"},
                        std::vector<std::string>{"NM", "BG", "CL"});
    r.folder = "CASIA-B";
    r.gallery_words = "nm-01 to nm-04 of every person in each view";
    r.notes = {"person 004: every walk missing", "ignored \"CASIA-B/<x>\": not a person"};
    r.gallery = gallery;
    r.probes = probes;
    r.metrics = &m;
    r.groups = &groups;
  }
};

TEST(EvalReport, RankByViewAndGroupTable) {
  ViewStudy st;
  const std::string html = format_EVAL_HTML(&st.r);
  check_self_contained(html, check_html(html));
  const std::string table = between(html, "<section id=\"groups\">", "</section>");
  ASSERT_FALSE(table.empty());
  EXPECT_LT(html.find("<section id=\"summary\">"), html.find("<section id=\"groups\">"));
  EXPECT_NE(table.find("<thead><tr><th scope=\"col\">probes \\ view</th><th scope=\"col\">000</th>"
                       "<th scope=\"col\">090</th><th scope=\"col\" class=\"mean\">mean</th></tr></thead>"),
            std::string::npos)
      << table;
  /* NM: 1 of 1 in 000, 0 of 1 in 090 (no cycle; the stranger left out);
   * BG: 0 of 1 in 000, none in 090; CL: none in 000, 1 of 2 in 090. */
  for (const char *row : {
           "<tr><th scope=\"row\">NM</th><td>100.0 % (1 of 1)</td><td>0.0 % (0 of 1)</td>"
           "<td class=\"mean\">50.0 %</td></tr>",
           "<tr><th scope=\"row\">BG</th><td>0.0 % (0 of 1)</td><td class=\"empty\">–</td>"
           "<td class=\"mean\">0.0 %</td></tr>",
           "<tr><th scope=\"row\">CL</th><td class=\"empty\">–</td><td>50.0 % (1 of 2)</td>"
           "<td class=\"mean\">50.0 %</td></tr>",
       })
    EXPECT_NE(table.find(row), std::string::npos) << row << "\nin\n" << table;
  EXPECT_NE(table.find("1 probes of people without a gallery walk in their view are left out"),
            std::string::npos);
  /* With view 090, the protocol's quoted baseline beside the table; not
   * for other views alone. */
  const std::string baseline = "CASIA-B's own baseline, as commonly quoted, NM 97.6 %";
  EXPECT_NE(table.find(baseline), std::string::npos) << table;
  EVAL_GROUPS front;
  compute_EVAL_GROUPS(&front, st.probes, std::vector<std::string>{"000"},
                      std::vector<std::string>{"NM", "BG", "CL"});
  st.r.groups = &front;
  EXPECT_EQ(format_EVAL_HTML(&st.r).find(baseline), std::string::npos);

  /* One view: no mean column. */
  EVAL_GROUPS one;
  compute_EVAL_GROUPS(&one, st.probes, std::vector<std::string>{"090"},
                      std::vector<std::string>{"NM", "BG", "CL"});
  st.r.groups = &one;
  const std::string single = between(format_EVAL_HTML(&st.r), "<section id=\"groups\">", "</section>");
  EXPECT_EQ(single.find("mean"), std::string::npos);
  EXPECT_NE(single.find("<tr><th scope=\"row\">CL</th><td>50.0 % (1 of 2)</td></tr>"), std::string::npos)
      << single;
}

TEST(EvalReport, GalleryOfSeveralWalksASubjectInViews) {
  ViewStudy st;
  const std::string html = format_EVAL_HTML(&st.r);
  EXPECT_NE(html.find("<p>gallery nm-01 to nm-04 of every person in each view · 2 people · 6 probes "
                      "(5 enrolled, 1 strangers)"),
            std::string::npos);
  const std::string gallery = between(html, "<section id=\"gallery\">", "</section>");
  EXPECT_NE(gallery.find("<h2>Gallery (nm-01 to nm-04 of every person in each view, 8 walks)</h2>"),
            std::string::npos);
  for (const EVAL_ENTRY &e : st.gallery)
    EXPECT_NE(gallery.find("<figcaption>" + e.video + "</figcaption>"), std::string::npos) << e.video;
  EXPECT_EQ(images_of(check_html("<!DOCTYPE html>" + gallery + "</section>")).size(), 8u);

  /* The wrong probe beside the gallery walks its matches name: person 1's
   * e0 nearest, its own nearest e3; the probe without a cycle beside the
   * first walk of its own person in its own view (e6, not e2). */
  const std::string misses = between(html, "<section id=\"misses\">", "</section>");
  const std::string wrong = between(misses, "002-bg-01-000", "</article>");
  const auto imgs = images_of(check_html("<!DOCTYPE html><div>" + wrong.substr(wrong.find("<p>")) + "</div>"));
  ASSERT_EQ(imgs.size(), 3u);
  EXPECT_EQ(imgs[0], st.probes[1].sigpng);
  EXPECT_EQ(imgs[1], st.gallery[0].sigpng);
  EXPECT_EQ(imgs[2], st.gallery[3].sigpng);
  EXPECT_NE(wrong.find("nearest: subject 1<br>d = 10"), std::string::npos);
  EXPECT_NE(wrong.find("own: subject 2<br>d = 15"), std::string::npos);
  /* In view 090 the matches are of entries 4-7: e4 nearest, e7 its own. */
  const std::string wrong90 = between(misses, "002-cl-02-090", "</article>");
  const auto imgs90 =
      images_of(check_html("<!DOCTYPE html><div>" + wrong90.substr(wrong90.find("<p>")) + "</div>"));
  ASSERT_EQ(imgs90.size(), 3u);
  EXPECT_EQ(imgs90[1], st.gallery[4].sigpng);
  EXPECT_EQ(imgs90[2], st.gallery[7].sigpng);
  EXPECT_NE(wrong90.find("own: subject 2<br>d = 7"), std::string::npos);
  const std::string lost = between(misses, "002-nm-05-090", "</article>");
  const auto lost_imgs = images_of(check_html("<!DOCTYPE html><div>" + lost.substr(lost.find("<p>")) + "</div>"));
  ASSERT_EQ(lost_imgs.size(), 1u);
  EXPECT_EQ(lost_imgs[0], st.gallery[6].sigpng);

  const std::string notes = between(html, "<section id=\"notes\">", "</section>");
  EXPECT_NE(notes.find("<li>person 004: every walk missing</li>"), std::string::npos);
  EXPECT_NE(notes.find("<li>ignored &quot;CASIA-B/&lt;x&gt;&quot;: not a person</li>"), std::string::npos);
}

TEST(EvalReport, CsvWithViewAndGroupColumns) {
  ViewStudy st;
  for (EVAL_PROBE &p : st.probes) p.gallery_view = p.view;
  st.probes[1].gallery_view = "all"; /* the cross-view protocol's all-views gallery */
  const auto rows = parse_csv(format_EVAL_CSV(st.probes, &st.m, true));
  ASSERT_EQ(rows.size(), st.probes.size() + 1);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"video", "subject", "answer", "rank", "distance", "reason",
                                               "enrolled", "nearest_subject", "mirrored", "frames",
                                               "seconds", "step_distance", "verdict", "judged",
                                               "bound", "rule", "view", "group", "gallery_view"}));
  const std::string none4[4] = {"", "", "", ""};
  auto row = [&](std::vector<std::string> head, const std::string &view, const std::string &group,
                 const std::string &gallery) {
    head.insert(head.end(), none4, none4 + 4);
    head.push_back(view);
    head.push_back(group);
    head.push_back(gallery);
    return head;
  };
  const std::vector<std::vector<std::string>> want = {
      row({"001-nm-05-000", "1", "1", "1", "10", "", "yes", "1", "no", "120", "1.250", ""}, "000", "NM", "000"),
      row({"002-bg-01-000", "2", "1", "2", "10", "", "yes", "1", "no", "120", "1.250", ""}, "000", "BG", "all"),
      row({"001-cl-01-090", "1", "1", "1", "5", "", "yes", "1", "no", "120", "1.250", ""}, "090", "CL", "090"),
      row({"002-cl-02-090", "2", "1", "2", "5", "", "yes", "1", "no", "120", "1.250", ""}, "090", "CL", "090"),
      row({"002-nm-05-090", "2", "", "", "", "no gait cycle", "yes", "", "", "0", "0.000", ""}, "090", "NM", "090"),
      row({"003-nm-05-090", "3", "", "", "", "no gait cycle", "no", "", "", "0", "0.000", ""}, "090", "NM", "090"),
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows[i + 1], want[i]) << "row " << i + 1;
  /* Awkward tags are quoted like any field. */
  st.probes[0].gallery_view = "N,M";
  EXPECT_EQ(parse_csv(format_EVAL_CSV(st.probes, &st.m, true))[1].back(), "N,M");
}

/* The flat layout's files have none of it: no view or group columns, no
 * table, the gallery named by its walk and its entries by their subject. */
TEST(EvalReport, TheFlatLayoutHasNoViewsOrGroups) {
  Study st;
  const std::string csv = format_EVAL_CSV(st.probes, &st.m);
  EXPECT_EQ(csv, format_EVAL_CSV(st.probes, &st.m, false));
  EXPECT_EQ(csv.find("view"), std::string::npos);
  const std::string html = format_EVAL_HTML(&st.r);
  EXPECT_EQ(html.find("id=\"groups\""), std::string::npos);
  EXPECT_EQ(html.find("table.groups"), std::string::npos) << "nor its style";
  EXPECT_NE(html.find("<p>gallery walk 1 · 3 people · 7 probes (5 enrolled, 2 strangers)"), std::string::npos);
  const std::string gallery = between(html, "<section id=\"gallery\">", "</section>");
  EXPECT_NE(gallery.find("<h2>Gallery (walk 1, 3 videos)</h2>"), std::string::npos);
  for (int s = 1; s <= 3; ++s)
    EXPECT_NE(gallery.find("<figcaption>" + std::to_string(s) + "</figcaption>"), std::string::npos);
}

/* ------------------------------------------------------------- files */

TEST(EvalReport, WritesWholeFiles) {
  Study st;
  TempDir tmp;
  const std::string csv = tmp / "results.csv", html = tmp / "report.html";
  write_file(csv, std::string(50000, 'x')); /* an older, longer file is replaced */
  ASSERT_EQ(write_EVAL_CSV(csv.c_str(), st.probes, &st.m), 0);
  // Comparing with the formatter's own string shows that the file holds exactly that text, with
  // nothing left from the 50000 bytes before it.
  EXPECT_EQ(read_file(csv), format_EVAL_CSV(st.probes, &st.m));
  ASSERT_EQ(write_EVAL_HTML(html.c_str(), &st.r), 0);
  EXPECT_EQ(read_file(html), format_EVAL_HTML(&st.r));
}

TEST(EvalReport, WriteIntoAMissingFolderFails) {
  Study st;
  TempDir tmp;
  const std::string path = tmp / "no-such-folder/report.html";
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_EVAL_HTML(path.c_str(), &st.r), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "write_EVAL_FILE: fopen \"" + path + "\" failed: No such file or directory\n");
  EXPECT_FALSE(file_exists(path));
  testing::internal::CaptureStderr();
  EXPECT_EQ(write_EVAL_HTML(path.c_str(), nullptr), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "write_EVAL_HTML: passed NULL report\n");
}

TEST(EvalReport, ShortWriteIsReported) {
  struct stat st_before;
  if (stat("/dev/full", &st_before) != 0) GTEST_SKIP() << "no /dev/full";
  Study st;
  for (const char *what : {"csv", "html"}) {
    SCOPED_TRACE(what);
    testing::internal::CaptureStderr();
    const int r = what[0] == 'c' ? write_EVAL_CSV("/dev/full", st.probes, &st.m)
                                 : write_EVAL_HTML("/dev/full", &st.r);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    /* The file named, and the reason. */
    EXPECT_TRUE(err == "write_EVAL_FILE: fwrite \"/dev/full\" failed: No space left on device\n" ||
                err == "write_EVAL_FILE: fclose \"/dev/full\" failed: No space left on device\n")
        << err;
    struct stat after;
    ASSERT_EQ(stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
  }
}

} // namespace
