/* The real program from video to answer, headless (SDL's dummy driver), on
 * walks rendered by our own walking-video tool. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "json_writer.h"
#include "name_text.h"
#include "testutil.h"

namespace {

/* ---- a JSON reader, enough to read the results back ---- */

struct Json {
  enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } kind = NUL;
  bool b = false;
  double n = 0;
  std::string s;
  std::vector<Json> items;
  std::map<std::string, Json> fields;
  const Json &operator[](const std::string &k) const {
    static const Json none;
    auto it = fields.find(k);
    return it == fields.end() ? none : it->second;
  }
};

/* Parses one JSON value from text at *at; false on anything that is not
 * JSON (with the whole text consumed, when top). */
bool parse_json(const std::string &t, size_t *at, Json *out);

void skip_space(const std::string &t, size_t *at) {
  while (*at < t.size() && (t[*at] == ' ' || t[*at] == '\n' || t[*at] == '\t' || t[*at] == '\r')) ++*at;
}

bool parse_string(const std::string &t, size_t *at, std::string *out) {
  if (t[*at] != '"') return false;
  for (++*at; *at < t.size(); ++*at) {
    const char c = t[*at];
    if (c == '"') {
      ++*at;
      return true;
    }
    if ((unsigned char)c < 0x20) return false; /* a raw control character */
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++*at >= t.size()) return false;
    switch (t[*at]) {
      case '"': *out += '"'; break;
      case '\\': *out += '\\'; break;
      case '/': *out += '/'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case 'b': *out += '\b'; break;
      case 'f': *out += '\f'; break;
      case 'u': {
        if (*at + 4 >= t.size()) return false;
        const unsigned cp = (unsigned)std::stoul(t.substr(*at + 1, 4), nullptr, 16);
        *at += 4;
        if (cp < 0x80) {
          *out += (char)cp;
        } else if (cp < 0x800) {
          *out += (char)(0xC0 | cp >> 6);
          *out += (char)(0x80 | (cp & 0x3F));
        } else {
          *out += (char)(0xE0 | cp >> 12);
          *out += (char)(0x80 | (cp >> 6 & 0x3F));
          *out += (char)(0x80 | (cp & 0x3F));
        }
        break;
      }
      default: return false;
    }
  }
  return false;
}

bool parse_json(const std::string &t, size_t *at, Json *out) {
  skip_space(t, at);
  if (*at >= t.size()) return false;
  const char c = t[*at];
  if (c == '{' || c == '[') {
    const bool object = c == '{';
    out->kind = object ? Json::OBJECT : Json::ARRAY;
    ++*at;
    skip_space(t, at);
    if (*at < t.size() && t[*at] == (object ? '}' : ']')) {
      ++*at;
      return true;
    }
    for (;;) {
      std::string key;
      if (object) {
        skip_space(t, at);
        if (*at >= t.size() || !parse_string(t, at, &key)) return false;
        skip_space(t, at);
        if (*at >= t.size() || t[(*at)++] != ':') return false;
      }
      Json v;
      if (!parse_json(t, at, &v)) return false;
      if (object) {
        if (out->fields.count(key)) return false; /* a key twice */
        out->fields[key] = v;
      } else {
        out->items.push_back(v);
      }
      skip_space(t, at);
      if (*at >= t.size()) return false;
      const char next = t[(*at)++];
      if (next == (object ? '}' : ']')) return true;
      if (next != ',') return false;
    }
  }
  if (c == '"') {
    out->kind = Json::STRING;
    return parse_string(t, at, &out->s);
  }
  for (const char *word : {"null", "true", "false"}) {
    if (t.compare(*at, strlen(word), word) == 0) {
      *at += strlen(word);
      out->kind = word[0] == 'n' ? Json::NUL : Json::BOOL;
      out->b = word[0] == 't';
      return true;
    }
  }
  size_t used = 0;
  try {
    out->n = std::stod(t.substr(*at), &used);
  } catch (...) {
    return false;
  }
  out->kind = Json::NUMBER;
  *at += used;
  return true;
}

/* Each line of text as one JSON object; fails the test on anything else. */
std::vector<Json> json_lines(const std::string &text) {
  std::vector<Json> objects;
  size_t from = 0;
  for (size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1) {
    const std::string line = text.substr(from, nl - from);
    Json j;
    size_t at = 0;
    EXPECT_TRUE(parse_json(line, &at, &j) && at == line.size() && j.kind == Json::OBJECT)
        << "not one JSON object: " << line;
    objects.push_back(j);
  }
  EXPECT_EQ(from, text.size()) << "a last line without its newline";
  return objects;
}

