/* Tests of a folder of silhouette frames as a source: the natural order of
 * frame names, which entries are frames, the frames handed out through the
 * source handle, every way opening refuses a folder (with its one line on
 * standard error), a frame found broken while reading, and the stop flag.
 * The frames are small PNG files written with libpng (testutil_png.h). */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "frame_folder.h"
#include "frame_source.h"
#include "testutil.h"
#include "testutil_png.h"

namespace {

// Brings a comparison result down to -1, 0 or 1, since only its sign matters to the tests: 7 gives
// 1 - 0 = 1, -3 gives 0 - 1 = -1, and 0 stays 0.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(FrameFolderOrder, NamesCompareByTheirNumbers) {
  struct Pair {
    const char *a, *b;
    int order; /* sign of compare_frame_names(a, b) */
  } pairs[] = {
      {"f2.png", "f10.png", -1},
      {"f9.png", "f10.png", -1},
      {"f10.png", "f100.png", -1},
      {"f99.png", "f100.png", -1},
      {"frame-0002.png", "frame-0010.png", -1},
      {"f08.png", "f7.png", 1},      /* leading zeros count for nothing */
      {"f007.png", "f7.png", -1},    /* the same number: byte by byte */
      {"f7.png", "f07.png", 1},      /* ... either way round */
      {"f0.png", "f00.png", -1},     /* zero padded zeros */
      {"a1b2.png", "a1b10.png", -1}, /* letters around digits */
      {"a2b1.png", "a1b9.png", 1},
      {"x10y.png", "x9z.png", 1},
      {"take2-f3.png", "take10-f1.png", -1},
      {"f.png", "f1.png", -1}, /* '.' comes before the digits */
      {"frame", "frame1", -1}, /* a prefix first */
      {"1a", "a1", -1},        /* digits before letters, as bytes */
      {"B1", "a1", -1},        /* case as bytes */
      {"f123456789012345678901234567890", "f123456789012345678901234567891", -1}, /* no overflow */
      {"f99999999999999999999", "f100000000000000000000", -1},
      {"f5.png", "f5.png", 0},
  };
  for (const Pair &p : pairs) {
    SCOPED_TRACE(std::string(p.a) + " vs " + p.b);
    // Both directions are checked, because a comparison that is right one way and not its mirror
    // would break std::sort. For the equal pair the expected order is 0 both ways.
    EXPECT_EQ(sign(compare_frame_names(p.a, p.b)), p.order);
    EXPECT_EQ(sign(compare_frame_names(p.b, p.a)), -p.order);
  }
}

// The expected list is written out by hand, and no two names in it compare equal, though some
// differ only in zero padding (f0001, f01, f1). That leaves exactly one sorted result, so whole
// lists can be compared after any shuffle.
TEST(FrameFolderOrder, ListingIsInNaturalOrderWhateverTheDirectorySays) {
  const std::vector<std::string> expected{
      "0.png",   "1.png",    "f.png",     "f0001.png", "f01.png",   "f1.png",
      "f1a.png", "f1b.png",  "f2.png",    "f10.png",   "f010b.png", "f10b.png",
      "f11.png", "f100.png", "g2h03.png", "g2h3.png",  "g2h10.png", "g10h1.png"};
  /* The order itself is total: sorting any shuffle gives the same list. */
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> names = expected;
    std::shuffle(names.begin(), names.end(), rng);
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
      return compare_frame_names(a.c_str(), b.c_str()) < 0;
    });
    ASSERT_EQ(names, expected);
  }
  TempDir dir;
  std::vector<std::string> shuffled = expected;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  // The files are created in shuffled order and left empty: listing must go by name and kind of
  // entry, and does not look inside. Whether a file holds a picture is settled only when the
  // folder is opened as a source.
  for (const std::string &n : shuffled) write_file(dir / n, "");
  std::vector<std::string> listed;
  std::string message;
  ASSERT_EQ(list_frame_folder(dir.path.c_str(), &listed, &message), 0) << message;
  EXPECT_EQ(listed, expected);
}

