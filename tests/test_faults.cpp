/* Faults from outside, against the real program run headless: damaged
 * videos, a database that cannot be created, a missing or broken font
 * picture, a settings file of random bytes, a file-size limit that stops the
 * enrolment midway. Whatever happens, the program ends in order — status 0,
 * or status 255 with a message — never by a signal or a sanitizer report,
 * and a failed enrolment leaves the database exactly as it was. */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testutil.h"
#include "testutil_ui.h"

namespace {

constexpr int kTimeout = 120; /* a run still going after this has hung */
const std::string kHeadless = "dummy";
/* At 320 x 240 a leg is a few pixels wide: the closing and opening use 2.
 * The progress lines show how far a run got. */
const char kSettings[] = "morphradius 2\nverbose 1\n";

bool has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

std::set<std::string> listing(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

/* The fixture: a work folder with the font and the settings the small walk
 * needs, and the walks themselves. */
class Faults : public ::testing::Test {
 protected:
  static TempDir *videos;
  static void TearDownTestSuite() {
    delete videos;
    videos = nullptr;
  }
  /* The 320 x 240 walk in the container ext, rendered on first use. */
  static std::string walk_path(const std::string &ext) {
    if (!videos) videos = new TempDir;
    const std::string name = "walk." + ext;
    if (!file_exists(*videos / name)) link_walk({"1", "1", "--size", "320x240"}, *videos / name);
    return *videos / name;
  }
  static std::string walk(const std::string &ext) { return read_file(walk_path(ext)); }

  TempDir work;
  void SetUp() override {
    copy_file(FONT_BMP, work / "font1.bmp");
    write_file(work / "settings.txt", kSettings);
  }
  /* ambulo with args in the work folder, optionally under prefix (a command
   * that runs the program, such as prlimit). */
  RunResult ambulo(const std::vector<std::string> &args,
                   const std::vector<std::string> &prefix = {}) {
    std::vector<std::string> argv = prefix;
    argv.push_back(AMBULO_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, work.path, {{"SDL_VIDEODRIVER", kHeadless}}, kTimeout);
  }
};
TempDir *Faults::videos = nullptr;

/* No signal, no sanitizer report: after the main loop, status 0 (stored)
 * or 2 (nothing stored, and a line says so), or 255 with the message of a
 * video that cannot be opened or decoded, or that is damaged. */
void expect_orderly_end(const RunResult &r, const std::string &what) {
  EXPECT_TRUE(r.status == 0 || r.status == 2 || r.status == 255)
      << what << ": status " << r.status << "\n"
      << r.err;
  EXPECT_FALSE(has(r.err, "Sanitizer") || has(r.err, "runtime error:")) << what << "\n" << r.err;
  if (r.status == 0 || r.status == 2) {
    EXPECT_TRUE(has(r.err, "main: main loop entry\n")) << what << "\n" << r.err;
  }
  if (r.status == 2) {
    EXPECT_TRUE(has(r.err, "; nothing stored")) << what << "\n" << r.err;
  } else if (r.status == 255) {
    EXPECT_TRUE(has(r.err, "ambulo: cannot open video \"video\": ") ||
                has(r.err, "ambulo: no picture could be decoded from \"video\"\n") ||
                has(r.err, "ambulo: \"video\" is damaged; nothing stored"))
        << what << "\n"
        << r.err;
  }
}

/* Enrolment from a damaged video stores one whole record or nothing. */
void expect_whole_records(const std::string &dir, const std::string &what) {
  const size_t size = file_exists(dir + "/avdb.bin") ? read_file(dir + "/avdb.bin").size() : 0;
  EXPECT_TRUE(size == 0 || size == kRecordBytes) << what << ": avdb.bin of " << size << " bytes";
}

/* A file cut anywhere from a tenth to nine tenths of its length is never
 * enrolled: it cannot be opened (an mp4 whose index is at its end), or it
 * is damaged (the avi's last frame is cut short, the mkv ends before the
 * duration it declares), status 255 and nothing stored. Cut at its very
 * end (where only an index is lost) it may still give its walker. */
TEST_F(Faults, TruncatedVideosEndInOrder) {
  const double cuts[] = {0.0, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.999};
  std::map<int, int> ends; /* runs by exit status */
  for (const char *ext : {"mp4", "avi", "mkv"}) {
    const std::string bytes = walk(ext);
    std::vector<std::pair<size_t, bool>> sizes = {
        {0, false}, {1, false}, {16, false}, {4096, false}};
    for (double c : cuts)
      sizes.push_back({(size_t)(c * (double)bytes.size()), c >= 0.1 && c <= 0.9});
    sizes.push_back({bytes.size() - 1, false});
    for (const auto &[size, never] : sizes) {
      const std::string what = std::string(ext) + " cut to " + std::to_string(size) + " bytes";
      write_file(work / "video", bytes.substr(0, size));
      std::remove((work / "avdb.bin").c_str());
      const RunResult r = ambulo({"add", "1", "video"});
      expect_orderly_end(r, what);
      expect_whole_records(work.path, what);
      EXPECT_EQ(r.status == 0, file_exists(work / "avdb.bin")) << what << ": status " << r.status;
      if (never) {
        EXPECT_EQ(r.status, 255) << what << "\n" << r.err;
      }
      ++ends[r.status];
    }
  }
  /* Both ways of ending occur: the cuts reach from nothing to nearly all. */
  EXPECT_GT(ends[0], 0);
  EXPECT_GT(ends[255], 0);
}

TEST_F(Faults, VideosWithFlippedBytesEndInOrder) {
  std::mt19937 rng(20240611);
  for (const char *ext : {"mp4", "avi", "mkv"}) {
    const std::string bytes = walk(ext);
    for (int flips : {1, 16, 256}) {
      std::string damaged = bytes;
      for (int i = 0; i < flips; ++i) {
        const size_t at = rng() % damaged.size();
        damaged[at] = (char)(damaged[at] ^ (1 + rng() % 255));
      }
      const std::string what =
          std::string(ext) + " with " + std::to_string(flips) + " bytes flipped";
      write_file(work / "video", damaged);
      std::remove((work / "avdb.bin").c_str());
      const RunResult r = ambulo({"add", "1", "video"});
      expect_orderly_end(r, what);
      expect_whole_records(work.path, what);
      EXPECT_EQ(r.status == 0, file_exists(work / "avdb.bin")) << what << ": status " << r.status;
    }
  }
}

/* As root every file mode can be overridden, so a database that cannot be
 * created is made from what even root cannot open for writing. */
TEST_F(Faults, DatabaseThatCannotBeCreatedEndsTheRunAfterTheCycle) {
  struct Case {
    const char *name;
    void (*prepare)(const std::string &dir);
    const char *reason;
  };
  const Case cases[] = {
      {"avdb.bin is a folder",
       [](const std::string &dir) { std::filesystem::create_directory(dir + "/avdb.bin"); },
       "Is a directory"},
      {"avdb.bin points into a missing folder",
       [](const std::string &dir) {
         std::filesystem::create_symlink(dir + "/missing/avdb.bin", dir + "/avdb.bin");
       },
       "No such file or directory"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    copy_file(FONT_BMP, dir / "font1.bmp");
    write_file(dir / "settings.txt", kSettings);
    c.prepare(dir.path);
    const std::set<std::string> before = listing(dir.path);
    RunResult r = run_command({AMBULO_BIN, "add", "1", walk_path("mp4")}, dir.path,
                              {{"SDL_VIDEODRIVER", kHeadless}}, kTimeout);
    EXPECT_EQ(r.status, 255) << c.name << "\n" << r.err;
    const size_t cycle = r.err.find(" compos = (");
    const size_t failure = r.err.find(std::string("add_AVDB_ITEM: fopen failed: ") + c.reason);
    EXPECT_NE(cycle, std::string::npos) << c.name << "\n" << r.err;
    EXPECT_NE(failure, std::string::npos) << c.name << "\n" << r.err;
    EXPECT_LT(cycle, failure) << c.name;
    EXPECT_EQ(listing(dir.path), before) << c.name;
    if (std::filesystem::is_directory(dir / "avdb.bin")) {
      EXPECT_TRUE(std::filesystem::is_empty(dir / "avdb.bin")) << c.name;
    }
  }
}

TEST_F(Faults, ReadOnlyFolderForAnUnprivilegedUser) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  std::filesystem::permissions(
      work.path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  RunResult r = ambulo({"add", "1", walk_path("mp4")});
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_TRUE(has(r.err, "add_AVDB_ITEM: fopen failed: Permission denied")) << r.err;
  EXPECT_FALSE(file_exists(work / "avdb.bin"));
}

TEST_F(Faults, UnusableFontStopsBeforeAnythingIsWritten) {
  struct Case {
    const char *name;
    void (*prepare)(const std::string &path);
    const char *detail; /* what the font loader says first */
  };
  const Case cases[] = {
      {"empty", [](const std::string &p) { write_file(p, ""); },
       "load_font: could not load font bitmap file - "},
      {"random bytes",
       [](const std::string &p) {
         std::mt19937 rng(7);
         std::string bytes(3000, '\0');
         for (char &b : bytes) b = (char)rng();
         write_file(p, bytes);
       },
       "load_font: could not load font bitmap file - "},
      {"a folder",
       [](const std::string &p) {
         std::remove(p.c_str());
         std::filesystem::create_directory(p);
       },
       "load_font: could not load font bitmap file - "},
      {"cut in its pixels",
       [](const std::string &p) { write_file(p, read_file(p).substr(0, 2000)); },
       "load_font: could not load font bitmap file - "},
      {"without ink",
       [](const std::string &p) {
         SDL_Surface *s = make_surface(16, 8, 3);
         SDL_SaveBMP(s, p.c_str());
         SDL_FreeSurface(s);
       },
       "load_font: down scan found no glyphs\n"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    copy_file(FONT_BMP, dir / "font1.bmp");
    c.prepare(dir / "font1.bmp");
    const std::set<std::string> before = listing(dir.path);
    RunResult r = run_command({AMBULO_BIN, "add", "1", walk_path("mp4")}, dir.path,
                              {{"SDL_VIDEODRIVER", kHeadless}}, kTimeout);
    EXPECT_EQ(r.status, 255) << c.name << "\n" << r.err;
    EXPECT_TRUE(has(r.err, c.detail)) << c.name << "\n" << r.err;
    EXPECT_TRUE(has(r.err, "Could not load font1.bmp\n")) << c.name << "\n" << r.err;
    EXPECT_FALSE(has(r.err, "main: main loop entry")) << c.name;
    EXPECT_EQ(listing(dir.path), before) << c.name;
  }
}

/* Random bytes hold no key: each token is named as an unknown key with its
 * line and left out, and the run goes on with the radius the small walk
 * needs on the line after them; a token that cannot be taken (a pair
 * written with "=") refuses the whole file instead, and nothing is run or
 * written. After "original 1" the same bytes are read as the original
 * program read them, as pairs like any other text, and the run goes on. */
TEST_F(Faults, SettingsOfRandomBytesAreNamedOrRefusedUnlessReadAsTheOriginal) {
  std::mt19937 rng(99);
  for (size_t size : {64, 4096}) {
    std::string bytes(size, '\0');
    for (char &b : bytes) b = (char)rng();
    SCOPED_TRACE(std::to_string(size) + " random bytes");
    write_file(work / "settings.txt", bytes + "\n" + kSettings);
    std::remove((work / "avdb.bin").c_str());
    RunResult r = ambulo({"add", "3", walk_path("mp4")});
    EXPECT_TRUE(has(r.err, "settings.txt line 1: unknown key \"")) << r.err;
    EXPECT_FALSE(has(r.err, "Sanitizer") || has(r.err, "runtime error:")) << r.err;
    if (has(r.err, "ambulo: settings.txt refused; nothing run\n")) {
      EXPECT_EQ(r.status, 255) << r.err;
      EXPECT_FALSE(has(r.err, "main: main loop entry")) << r.err;
      EXPECT_FALSE(file_exists(work / "avdb.bin"));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(has(r.err, "         morphradius 2\n")) << r.err;
      EXPECT_EQ(read_file(work / "avdb.bin").size(), kRecordBytes);
    }

    std::remove((work / "avdb.bin").c_str());
    write_file(work / "settings.txt", "original 1\n" + bytes + "\n" + kSettings);
    r = ambulo({"add", "3", walk_path("mp4")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "opening settings\n")) << r.err;
    EXPECT_TRUE(has(r.err, "         morphradius 2\n")) << r.err;
    EXPECT_FALSE(has(r.err, "Sanitizer") || has(r.err, "runtime error:")) << r.err;
    EXPECT_EQ(read_file(work / "avdb.bin").size(), kRecordBytes);
  }
}

/* A file-size limit (as on a full disk) stops the append at every point of
 * the record; the program reports the write that fell short, ends with 255,
 * and the database keeps its old bytes. With room for the whole record the
 * same run appends it. */
TEST_F(Faults, FailedEnrolmentLeavesTheDatabaseAsItWas) {
  if (!file_exists("/usr/bin/prlimit") && !file_exists("/bin/prlimit"))
    GTEST_SKIP() << "no prlimit to run the program under a file-size limit";
  struct Cut {
    size_t room;
    int write; /* the write reported as failed */
  };
  const Cut cuts[] = {{0, 1},  {1, 1},    {63, 1},
                      {64, 2}, {70, 4},   {74, 6},
                      {76, 7}, {1000, 7}, {kRecordBytes - 1, 7}};
  ASSERT_EQ(ambulo({"add", "1", walk_path("mp4")}).status, 0);
  const std::string database = read_file(work / "avdb.bin");
  ASSERT_EQ(database.size(), kRecordBytes) << "the walk gave no gait cycle";
  for (const Cut &c : cuts) {
    write_file(work / "avdb.bin", database);
    const std::string limit = std::to_string(database.size() + c.room);
    RunResult r =
        ambulo({"add", "2", walk_path("mp4")}, {"prlimit", "--fsize=" + limit + ":" + limit});
    const std::string what = "room for " + std::to_string(c.room) + " bytes";
    EXPECT_EQ(r.status, 255) << what << "\n" << r.err;
    EXPECT_TRUE(has(
        r.err, "add_AVDB_ITEM: fwrite " + std::to_string(c.write) + " failed: File too large\n"))
        << what << "\n"
        << r.err;
    EXPECT_TRUE(has(r.err, "ambulo: subject 2 could not be stored in avdb.bin\n")) << r.err;
    EXPECT_TRUE(read_file(work / "avdb.bin") == database) << what << ": the database changed";
  }
  write_file(work / "avdb.bin", database);
  const std::string limit = std::to_string(2 * kRecordBytes);
  RunResult r =
      ambulo({"add", "2", walk_path("mp4")}, {"prlimit", "--fsize=" + limit + ":" + limit});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string db = read_file(work / "avdb.bin");
  ASSERT_EQ(db.size(), 2 * kRecordBytes);
  EXPECT_TRUE(db.substr(0, kRecordBytes) == database);
}

/* A damaged walk is never a silent success: a folder whose middle frame is
 * cut short or fails its checksum, an avi or an mkv cut in half. By default
 * the run says which frame and ends with 255, storing nothing and
 * classifying nobody in view when the damage was found; "keepdamaged 1",
 * and "original 1" as the original decoded what it could, keep what could
 * be read. An mp4 cut in half has lost the index at its end and cannot be
 * opened at all. */
TEST_F(Faults, ADamagedWalkIsNeverASilentSuccess) {
  const std::string masks = rendered_masks({"1", "1", "--size", "160x120"});
  ASSERT_FALSE(masks.empty());
  std::vector<std::string> frames;
  for (const auto &e : std::filesystem::directory_iterator(masks))
    frames.push_back(e.path().filename().string());
  std::sort(frames.begin(), frames.end());
  const size_t middle = frames.size() / 2; /* its number is middle + 1 */
  const std::string count = std::to_string(frames.size());
  auto damaged_folder = [&](const std::string &name, bool checksum) {
    const std::string dir = work / name;
    std::filesystem::create_directory(dir);
    for (const std::string &f : frames) copy_file(masks + "/" + f, dir + "/" + f);
    std::string png = read_file(dir + "/" + frames[middle]);
    if (checksum)
      png[png.find("IDAT") + 8] ^= 0x55; /* a data byte: its chunk's CRC no longer holds */
    else
      png.resize(png.size() / 2);
    write_file(dir + "/" + frames[middle], png);
    return dir;
  };
  auto half = [&](const std::string &ext) {
    const std::string bytes = walk(ext);
    write_file(work / ("half." + ext), bytes.substr(0, bytes.size() / 2));
    return work / ("half." + ext);
  };
  const std::string frame_line =
      "ambulo: cannot read frame " + std::to_string(middle + 1) + " of " + count + " of ";
  struct Walk {
    const char *what;
    std::string source;
    std::string says; /* the line naming the damage */
    bool opens;       /* false: it cannot even be opened */
  };
  const Walk walks[] = {
      {"a folder with a frame cut short", damaged_folder("cut", false), frame_line, true},
      {"a folder with a frame failing its checksum", damaged_folder("crc", true), frame_line, true},
      {"an avi cut in half", half("avi"), "\" is damaged: the data of frame ", true},
      {"an mkv cut in half", half("mkv"), "\" is damaged: the file ends after frame ", true},
      {"an mp4 cut in half", half("mp4"), "ambulo: cannot open video \"", false},
  };
  write_file(work / "settings.txt", "");
  ASSERT_EQ(ambulo({"add", "1", masks}).status, 0);
  const std::string gallery = read_file(work / "avdb.bin");
  ASSERT_EQ(gallery.size(), kRecordBytes);
  struct Run {
    const char *settings, *mode;
    bool kept; /* what could be read is enrolled or classified */
  };
  /* One walker, its first cycle taken ("tracks 0", "cycles 0"): its result
   * comes long before the damage at the end; its enrolment is still undone
   * (a file's enrolments wait for its end). */
  const Run runs[] = {{"", "add", false},
                      {"", "classify", false},
                      {"tracks 0\ncycles 0\n", "add", false},
                      {"tracks 0\ncycles 0\n", "classify", false},
                      {"keepdamaged 1\n", "add", true},
                      {"keepdamaged 1\n", "classify", true},
                      {"original 1\n", "classify", true}};
  for (const Walk &w : walks) {
    for (const Run &run : runs) {
      const std::string what = std::string(w.what) + ", " + run.mode + " [" + run.settings + "]";
      SCOPED_TRACE(what);
      write_file(work / "settings.txt", run.settings);
      write_file(work / "avdb.bin", gallery);
      const bool adding = std::string(run.mode) == "add";
      std::vector<std::string> args = {run.mode};
      if (adding) args.push_back("2");
      args.push_back(w.source);
      const RunResult r = ambulo(args);
      EXPECT_TRUE(has(r.err, w.says)) << r.err;
      if (w.opens && run.kept) {
        EXPECT_EQ(r.status, 0) << r.err;
        /* The original's first cycle may not come in half a folder; the
         * rest gives the walker of what was read. */
        if (std::string(run.settings) == "original 1\n") continue;
        if (adding) {
          EXPECT_EQ(read_file(work / "avdb.bin").size(), 2 * kRecordBytes);
        } else {
          EXPECT_TRUE(has(r.out, "most likely subject id=")) << r.out;
        }
        continue;
      }
      EXPECT_EQ(r.status, 255) << r.err;
      EXPECT_TRUE(read_file(work / "avdb.bin") == gallery) << "something was stored";
      if (!w.opens) continue;
      /* A walker who left before the damage was found is classified as it
       * left, and the last line counts those answers; nobody after. */
      size_t answered = 0;
      for (size_t at = 0; (at = r.out.find("most likely subject id=", at)) != std::string::npos;
           ++at)
        ++answered;
      const std::string done = adding          ? "nothing stored"
                               : answered == 0 ? "nobody classified"
                                               : "nobody classified after the " +
                                                     std::to_string(answered) + " answer" +
                                                     (answered == 1 ? "" : "s") + " above";
      EXPECT_TRUE(
          has(r.err, " is damaged; " + done + " (\"keepdamaged 1\" keeps what could be read)\n"))
          << r.err;
      /* Silhouettes give their walker at the end of the walk, after the
       * damage: nobody. */
      if (w.says == frame_line) {
        EXPECT_EQ(answered, 0u) << r.out;
      }
    }
  }
}

/* What the program reads beside it: only regular files. A FIFO, a link
 * to a device, or a folder in place of the database, the projection or the
 * font picture ends the run at once with a line naming it (status 255),
 * never a wait on the FIFO or an endless read of /dev/zero; and a
 * projection whose floats are all 3e38 (with a right checksum) is refused
 * as it is loaded, before any walker could be named through it. A file of
 * random bytes as the database is no database: refused, and left as it
 * is. */
TEST_F(Faults, SpecialFilesBesideTheProgramAreRefused) {
  ASSERT_EQ(ambulo({"add", "1", walk_path("mp4")}).status, 0);
  const std::string database = read_file(work / "avdb.bin");
  /* A projection of 1 dimension a band, every float 3e38. */
  std::string huge = std::string("AMBPROJ\x1a", 8);
  for (uint32_t v : {2u, 64u, 8u, 8u, 512u, 1u, 2u, 4u, 0u, 0u})
    for (int k = 0; k < 4; ++k) huge += (char)(v >> (8 * k));
  const float big = 3e38f;
  uint32_t bits;
  memcpy(&bits, &big, 4);
  for (size_t i = 0; i < 8 * 512 * 2 + 64 * 64; ++i)
    for (int k = 0; k < 4; ++k) huge += (char)(bits >> (8 * k));
  const uint32_t crc = crc32_of(huge);
  for (int k = 0; k < 4; ++k) huge += (char)(crc >> (8 * k));

  auto fifo = [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); };
  std::string noise(1 << 20, '\0');
  std::mt19937 rng(11);
  for (char &b : noise) b = (char)rng();
  auto random_mb = [&](const std::string &p) { write_file(p, noise); };
  struct Case {
    const char *what;
    const char *mode; /* "add" or "classify" */
    const char *file;
    std::function<void(const std::string &)> make;
    std::string says;
  };
  const Case cases[] = {
      {"the database a FIFO (classify)", "classify", "avdb.bin", fifo,
       "classify_AVDB_ITEM: \"avdb.bin\" is not a regular file (it is a FIFO)\n"},
      {"the database a FIFO (add)", "add", "avdb.bin", fifo,
       "add_AVDB_ITEM: \"avdb.bin\" is not a regular file (it is a FIFO)\n"},
      {"the database a link to /dev/zero", "classify", "avdb.bin",
       [](const std::string &p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
       "classify_AVDB_ITEM: \"avdb.bin\" is not a regular file (it is a character device)\n"},
      {"the projection a FIFO", "classify", "projection.bin", fifo,
       "ambulo: cannot read the projection \"projection.bin\": it is not a regular file\n"},
      {"the projection all 3e38", "classify", "projection.bin",
       [&](const std::string &p) { write_file(p, huge); },
       "ambulo: \"projection.bin\" holds a value out of range: mean 3e+38 of band 0, input 0 "
       "(must be -1 to 2)\n"},
      {"the font picture a FIFO", "classify", "font1.bmp", fifo,
       "load_font: could not load font bitmap file - : font1.bmp is not a regular file\n"},
      {"the database 1 MB of random bytes (classify)", "classify", "avdb.bin", random_mb,
       "classify_AVDB_ITEM: \"avdb.bin\" is not a database: at byte 0, "},
      {"the database 1 MB of random bytes (add)", "add", "avdb.bin", random_mb,
       "add_AVDB_ITEM: \"avdb.bin\" is not a database: at byte 0, "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    copy_file(FONT_BMP, dir / "font1.bmp");
    write_file(dir / "settings.txt", kSettings);
    write_file(dir / "avdb.bin", database);
    std::filesystem::remove(dir / c.file);
    c.make(dir / c.file);
    std::vector<std::string> argv = {AMBULO_BIN, c.mode};
    if (std::string(c.mode) == "add") argv.push_back("2");
    argv.push_back(walk_path("mp4"));
    RunResult r = run_command(argv, dir.path, {{"SDL_VIDEODRIVER", kHeadless}}, 60);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_TRUE(has(r.err, c.says)) << r.err;
    EXPECT_EQ(answers(r.out), std::vector<int>{}) << r.out;
    EXPECT_FALSE(has(r.err, "nobody is enrolled")) << r.err;
    if (std::string(c.file) == "avdb.bin" && std::filesystem::is_regular_file(dir / c.file)) {
      EXPECT_TRUE(read_file(dir / c.file) == noise) << "the file was changed";
    }
  }
}

/* Without a font in the working folder the program takes the one beside
 * it (or the installed one); with "original 1", which looked in the working
 * folder only, it stops as the original did. */
TEST_F(Faults, AMissingFontIsLookedForBesideTheProgramButNotAsTheOriginal) {
  std::remove((work / "font1.bmp").c_str());
  RunResult r = ambulo({"add", "1", walk_path("mp4")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(work / "avdb.bin").size(), kRecordBytes);
  std::remove((work / "avdb.bin").c_str());
  write_file(work / "settings.txt", std::string(kSettings) + "original 1\n");
  r = ambulo({"add", "1", walk_path("mp4")});
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_TRUE(has(r.err, "load_font: could not load font bitmap file - ")) << r.err;
  EXPECT_TRUE(has(r.err, "Could not load font1.bmp\n")) << r.err;
  EXPECT_FALSE(has(r.err, "main: main loop entry")) << r.err;
  EXPECT_FALSE(file_exists(work / "avdb.bin"));
}

/* The whole program under valgrind's memcheck, enrolment then
 * classification: no invalid access, no use of an undefined value, no block
 * lost. */
TEST_F(Faults, AddAndClassifyRunCleanUnderMemcheck) {
#if defined(AMBULO_ASAN)
  GTEST_SKIP() << "memcheck cannot run a sanitizer build";
#else
  if (!file_exists("/usr/bin/valgrind")) GTEST_SKIP() << "no valgrind";
  const std::vector<std::string> memcheck = {"valgrind", "-q", "--error-exitcode=99",
                                             "--leak-check=full",
                                             "--errors-for-leak-kinds=definite"};
  /* valgrind stops at instructions its emulated processor lacks; on some
   * virtual machines a system library that the video libraries load runs
   * one at start-up, before any of our code. That is valgrind's limit, not
   * a fault of ours: the version line alone shows it. */
  RunResult probe = ambulo({"--version"}, memcheck);
  if (probe.status == 128 + SIGILL && has(probe.err, "Illegal opcode"))
    GTEST_SKIP() << "valgrind cannot run the libraries here:\n" << probe.err;
  ASSERT_EQ(probe.status, 0) << probe.err;
  RunResult r = ambulo({"add", "1", walk_path("mp4")}, memcheck);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(read_file(work / "avdb.bin").size(), kRecordBytes);
  r = ambulo({"classify", walk_path("mp4")}, memcheck);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "most likely subject id=1\n")) << r.out;
#endif
}

}  // namespace