// Passed to each run of the program so that SDL needs no display.
const std::map<std::string, std::string> kHeadless = {{"SDL_VIDEODRIVER", "dummy"}};

/* One folder of rendered walks shared by the tests of this program. */
class EndToEnd : public ::testing::Test {
 protected:
  // Static, so the walks are rendered once for all tests; they are only read. Each test gets its
  // own fixture object and with it a fresh work folder.
  static TempDir *videos;
  static void SetUpTestSuite() {
    videos = new TempDir;
    // Pairs of subject and walk: two walks of subject 1, so that one can be stored and the other
    // classified, and one of subject 2 as the wrong answer.
    for (const auto &[s, w] : std::vector<std::pair<int, int>>{{1, 1}, {1, 2}, {2, 1}}) {
      ASSERT_NO_FATAL_FAILURE(
          link_walk({std::to_string(s), std::to_string(w)}, *videos / video(s, w)));
    }
  }
  static void TearDownTestSuite() { delete videos; }
  static std::string video(int s, int w) { return walk_file(s, w); }

  TempDir work;
  // The program loads the font from its working directory and does not start without it.
  void SetUp() override { copy_file(FONT_BMP, work / "font1.bmp"); }
  RunResult ambulo(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {AMBULO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, work.path, kHeadless);
  }
  std::string path(int s, int w) { return videos->path + "/" + video(s, w); }
};
TempDir *EndToEnd::videos = nullptr;