TEST(FrameFolderOrder, DotFilesAndSubfoldersAreNoFrames) {
  TempDir dir;
  write_file(dir / "f2.png", "");
  write_file(dir / "f1.png", "");
  write_file(dir / ".f0.png", "");   /* hidden */
  write_file(dir / ".DS_Store", ""); /* hidden */
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  write_file(dir / "sub/f3.png", "");                        /* inside a subfolder */
  ASSERT_EQ(mkdir((dir / "f4.png").c_str(), 0700), 0);       /* a folder named like a frame */
  // A relative link target is resolved from the folder that holds the link, so this reaches the
  // sub made above and f6.png reaches f1.png next to it.
  ASSERT_EQ(symlink("sub", (dir / "f5.png").c_str()), 0);    /* a link to a folder */
  ASSERT_EQ(symlink("f1.png", (dir / "f6.png").c_str()), 0); /* a link to a file: a frame */
  ASSERT_EQ(symlink("absent.png", (dir / "f7.png").c_str()),
            0); /* dangling: a frame, refused later */
  std::vector<std::string> listed;
  // The message pointer may be null when the caller does not want the text.
  ASSERT_EQ(list_frame_folder(dir.path.c_str(), &listed, nullptr), 0);
  EXPECT_EQ(listed, (std::vector<std::string>{"f1.png", "f2.png", "f6.png", "f7.png"}));

  std::string message;
  // The list still holds the four names from the call before, so finding it empty afterwards
  // proves that a failed listing clears it and leaves no stale names.
  EXPECT_EQ(list_frame_folder((dir / "absent").c_str(), &listed, &message), -1);
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  EXPECT_TRUE(listed.empty());
}

/* A w x h mask frame whose walker pixels are those with (x + y + seed) % 3
 * == 0, as 0 and 255. */
std::string frame_png(int w, int h, int seed) {
  // With seed 0 the pixels (0, 0), (3, 0) and (1, 2) are 255 and (1, 0) is 0. Seeds 0, 1 and 2
  // give three different masks, but seed 3 repeats seed 0, so frames that must be told apart need
  // seeds that differ modulo 3.
  return png_bytes(
      grey_picture(w, h, [seed](int x, int y) { return (x + y + seed) % 3 == 0 ? 255 : 0; }));
}

// Reads one pixel of a packed mask: a row takes l words of 32 pixels, the leftmost pixel in the
// lowest bit. For x = 34 the word is 34 >> 5 = 1 and the bit 34 & 31 = 2. The row offset is
// computed as size_t so that a large mask cannot overflow an int.
bool walker(const BIT32IMAGE *m, int x, int y) {
  return (m->bits[(size_t)y * m->l + (x >> 5)] >> (x & 31)) & 1u;
}

// Checks size and every pixel against the pattern of frame_png for the same seed. A failing ASSERT
// here returns from this helper only: the null and size checks protect the pixel loop, but the
// calling test carries on.
void expect_frame(const BIT32IMAGE *m, int w, int h, int seed) {
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->w, w);
  ASSERT_EQ(m->h, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ASSERT_EQ(walker(m, x, y), (x + y + seed) % 3 == 0) << "pixel " << x << "," << y;
}

// Lets a unique_ptr close the source on every way out of a test, an early return from an ASSERT
// included. The deleter is not called for a null pointer, so a refused opening closes nothing.
struct SourceClose {
  void operator()(FRAME_SOURCE *s) const { close_FRAME_SOURCE(s); }
};
using Source = std::unique_ptr<FRAME_SOURCE, SourceClose>;

// Frame n must carry seed n - 1, so plain byte order, which puts f10 before f2, would fail at the
// second frame. The width of 35 makes each row run 3 pixels into a second 32-bit word.
TEST(FrameFolderSource, HandsOutTheMasksInOrder) {
  TempDir dir;
  /* Written out of order; seeds say which frame is which. */
  write_file(dir / "f10.png", frame_png(35, 4, 2));
  write_file(dir / "f1.png", frame_png(35, 4, 0));
  write_file(dir / "f2.png", frame_png(35, 4, 1));
  // Starts at a value that a successful opening must not leave, so the check for VIDEO_END_NONE
  // shows that it was really written.
  VIDEO_END why = VIDEO_END_STREAM;
  Source src(open_FRAME_SOURCE(dir.path.c_str(), nullptr, &why));
  ASSERT_TRUE(src);
  EXPECT_EQ(why, VIDEO_END_NONE);
  EXPECT_EQ(live_FRAME_SOURCE(src.get()), 0);
  set_timeout_FRAME_SOURCE(src.get(), 1);             /* nothing to wait for */
  set_work_FRAME_SOURCE(src.get(), nullptr, nullptr); /* no decoding thread */
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    SOURCE_FRAME f;
    // Fills the struct with junk, so that a null picture and the right sizes can only come from
    // the call and not from memory that happened to be zero.
    memset(&f, 0x5A, sizeof f);
    ASSERT_EQ(next_FRAME_SOURCE(src.get(), &f), 1);
    EXPECT_EQ(f.number, n);
    EXPECT_EQ(f.w, 35);
    EXPECT_EQ(f.h, 4);
    EXPECT_EQ(f.picture, nullptr);
    expect_frame(f.mask, 35, 4, n - 1);
    // The end is not reported together with the last frame: after frame 3 the reason is still
    // NONE, and only the next call, which finds nothing more, turns it into STREAM.
    EXPECT_EQ(end_FRAME_SOURCE(src.get()), VIDEO_END_NONE);
    EXPECT_EQ(waited_FRAME_SOURCE(src.get()), 0);
  }
  SOURCE_FRAME f;
  EXPECT_EQ(next_FRAME_SOURCE(src.get(), &f), 0);
  EXPECT_EQ(end_FRAME_SOURCE(src.get()), VIDEO_END_STREAM);
  EXPECT_EQ(next_FRAME_SOURCE(src.get(), &f), 0) << "and after the end";
  EXPECT_EQ(end_FRAME_SOURCE(src.get()), VIDEO_END_STREAM);
}