TEST_F(EndToEnd, AddAppendsOneRecordAndPlaysToTheEnd) {
  RunResult r = ambulo({"add", "1", path(1, 1)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, ""); /* quiet by default */
  const std::string seen = "walker 1: frames \\d+ to \\d+ \\([0-9.]+ s to [0-9.]+ s\\): ";
  EXPECT_TRUE(std::regex_match(
      r.out,
      std::regex(seen + "enrolled as subject 1, \"[^\"]*s1w1.mp4\" at byte 0 of avdb.bin\n")))
      << r.out;
  std::string db = read_file(work / "avdb.bin");
  ASSERT_EQ(db.size(), kRecordBytes);
  EXPECT_EQ(db.substr(0, path(1, 1).size()), path(1, 1)); /* the name as typed */
  EXPECT_EQ(db.substr(64, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(db.substr(72, 4), std::string("\x00\x01\x00\x01", 4)); /* 256 x 256 */

  r = ambulo({"add", "2", path(2, 1)});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(seen + "enrolled as subject 2, \"[^\"]*s2w1.mp4\" at byte " +
                        std::to_string(kRecordBytes) + " of avdb.bin\n")))
      << r.out;
  EXPECT_EQ(read_file(work / "avdb.bin").size(), 2 * kRecordBytes);
}

/* The progress lines (the settings read, the video library's description
 * of the source, the main loop, the anchor, the end of the database) go to
 * standard error with "verbose 1" or -v only, and always with "original 1",
 * in the original program's order: the source opened, then the settings
 * read. A name too long for a record is said to be cut. */
TEST_F(EndToEnd, ProgressLinesOnlyWhenAskedAndAlwaysAsTheOriginal) {
  ASSERT_EQ(ambulo({"add", "1", path(1, 1)}).status, 0);
  const std::vector<std::string> lines = {
      "could not open settings.txt", "opening settings\n", "Input #0",
      "main: main loop entry\n",     " compos = (",        "end of db reached\n"};
  const struct {
    const char *settings; /* NULL: no settings.txt */
    bool dash_v;
    std::vector<int> said; /* which of lines, in this order */
  } cases[] = {
      {nullptr, false, {}},
      {nullptr, true, {2, 0, 3, 4, 5}},
      {"reject 0\n", false, {}},
      {"reject 0\n", true, {2, 1, 3, 4, 5}},
      {"verbose 1\n", false, {2, 1, 3, 4, 5}},
      {"original 1\n", false, {2, 1, 3, 4, 5}},
      {"original 1\nverbose 0\n", false, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.settings ? c.settings : "no settings.txt") +
                 (c.dash_v ? " -v" : ""));
    std::remove((work / "settings.txt").c_str());
    if (c.settings) write_file(work / "settings.txt", c.settings);
    std::vector<std::string> args = {"classify", path(1, 2)};
    if (c.dash_v) args.insert(args.begin(), "-v");
    RunResult r = ambulo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = 0;
    for (size_t i = 0; i < lines.size(); i++) {
      const bool said = std::find(c.said.begin(), c.said.end(), (int)i) != c.said.end();
      EXPECT_EQ(r.err.find(lines[i]) != std::string::npos, said) << lines[i] << "\n" << r.err;
    }
    for (int i : c.said) {
      const size_t here = r.err.find(lines[(size_t)i], at);
      ASSERT_NE(here, std::string::npos) << "out of order: " << lines[(size_t)i] << "\n" << r.err;
      at = here;
    }
    EXPECT_EQ(answers(r.out), std::vector<int>{1}) << r.out;
  }
  std::remove((work / "settings.txt").c_str());
  const std::string deep = "a-folder-whose-name-makes-the-path-longer-than-sixty-four-bytes";
  ASSERT_EQ(mkdir((work / deep).c_str(), 0755), 0);
  copy_file(path(2, 1), work / (deep + "/walk.mp4"));
  RunResult r = ambulo({"add", "2", deep + "/walk.mp4"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cut = ": enrolled as subject 2, \"" + (deep + "/walk.mp4").substr(0, 64) +
                          "\" at byte " + std::to_string(kRecordBytes) +
                          " of avdb.bin (the name cut to its first 64 bytes)\n";
  EXPECT_EQ(r.out.substr(r.out.find(": enrolled")), cut) << r.out;
}

/* The original lines, bit for bit, with "original 1". */
TEST_F(EndToEnd, ClassifyReportsDistancesRankingAndResult) {
  write_file(work / "settings.txt", "original 1\n");
  ASSERT_EQ(ambulo({"add", "1", path(1, 1)}).status, 0);
  ASSERT_EQ(ambulo({"add", "2", path(2, 1)}).status, 0);
  RunResult r = ambulo({"classify", path(1, 2)});
  ASSERT_EQ(r.status, 0) << r.err;
  // Matched against the whole of standard output, so an extra line or an "(as is)" suffix would
  // fail. The distances themselves are left open.
  std::regex expected(
      " distance from \"[^\"]*s1w1.mp4\" = \\d+\n"
      " distance from \"[^\"]*s2w1.mp4\" = \\d+\n"
      "i=1: \"[^\"]*s1w1.mp4\" \\(1\\) d=\\d+\n"
      "i=2: \"[^\"]*s2w1.mp4\" \\(2\\) d=\\d+\n"
      "most likely subject id=1\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
  EXPECT_NE(r.err.find("end of db reached\n"), std::string::npos);
}

/* By default the query is also compared mirrored, for walks the other way:
 * every distance line says which orientation matched. The walker's line
 * comes first (its track and when it was seen), the answer's reason last,
 * and an enrolment says which walker it stored. */
TEST_F(EndToEnd, ClassifyByDefaultSaysWhichOrientationMatched) {
  const RunResult a = ambulo({"add", "1", path(1, 1)});
  ASSERT_EQ(a.status, 0);
  EXPECT_TRUE(std::regex_match(
      a.out, std::regex("walker 1: frames \\d+ to \\d+ \\([0-9.]+ s to [0-9.]+ s\\): enrolled as "
                        "subject 1, \"[^\"]*s1w1.mp4\" at byte 0 of avdb.bin\n")))
      << a.out;
  ASSERT_EQ(ambulo({"add", "2", path(2, 1)}).status, 0);
  RunResult r = ambulo({"classify", path(1, 2)});
  ASSERT_EQ(r.status, 0) << r.err;
  std::regex expected(
      "walker 1: frames (\\d+) to (\\d+) \\(([0-9.]+) s to ([0-9.]+) s\\)\n"
      " distance from \"[^\"]*s1w1.mp4\" = \\d+ \\(as is\\)\n"
      " distance from \"[^\"]*s2w1.mp4\" = \\d+ \\((as is|mirrored)\\)\n"
      "i=1: \"[^\"]*s1w1.mp4\" \\(1\\) d=\\d+\n"
      "i=2: \"[^\"]*s2w1.mp4\" \\(2\\) d=\\d+\n"
      "most likely subject id=1\n"
      "subject 1: nearest at \\d+ of the whole signatures, accepted up to 105000[^\n]*\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, expected)) << r.out;
  /* The frames are the walk's (25 a second, from frame 1 at 0 s). */
  const long first = std::stol(m[1]), last = std::stol(m[2]);
  EXPECT_LT(first, last);
  EXPECT_NEAR(std::stod(m[3]), (first - 1) / 25.0, 0.006);
  EXPECT_NEAR(std::stod(m[4]), (last - 1) / 25.0, 0.006);
}

TEST_F(EndToEnd, ClassifyWithoutADatabaseFailsAtTheEndOfTheCycle) {
  RunResult r = ambulo({"-v", "classify", path(1, 1)});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("main: main loop entry\n"), std::string::npos);
  EXPECT_NE(r.err.find(" compos = ("), std::string::npos);
  EXPECT_NE(r.err.find("classify_AVDB_ITEM: fopen failed: No such file or directory"),
            std::string::npos)
      << r.err;
}

TEST_F(EndToEnd, VideoTooShortForACycleStoresNothing) {
  // 20 frames are too few for a full cycle. The file is named without a folder below because the
  // program runs in work.
  ASSERT_NO_FATAL_FAILURE(link_walk({"1", "1", "--frames", "20"}, work / "short.mp4"));
  RunResult r = ambulo({"add", "1", "short.mp4"});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err.find(" compos = ("), std::string::npos);
  EXPECT_FALSE(file_exists(work / "avdb.bin"));
}

/* The exit status says whether the run did what it was asked: 0 when a
 * walker was stored or classified, "emptystatus" (2) with one line saying
 * why when nobody was, 255 when the source or the database failed; with
 * "original 1" (or "emptystatus 0") an empty run ends with 0 and no such
 * line, as it always did. */
TEST_F(EndToEnd, TheExitStatusSaysWhetherAnyoneWasStoredOrClassified) {
  ASSERT_NO_FATAL_FAILURE(link_walk({"1", "1", "--frames", "20"}, work / "short.mp4"));
  ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                         "color=c=0x00b000:s=320x240:d=3", "empty.mp4"},
                        work.path)
                .status,
            0);
  // One record of subject 2 serves as the starting database for every case.
  ASSERT_EQ(ambulo({"add", "2", path(2, 1)}).status, 0);
  const std::string db = read_file(work / "avdb.bin");
  ASSERT_EQ(db.size(), kRecordBytes);
  // Marks rows where no "ambulo:" line may appear. The row with status 255 is judged by the
  // video's name instead.
  const std::string none = "";
  const struct {
    const char *settings, *mode, *video;
    int status;
    std::string line; /* the last line on standard error; empty: no "ambulo:" line */
    size_t records;   /* in avdb.bin afterwards */
  } cases[] = {
      {"", "add", "walk", 0, none, 2},
      {"", "classify", "walk", 0, none, 1},
      {"", "add", "short.mp4", 2, "ambulo: nobody walked in view; nothing stored\n", 1},
      {"", "add", "empty.mp4", 2, "ambulo: nobody walked in view; nothing stored\n", 1},
      {"", "classify", "short.mp4", 2, "ambulo: nobody walked in view; nobody classified\n", 1},
      {"", "classify", "empty.mp4", 2, "ambulo: nobody walked in view; nobody classified\n", 1},
      {"", "add", "missing.mp4", 255, "", 1},
      {"emptystatus 7", "add", "empty.mp4", 7, "ambulo: nobody walked in view; nothing stored\n",
       1},
      {"emptystatus 0", "add", "short.mp4", 0, none, 1},
      {"emptystatus 0", "classify", "empty.mp4", 0, none, 1},
      {"original 1", "add", "short.mp4", 0, none, 1},
      {"original 1", "classify", "empty.mp4", 0, none, 1},
      {"original 1", "add", "walk", 0, none, 2},
  };
  for (const auto &c : cases) {
    // "walk" stands for the rendered walk, whose path is known only at run time.
    const std::string video = std::string(c.video) == "walk" ? path(1, 1) : c.video;
    SCOPED_TRACE(std::string(c.settings) + " / " + c.mode + " " + c.video);
    write_file(work / "settings.txt", c.settings);
    // Restored before each case so the cases do not affect one another: an add that stores leaves
    // 2 records, everything else 1.
    write_file(work / "avdb.bin", db);
    RunResult r =
        std::string(c.mode) == "add" ? ambulo({"add", "1", video}) : ambulo({"classify", video});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(read_file(work / "avdb.bin").size(), c.records * kRecordBytes);
    // Searching from the end finds the last such line; the text from there on must be exactly the
    // expected one, so nothing may follow it.
    const size_t at = r.err.rfind("ambulo: ");
    if (c.status == 255) {
      EXPECT_NE(r.err.find(video), std::string::npos) << r.err;
    } else if (c.line.empty()) {
      EXPECT_EQ(at, std::string::npos) << r.err;
    } else {
      ASSERT_NE(at, std::string::npos) << r.err;
      EXPECT_EQ(r.err.substr(at), c.line) << r.err;
      // The first occurrence equals the last only if there is exactly one.
      EXPECT_EQ(r.err.find("ambulo: "), at) << "more than one line says why:\n" << r.err;
    }
  }
}

TEST_F(EndToEnd, OneFrameVideoShowsItAndEnds) {
  RunResult g = run_command({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=green:s=64x48",
                             "-frames:v", "1", "one.mp4"},
                            work.path);
  ASSERT_EQ(g.status, 0) << g.err;
  write_file(work / "settings.txt", "chromakeying 0 morphradius 2");
  RunResult r = ambulo({"classify", "one.mp4", "-v"});
  EXPECT_EQ(r.status, 2) << r.err; /* nobody classified */
  EXPECT_NE(r.err.find("opening settings\n        chromakeying 0\n         morphradius 2\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("main: main loop entry\n"), std::string::npos);
  EXPECT_EQ(r.out, "");
}

TEST_F(EndToEnd, StartUpFailures) {
  RunResult r = ambulo({"classify", "missing.mp4"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("missing.mp4"), std::string::npos) << r.err;

  write_file(work / "garbage.mp4", std::string(4096, '\x5a'));
  r = ambulo({"classify", "garbage.mp4"});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("garbage.mp4"), std::string::npos) << r.err;

  write_file(work / "font1.bmp", ""); /* the working folder's, broken, is not passed over */
  r = ambulo({"add", "1", path(1, 1)});
  EXPECT_EQ(r.status, 255);
  EXPECT_NE(r.err.find("Could not load font1.bmp\n"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(work / "avdb.bin"));
}

/* A JSON string of any bytes is JSON, on one line, and reads back as the
 * text: UTF-8 kept, a byte of no UTF-8 sequence as U+FFFD. */
TEST(JsonWriter, StringsReadBack) {
  const std::string R = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"\"quoted\" and \\back\\", "\"quoted\" and \\back\\"},
      {"new\nline\r\ttab", "new\nline\r\ttab"},
      {std::string("nul\0\x01\x1f\x7f", 7), std::string("nul\0\x01\x1f\x7f", 7)},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\xB6", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\xB6"},
      {"latin-1 caf\xE9", "latin-1 caf" + R},
      {"\xC0\xAF overlong", R + R + " overlong"},
      {"\xED\xA0\x80 surrogate", R + R + R + " surrogate"},
  };
  for (const auto &[in, want] : cases) {
    const std::string json = json_string(in);
    EXPECT_EQ(json.find('\n'), std::string::npos) << json;
    Json j;
    size_t at = 0;
    ASSERT_TRUE(parse_json(json, &at, &j)) << json;
    EXPECT_EQ(at, json.size()) << json;
    EXPECT_EQ(j.kind, Json::STRING);
    EXPECT_EQ(j.s, want) << json;
  }
  JSON_OBJECT o;
  o.number("n", -3);
  o.real("r", 1.0 / 3, 3);
  o.real("inf", INFINITY, 3);
  o.boolean("b", true);
  o.null("z");
  o.raw("a", "[1,2]");
  o.string("s", "x");
  EXPECT_EQ(o.text(), "{\"n\":-3,\"r\":0.333,\"inf\":null,\"b\":true,\"z\":null,\"a\":[1,2],\"s\":\"x\"}");
}