TEST(FrameFolderSource, AFolderWithATrailingSlashOpensTheSame) {
  TempDir dir;
  write_file(dir / "a.png", frame_png(3, 2, 1));
  // The capture file lies inside the folder being opened. Its name starts with a dot, so it is not
  // taken for a frame.
  StderrCapture err(dir / ".stderr");
  Source src(open_FRAME_SOURCE((dir.path + "/").c_str(), nullptr, nullptr));
  ASSERT_TRUE(src);
  SOURCE_FRAME f;
  ASSERT_EQ(next_FRAME_SOURCE(src.get(), &f), 1);
  expect_frame(f.mask, 3, 2, 1);
  EXPECT_EQ(err.finish(), "") << "a good folder opens quietly";
}

/* A folder, made by `make` in dir, that opening must refuse. */
struct BadFolder {
  const char *name;
  // A plain function pointer is enough, as the lambdas in the table capture nothing and get the
  // folder as their argument.
  void (*make)(const std::string &dir);
  const char *file;  /* the file the message names ("" for none) */
  const char *words; /* what it says of it */
};

TEST(FrameFolderSource, OpeningRefusesABadFolderWithOneLine) {
  const BadFolder cases[] = {
      {"empty",
       [](const std::string &d) {
         // The folder does hold good pictures, but one is hidden and the other sits in a
         // subfolder, so neither counts and the folder is as good as empty.
         write_file(d + "/.hidden.png", frame_png(4, 4, 0));
         EXPECT_EQ(mkdir((d + "/sub").c_str(), 0700), 0);
         write_file(d + "/sub/f1.png", frame_png(4, 4, 0));
       },
       "", "no frames"},
      {"sizes differ",
       [](const std::string &d) {
         write_file(d + "/f1.png", frame_png(4, 4, 0));
         write_file(d + "/f2.png", frame_png(4, 4, 1));
         // Only the third frame differs, so sizes must be compared through the whole folder at
         // opening. The message gives width before height, 5x4.
         write_file(d + "/f3.png", frame_png(5, 4, 2));
       },
       "f3.png", "is 5x4, but the first frame"},
      {"a file that is no PNG",
       [](const std::string &d) {
         write_file(d + "/f1.png", frame_png(4, 4, 0));
         write_file(d + "/f2.png", "walker\n");
       },
       "f2.png", "not a PNG"},
      {"an empty file",
       [](const std::string &d) {
         write_file(d + "/f1.png", "");
         write_file(d + "/f2.png", frame_png(4, 4, 0));
       },
       "f1.png", "empty"},
      {"a broken header",
       [](const std::string &d) {
         write_file(d + "/f1.png", frame_png(4, 4, 0));
         // 20 bytes are the 8-byte PNG signature, the length and type of the header chunk (4 + 4)
         // and the width (4). The file is recognised as a PNG, but its height is missing.
         write_file(d + "/f2.png", frame_png(4, 4, 0).substr(0, 20));
       },
       "f2.png", "truncated"},
      {"a dangling link",
       [](const std::string &d) {
         write_file(d + "/f1.png", frame_png(4, 4, 0));
         EXPECT_EQ(symlink("gone.png", (d + "/f2.png").c_str()), 0);
       },
       "f2.png", "cannot open (No such file or directory)"},
      {"a pipe among the frames",
       [](const std::string &d) {
         write_file(d + "/f1.png", frame_png(4, 4, 0));
         // A plain blocking open of a pipe that has no writer waits forever, so this case would
         // hang, not fail, if opening a frame waited that way.
         EXPECT_EQ(mkfifo((d + "/f2.png").c_str(), 0600), 0);
       },
       "f2.png", "not a regular file"},
  };
  for (const BadFolder &c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The frames get a folder of their own, which keeps the capture file, here without a leading
    // dot, from being listed as a frame.
    const std::string frames = dir / "frames";
    ASSERT_EQ(mkdir(frames.c_str(), 0700), 0);
    c.make(frames);
    StderrCapture err(dir / "stderr.txt");
    VIDEO_END why = VIDEO_END_NONE;
    Source src(open_FRAME_SOURCE(frames.c_str(), nullptr, &why));
    const std::string said = err.finish();
    EXPECT_FALSE(src);
    EXPECT_EQ(why, VIDEO_END_ERROR);
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // line begins with the prefix.
    EXPECT_EQ(said.rfind("ambulo: cannot open frame folder \"" + frames + "\": ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    if (*c.file) {
      EXPECT_NE(said.find("\"" + frames + "/" + c.file + "\""), std::string::npos) << said;
    }
    EXPECT_NE(said.find(c.words), std::string::npos) << said;
  }
}

/* Files the user may not read; the superuser reads them all, so there the
 * pipe and the dangling link above stand for them. */
TEST(FrameFolderSource, UnreadableFrameOrFolderIsRefused) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads files without read permission";
  TempDir dir;
  write_file(dir / "f1.png", frame_png(4, 4, 0));
  write_file(dir / "f2.png", frame_png(4, 4, 1));
  ASSERT_EQ(chmod((dir / "f2.png").c_str(), 0), 0);
  {
    // The inner block ends this capture before the second one starts on the same file name.
    StderrCapture err(dir / ".stderr");
    VIDEO_END why = VIDEO_END_NONE;
    EXPECT_FALSE(Source(open_FRAME_SOURCE(dir.path.c_str(), nullptr, &why)));
    EXPECT_EQ(why, VIDEO_END_ERROR);
    const std::string said = err.finish();
    EXPECT_NE(said.find("f2.png\": cannot open (Permission denied)"), std::string::npos) << said;
  }
  // The frame is made readable again, so that the next refusal can come only from the folder
  // itself.
  ASSERT_EQ(chmod((dir / "f2.png").c_str(), 0600), 0);
  // Mode 0300 keeps write and search but takes away read: files can still be created by name, as
  // the capture file below is, while listing the folder fails.
  ASSERT_EQ(chmod(dir.path.c_str(), 0300), 0); /* no listing */
  StderrCapture err(dir / ".stderr");
  EXPECT_FALSE(Source(open_FRAME_SOURCE(dir.path.c_str(), nullptr, nullptr)));
  const std::string said = err.finish();
  // Permission is given back before the last check, since whatever lists the folder later, to
  // clear it away for instance, needs to read it.
  EXPECT_EQ(chmod(dir.path.c_str(), 0700), 0);
  EXPECT_NE(said.find("cannot read it (Permission denied)"), std::string::npos) << said;
}