/* "json 1": every result is one JSON object a line on standard output and
 * nothing else there: the walker and when it was seen, the answer, the
 * verdict and its rule, the value judged and its bound, and the nearest
 * entries with their distances, named as the text names them. An
 * enrolment says so the same way. */
TEST_F(EndToEnd, JsonResultsReadBack) {
  write_file(work / "settings.txt", "json 1\n");
  /* A name with a quote, a backslash and a newline in it. */
  const std::string odd = work / "s\"1\\\nw1.mp4";
  ASSERT_EQ(symlink(path(1, 1).c_str(), odd.c_str()), 0);
  RunResult a = ambulo({"add", "1", odd});
  ASSERT_EQ(a.status, 0) << a.err;
  const std::vector<Json> added = json_lines(a.out);
  ASSERT_EQ(added.size(), 1u) << a.out;
  EXPECT_EQ(added[0]["enrolled"].n, 1);
  EXPECT_EQ(added[0]["walker"].n, 1);
  EXPECT_EQ(added[0]["source"].s, printable_name(odd));
  EXPECT_EQ(added[0]["name"].s, printable_name(odd.substr(0, 64))); /* as stored */
  EXPECT_EQ(added[0]["offset"].n, 0);
  const RunResult second = ambulo({"add", "2", path(2, 1)});
  ASSERT_EQ(second.status, 0);
  ASSERT_EQ(json_lines(second.out).size(), 1u) << second.out;
  EXPECT_EQ(json_lines(second.out)[0]["offset"].n, (double)kRecordBytes);

  for (const char *settings : {"json 1\n", "json 1\nreject 1 rejectsteps 0\n",
                               "json 1\nclosedset 1\nreject 1 rejectsteps 0\n"}) {
    SCOPED_TRACE(settings);
    write_file(work / "settings.txt", settings);
    RunResult r = ambulo({"classify", path(1, 2)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Json> got = json_lines(r.out);
    ASSERT_EQ(got.size(), 1u) << r.out;
    const Json &j = got[0];
    EXPECT_EQ(j["source"].s, path(1, 2));
    EXPECT_EQ(j["walker"].n, 1);
    const double first = j["first_frame"].n, last = j["last_frame"].n;
    EXPECT_GT(first, 0);
    EXPECT_LT(first, last);
    EXPECT_NEAR(j["first_second"].n, (first - 1) / 25, 0.001);
    EXPECT_NEAR(j["last_second"].n, (last - 1) / 25, 0.001);
    const bool named = strstr(settings, "reject 1") == nullptr || strstr(settings, "closedset");
    EXPECT_EQ(j["verdict"].s, named ? "named" : "unknown");
    if (named) {
      EXPECT_EQ(j["answer"].n, 1);
    } else {
      EXPECT_EQ(j["answer"].kind, Json::NUL);
    }
    EXPECT_EQ(j["rule"].s, strstr(settings, "closedset") ? "closedset" : "reject");
    EXPECT_EQ(j["whole_signatures"].b, !strstr(settings, "closedset"));
    if (strstr(settings, "closedset")) {
      EXPECT_EQ(j["bound"].kind, Json::NUL);
    } else {
      EXPECT_EQ(j["judged"].n <= j["bound"].n, named) << j["why"].s;
    }
    EXPECT_EQ(j["why"].s.rfind(named ? "subject 1: " : "unknown: nearest subject 1 ", 0), 0u)
        << j["why"].s;
    ASSERT_EQ(j["nearest"].items.size(), 2u);
    EXPECT_EQ(j["nearest"].items[0]["subject"].n, 1);
    EXPECT_EQ(j["nearest"].items[0]["name"].s, printable_name(odd));
    EXPECT_EQ(j["nearest"].items[1]["name"].s, path(2, 1));
    EXPECT_LE(j["nearest"].items[0]["distance"].n, j["nearest"].items[1]["distance"].n);
    EXPECT_EQ(j["nearest"].items[0]["mirrored"].kind, Json::BOOL);
  }
}

/* Under "original 1" a name with a newline prints escaped too: it cannot
 * put a line of its own before the answer. */
TEST_F(EndToEnd, ANameCannotForgeTheAnswer) {
  const std::string odd = work / "x\nmost likely subject id=7\ny.mp4";
  ASSERT_EQ(symlink(path(1, 1).c_str(), odd.c_str()), 0);
  for (const char *settings : {"original 1\n", ""}) {
    SCOPED_TRACE(settings);
    write_file(work / "settings.txt", settings);
    std::remove((work / "avdb.bin").c_str());
    ASSERT_EQ(ambulo({"add", "1", odd}).status, 0);
    RunResult r = ambulo({"classify", path(1, 2)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex answer("(^|\n)most likely subject id=");
    EXPECT_EQ(std::distance(std::sregex_iterator(r.out.begin(), r.out.end(), answer),
                            std::sregex_iterator()),
              1)
        << r.out;
    EXPECT_NE(r.out.find("x\\nmost likely subject id=7\\ny.mp4"), std::string::npos) << r.out;
  }
}

}  // namespace