TEST(FrameFolderSource, ABrokenFrameEndsTheFramesAsDamaged) {
  TempDir dir;
  const std::string frames = dir / "frames";
  ASSERT_EQ(mkdir(frames.c_str(), 0700), 0);
  write_file(frames + "/f1.png", frame_png(40, 30, 0));
  write_file(frames + "/f2.png", frame_png(40, 30, 1));
  const std::string good = frame_png(40, 30, 2);
  // The last 12 bytes of a PNG are its closing IEND chunk, so cutting 16 also takes the 4-byte
  // checksum off the chunk before it. Opening still succeeds, and the damage shows only when the
  // frame is decoded.
  write_file(frames + "/f3.png", good.substr(0, good.size() - 16)); /* header whole, data cut */
  // A whole frame after the broken one: reading must stop at the damage and not skip ahead to this
  // one.
  write_file(frames + "/f4.png", frame_png(40, 30, 0));

  StderrCapture err(dir / "stderr.txt");
  VIDEO_END why = VIDEO_END_ERROR;
  Source src(open_FRAME_SOURCE(frames.c_str(), nullptr, &why));
  // The streamed text is evaluated only if the assertion fails, so on success the capture is
  // finished just once, by the check below.
  ASSERT_TRUE(src) << "the headers are whole: " << err.finish();
  EXPECT_EQ(why, VIDEO_END_NONE);
  EXPECT_EQ(err.finish(), "");

  // A second capture separates what reading says from what opening said.
  StderrCapture err2(dir / "stderr2.txt");
  SOURCE_FRAME f;
  for (int n = 1; n <= 2; ++n) {
    ASSERT_EQ(next_FRAME_SOURCE(src.get(), &f), 1) << "frame " << n;
    expect_frame(f.mask, 40, 30, n - 1);
  }
  EXPECT_EQ(next_FRAME_SOURCE(src.get(), &f), 0);
  EXPECT_EQ(end_FRAME_SOURCE(src.get()), VIDEO_END_DAMAGED);
  EXPECT_EQ(next_FRAME_SOURCE(src.get(), &f), 0) << "nothing after the broken frame";
  EXPECT_EQ(end_FRAME_SOURCE(src.get()), VIDEO_END_DAMAGED);
  // Taken after both failing calls and compared as a whole, so it also proves that asking again
  // prints no second line.
  const std::string said = err2.finish();
  EXPECT_EQ(said, "ambulo: cannot read frame 3 of 4 of \"" + frames + "\": \"" + frames +
                      "/f3.png\": truncated PNG data (the file ends early)\n");
  // The source keeps the reason as text of its own, worded differently from the printed line and
  // without the program name or the newline.
  EXPECT_STREQ(damage_FRAME_SOURCE(src.get()),
               ("frame 3 of 4 cannot be read: \"" + frames +
                "/f3.png\": truncated PNG data (the file ends early)")
                   .c_str());
}

TEST(FrameFolderSource, TheStopFlagEndsOpeningAndFrames) {
  TempDir dir;
  write_file(dir / "f1.png", frame_png(4, 4, 0));
  write_file(dir / "f2.png", frame_png(4, 4, 1));
  // The source looks at the flag through the pointer on later calls too, so the flag must outlive
  // it; declared earlier, it is destroyed after src.
  volatile sig_atomic_t stop = 0;
  VIDEO_OPTIONS opts;
  default_VIDEO_OPTIONS(&opts);
  opts.stop = &stop;
  Source src(open_FRAME_SOURCE(dir.path.c_str(), &opts, nullptr));
  ASSERT_TRUE(src);
  SOURCE_FRAME f;
  ASSERT_EQ(next_FRAME_SOURCE(src.get(), &f), 1);
  // One frame is still unread, so the 0 that follows comes from the flag and not from the end of
  // the folder, and the reason tells the two apart.
  stop = 1;
  EXPECT_EQ(next_FRAME_SOURCE(src.get(), &f), 0);
  EXPECT_EQ(end_FRAME_SOURCE(src.get()), VIDEO_END_STOP);

  StderrCapture err(dir / ".stderr");
  VIDEO_END why = VIDEO_END_NONE;
  // The flag is still set, and the same folder that opened well before is now refused, with STOP
  // and not ERROR as the reason.
  EXPECT_FALSE(Source(open_FRAME_SOURCE(dir.path.c_str(), &opts, &why)));
  EXPECT_EQ(why, VIDEO_END_STOP);
  EXPECT_NE(err.finish().find("stopped"), std::string::npos);
}

// A name that is not an existing folder goes on to be opened as a video, so the error line speaks
// of a video and not of a frame folder.
TEST(FrameFolderSource, ANameThatIsNoFolderIsStillAVideo) {
  TempDir dir;
  StderrCapture err(dir / ".stderr");
  VIDEO_END why = VIDEO_END_NONE;
  EXPECT_FALSE(Source(open_FRAME_SOURCE((dir / "absent").c_str(), nullptr, &why)));
  EXPECT_EQ(why, VIDEO_END_ERROR);
  const std::string said = err.finish();
  EXPECT_NE(said.find("ambulo: cannot open video \"" + dir / "absent" + "\""), std::string::npos)
      << said;
  EXPECT_EQ(is_frame_folder((dir / "absent").c_str()), 0);
  EXPECT_EQ(is_frame_folder(dir.path.c_str()), 1);
  EXPECT_EQ(is_frame_folder(""), 0);
}

}  // namespace
