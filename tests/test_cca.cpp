/* Connected-component labelling: the component table, labels and statistics
 * of small drawn pictures, both limits and the state they leave, argument
 * checks, and random masks against a flood-fill reference. */
#include "cca.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <cstdlib>

/* Field-by-field comparison with a readable message (outside the anonymous
 * namespace so that lookup by argument finds them). */
bool operator==(const CONCOM &a, const CONCOM &b) {
  // Every field the tests check is compared here, so a field added to CONCOM stays unchecked until
  // it is added both here and to the printer below.
  return a.area == b.area && a.com_x == b.com_x && a.com_y == b.com_y && a.left == b.left &&
         a.right == b.right && a.top == b.top && a.bottom == b.bottom;
}
std::ostream &operator<<(std::ostream &os, const CONCOM &c) {
  return os << "{area " << c.area << ", com " << c.com_x << "," << c.com_y << ", x " << c.left
            << ".." << c.right << ", y " << c.top << ".." << c.bottom << "}";
}

namespace {

// Callers such as isolated_pixels write the foreground only and rely on the other samples starting
// at 0.
Gs new_image(int w, int h) { return Gs(create_GS16IMAGE(w, h)); }
Table new_table(int n) { return Table(create_CCAOBJS(n)); }

/* A picture drawn as text: '.' is 0, '#' is 255, '-' is -1, '*' is -32768. */
Gs draw(const std::vector<std::string> &rows) {
  // The first row alone sets the width, so rows must not be empty and all strings need the same
  // length; a longer one would spill into the next image row.
  Gs img = new_image((int)rows[0].size(), (int)rows.size());
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) {
      const char c = rows[y][x];
      // Both negative values are there because foreground means "not 0" rather than "above 0". Any
      // character not listed also becomes background.
      img->gs[y * img->w + x] = c == '#' ? 255 : c == '-' ? -1 : c == '*' ? -32768 : 0;
    }
  return img;
}

/* The image as text: '.' for 0, labels 1..9 as digits. */
std::vector<std::string> show(const GS16IMAGE *img) {
  std::vector<std::string> rows;
  for (int y = 0; y < img->h; ++y) {
    std::string r;
    for (int x = 0; x < img->w; ++x) {
      const int v = img->gs[y * img->w + x];
      // Anything outside 0..9 becomes '?', so a foreground value that was never relabelled, such
      // as 255, shows up as a mismatch instead of passing for a label.
      r += v == 0 ? '.' : (v >= 1 && v <= 9) ? (char)('0' + v) : '?';
    }
    rows.push_back(r);
  }
  return rows;
}

std::vector<int16_t> samples(const GS16IMAGE *img) {
  // A copy rather than a view, so a snapshot taken before a labelling run can still be compared
  // after the run has overwritten the image.
  return std::vector<int16_t>(img->gs, img->gs + img->w * img->h);
}

/* A recognisable filler for entries that must stay untouched. */
constexpr CONCOM kSentinel = {12345, 77, 88, 1, 2, 3, 4};

void fill_sentinel(CCAOBJS *cco) {
  // Runs to max_count and not count, because the tests also check entries beyond the ones in use.
  for (int i = 0; i < cco->max_count; ++i) cco->comps[i] = kSentinel;
}

/* Runs the labelling, returning what it wrote to standard error. */
/* Labels img into cco and returns what was written to standard error; the
 * returned status must name the same outcome as the message. */
std::string label(GS16IMAGE *img, CCAOBJS *cco) {
  testing::internal::CaptureStderr();
  const int status = cca_GS16IMAGE(img, cco);
  const std::string err = testing::internal::GetCapturedStderr();
  // Each message fragment is paired with the status that has to come with it. ": passed " covers
  // the whole family of argument checks, which differ only in what follows.
  const struct {
    const char *message;
    int status;
  } outcomes[] = {{"Link-table full", CCA_LINK_TABLE_FULL},
                  {"too many objects!", CCA_TOO_MANY_OBJECTS},
                  {": passed ", CCA_BAD_ARGUMENT}};
  // Stays CCA_DONE when no fragment is found, so a failure status without its message fails the
  // check just as a message without its status does.
  int expected = CCA_DONE;
  for (const auto &o : outcomes)
    if (err.find(o.message) != std::string::npos) expected = o.status;
  // EXPECT rather than ASSERT: the function returns a value, and the caller still gets the text to
  // compare in full.
  EXPECT_EQ(status, expected) << err;
  return err;
}

TEST(CreateCCAOBJS, NewTableIsEmptyAndZeroFilled) {
  Table t = new_table(100);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(t->max_count, 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(t->comps[i], CONCOM{}) << "entry " << i;
}

TEST(CreateCCAOBJS, CapacityIsTakenAsSixteenBits) {
  // 65541 does not fit in 16 bits and wraps to 65541 - 65536 = 5.
  Table t = new_table(65536 + 5);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->max_count, 5);
}

TEST(CreateCCAOBJS, ZeroCapacityIsRefused) {
  // 65536 wraps to 0 before the check, which is why both inputs give the same message with
  // max_count=0.
  for (int n : {0, 65536}) {
    testing::internal::CaptureStderr();
    CCAOBJS *t = create_CCAOBJS(n);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "create_CCAOBJS: passed max_count=0\n");
    EXPECT_EQ(t, nullptr) << n;
  }
}

TEST(CreateCCAOBJS, FreeAcceptsNull) { free_CCAOBJS(nullptr); }

// One drawn input with its expected label picture and component entries. Each entry lists area,
// com_x, com_y, left, right, top, bottom, the bounds being inclusive.
struct PictureCase {
  const char *what;
  std::vector<std::string> in;
  std::vector<std::string> labels;
  std::vector<CONCOM> comps;
};

// To work out an entry, take the U shape: its rows hold 2, 2, 3 and 5 pixels, so the area is 12.
// The x values add up to 24 and 24 / 12 = 2; the y values add up to 23 and 23 / 12 truncates to 1.
// The box spans columns 0..4 and rows 0..3.
const PictureCase kPictures[] = {
    {"single pixel",
     {".....", ".....", "...#."},
     {".....", ".....", "...1."},
     {{1, 3, 2, 3, 3, 2, 2}}},
    {"diagonal neighbours are two components",
     {"#.", ".#"},
     {"1.", ".2"},
     {{1, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1}}},
    {"anti-diagonal neighbours are two components",
     {".#", "#."},
     {".1", "2."},
     {{1, 1, 0, 1, 1, 0, 0}, {1, 0, 1, 0, 0, 1, 1}}},
    {"U shape merging in a lower row",
     {"#...#", "#...#", "#.#.#", "#####"},
     {"1...1", "1...1", "1.1.1", "11111"},
     {{12, 2, 1, 0, 4, 0, 3}}},
    {"two merges in one row and a right arm reaching lowest",
     {"#.#.#.", "#.#.#.", "######", ".....#"},
     {"1.1.1.", "1.1.1.", "111111", ".....1"},
     {{13, 2, 1, 0, 5, 0, 3}}},
    {"numbering by the first pixel's row, then its column",
     {"...##", "#..##", "#....", "#..#."},
     {"...11", "2..11", "2....", "2..3."},
     {{4, 3, 0, 3, 4, 0, 1}, {3, 0, 2, 0, 0, 1, 3}, {1, 3, 3, 3, 3, 3, 3}}},
    {"column 0 joins the pixel above",
     {"#..", "#..", "##."},
     {"1..", "1..", "11."},
     {{4, 0, 1, 0, 1, 0, 2}}},
    {"negative values are foreground",
     {"-.*", "--*", "..."},
     {"1.1", "111", "..."},
     {{5, 1, 0, 0, 2, 0, 1}}},
    {"centre of mass truncates", {"##"}, {"11"}, {{2, 0, 0, 0, 1, 0, 0}}},
    {"one column",
     {"#", ".", "#", "#"},
     {"1", ".", "2", "2"},
     {{1, 0, 0, 0, 0, 0, 0}, {2, 0, 2, 0, 0, 2, 3}}},
    {"full image", {"###", "###"}, {"111", "111"}, {{6, 1, 0, 0, 2, 0, 1}}},
};

// GoogleTest finds this by argument type and prints the picture's description in place of a raw
// dump of the parameter.
void PrintTo(const PictureCase &c, std::ostream *os) { *os << c.what; }

class Pictures : public testing::TestWithParam<PictureCase> {};

TEST_P(Pictures, LabelsAndStatistics) {
  const PictureCase &c = GetParam();
  Gs img = draw(c.in);
  Table t = new_table(100);
  // Filling the table first shows two things: used entries are fully overwritten, and the entry
  // just past count is left alone. The capacity of 100 is far above the component count of any
  // picture, so that extra entry exists.
  fill_sentinel(t.get());
  EXPECT_EQ(label(img.get(), t.get()), "");
  EXPECT_EQ(show(img.get()), c.labels);
  ASSERT_EQ(t->count, c.comps.size());
  for (size_t i = 0; i < c.comps.size(); ++i) EXPECT_EQ(t->comps[i], c.comps[i]) << "comp " << i;
  EXPECT_EQ(t->comps[c.comps.size()], kSentinel) << "entry past count was touched";
}

// Labels are nonzero, so a label image has the same foreground as its source, and numbering by
// first pixel in raster order must give the same numbers again.
TEST_P(Pictures, RelabellingALabelImageChangesNothing) {
  Gs img = draw(GetParam().in);
  Table t = new_table(100);
  cca_GS16IMAGE(img.get(), t.get());
  const std::vector<int16_t> first = samples(img.get());
  // Copied out because the second run writes into the same table.
  const std::vector<CONCOM> comps(t->comps, t->comps + t->count);
  cca_GS16IMAGE(img.get(), t.get());
  EXPECT_EQ(samples(img.get()), first);
  EXPECT_EQ(std::vector<CONCOM>(t->comps, t->comps + t->count), comps);
}

INSTANTIATE_TEST_SUITE_P(Cca, Pictures, testing::ValuesIn(kPictures));

TEST(Cca, EmptyImageGivesNoComponentsAndLeavesTheTable) {
  Gs img = new_image(64, 8);
  Table t = new_table(10);
  fill_sentinel(t.get());
  // A count left over from earlier use; the 0 expected below can then only come from the call
  // itself.
  t->count = 4;
  EXPECT_EQ(label(img.get(), t.get()), "");
  EXPECT_EQ(t->count, 0);
  EXPECT_EQ(samples(img.get()), std::vector<int16_t>(64 * 8, 0));
  for (int i = 0; i < 10; ++i) EXPECT_EQ(t->comps[i], kSentinel);
}

/* A U (which takes two provisional labels) followed by `dots` isolated
 * pixels along row 0: 1 + dots components. */
Gs u_and_dots(int dots) {
  // Column 3 stays empty between the U and the first dot at column 4, and dots are two columns
  // apart, so nothing touches. With 98 dots the image is 200 wide.
  Gs img = new_image(4 + 2 * dots, 3);
  // Pairs are x, y. The arms at columns 0 and 2 meet only in row 2, so each arm gets its own
  // provisional label before the merge.
  const int u[][2] = {{0, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
  for (auto [x, y] : u) img->gs[y * img->w + x] = 255;
  for (int j = 0; j < dots; ++j) img->gs[4 + 2 * j] = 255;
  return img;
}

// The U and 98 dots make 99 components from 100 provisional labels, so it is the number after
// merging that is held against the capacity of 100.
TEST(CcaLimits, CapacityMinusOneComponentsFit) {
  Gs img = u_and_dots(98);
  Table t = new_table(100);
  fill_sentinel(t.get());
  EXPECT_EQ(label(img.get(), t.get()), "");
  ASSERT_EQ(t->count, 99);
  EXPECT_EQ(t->comps[0], (CONCOM{7, 1, 1, 0, 2, 0, 2}));
  // The U is component 1 in comps[0], so dot j sits in comps[1 + j] with label 2 + j: the
  // provisional label lost in the merge leaves no gap in the final numbering.
  for (int j = 0; j < 98; ++j) {
    const uint16_t x = 4 + 2 * j;
    EXPECT_EQ(t->comps[1 + j], (CONCOM{1, x, 0, x, x, 0, 0}));
    EXPECT_EQ(img->gs[x], 2 + j);
  }
  EXPECT_EQ(t->comps[99], kSentinel);
  EXPECT_EQ(img->gs[2 * img->w + 2], 1) << "the U's right arm joins its left";
}

TEST(CcaLimits, ReachingCapacityFailsAndLeavesProvisionalLabels) {
  // One dot more than in the test above gives exactly 100 components. A count equal to the
  // capacity is already a failure, hence 99 as the most that fit.
  Gs img = u_and_dots(99);
  Table t = new_table(100);
  fill_sentinel(t.get());
  EXPECT_EQ(label(img.get(), t.get()), "cca_GS16IMAGE: too many objects!\n");
  EXPECT_EQ(t->count, 100);
  // The starting values of an entry before any pixel is added: left and top begin at the width and
  // height so that the first pixel lowers them, while right and bottom begin at 0 and can only
  // grow.
  const CONCOM initial = {0, 0, 0, img->w, 0, 3, 0};
  for (int i = 0; i < 100; ++i) EXPECT_EQ(t->comps[i], initial) << "entry " << i;
  /* Pass-1 labels: the U's arms 1 and 2 (its bottom row switching to 2 under
   * the right arm), then the dots 3, 4, ... */
  EXPECT_EQ(show(img.get())[0].substr(0, 3), "1.2");
  EXPECT_EQ(show(img.get())[1].substr(0, 3), "1.2");
  // Pixel (1,2) takes 1 from its left. Pixel (2,2) has 1 on the left and 2 above, and a merge
  // keeps the upper root, so it gets 2.
  EXPECT_EQ(show(img.get())[2].substr(0, 3), "112");
  // Dots start at 3 here and at 2 in the successful case, because the renumbering that closes the
  // gap after the merge has not happened.
  for (int j = 0; j < 99; ++j) EXPECT_EQ(img->gs[4 + 2 * j], 3 + j) << "dot " << j;
}

// The smallest case of the same rule: one component reaches a capacity of 1. The image is 1 x 1,
// so left and top keep their starting value of 1.
TEST(CcaLimits, TableOfOneHoldsNothing) {
  Gs img = draw({"#"});
  Table t = new_table(1);
  EXPECT_EQ(label(img.get(), t.get()), "cca_GS16IMAGE: too many objects!\n");
  EXPECT_EQ(t->count, 1);
  EXPECT_EQ(t->comps[0], (CONCOM{0, 0, 0, 1, 0, 1, 0}));
}

/* Isolated pixels on every other column of the even rows of 640 x 480,
 * the first n of them set. */
Gs isolated_pixels(int n) {
  Gs img = new_image(640, 480);
  // Each used row holds 320 pixels. Pixel k = 9998 lies in row 2 * 31 = 62 at column 2 * 78 = 156.
  // Since columns and rows are both skipped, every pixel needs a label of its own.
  for (int k = 0; k < n; ++k) img->gs[(2 * (k / 320)) * 640 + 2 * (k % 320)] = 255;
  return img;
}

TEST(CcaLimits, NineThousandNineHundredNinetyNineLabelsFit) {
  Gs img = isolated_pixels(9999);
  // A capacity of 10000 keeps the table's own limit out of play: 9999 components are still below
  // it.
  Table t = new_table(10000);
  EXPECT_EQ(label(img.get(), t.get()), "");
  ASSERT_EQ(t->count, 9999);
  const CONCOM &last = t->comps[9998];
  EXPECT_EQ(last.area, 1u);
  EXPECT_EQ(last.com_x, 2u * (9998 % 320));
  EXPECT_EQ(last.com_y, 2u * (9998 / 320));
}

TEST(CcaLimits, TenThousandthLabelFillsTheLinkTable) {
  // More pixels than the limit, so that some input remains behind the failing pixel and can be
  // seen to be unchanged.
  Gs img = isolated_pixels(12000);
  Table t = new_table(100);
  fill_sentinel(t.get());
  t->count = 7;
  EXPECT_EQ(label(img.get(), t.get()), "cca_GS16IMAGE: Link-table full\n");
  EXPECT_EQ(t->count, 0);
  // The link table fills during the first pass, before any component entry is initialised; compare
  // the "too many objects" failure, which does overwrite them.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(t->comps[i], kSentinel);
  /* Provisional labels up to and including the 10000th pixel, input after. */
  for (int k = 0; k < 12000; ++k) {
    const int16_t v = img->gs[(2 * (k / 320)) * 640 + 2 * (k % 320)];
    // k = 9999 is the 10000th pixel and has already received label 10000 when the run stops. From
    // k = 10000 on the original 255 remains.
    ASSERT_EQ(v, k < 10000 ? k + 1 : 255) << "pixel " << k;
  }
}

// The flags say which pointers are null for the call; the message is the one for the first check
// that fails.
struct ArgCase {
  bool no_table, no_comps, no_image, no_samples;
  const char *message;
};

TEST(Cca, ArgumentChecksTouchNothing) {
  // Rows with several flags fix the order of the checks: the table comes before its comps, and
  // comps before the image.
  const ArgCase cases[] = {
      {true, false, false, false, "cca_GS16IMAGE: passed cco == NULL\n"},
      {true, true, true, true, "cca_GS16IMAGE: passed cco == NULL\n"},
      {false, true, false, false, "cca_GS16IMAGE: passed cco->comps == NULL\n"},
      {false, true, true, false, "cca_GS16IMAGE: passed cco->comps == NULL\n"},
      {false, false, true, false, "cca_GS16IMAGE: passed img == NULL\n"},
      {false, false, false, true, "cca_GS16IMAGE: passed img->gs == NULL\n"},
  };
  for (const ArgCase &c : cases) {
    Gs img = draw({"#.#"});
    Table t = new_table(4);
    fill_sentinel(t.get());
    t->count = 3;
    // The real pointers are kept so they can be put back after the call; the checks below read
    // through them, and the handles must own them again when they go out of scope.
    CONCOM *comps = t->comps;
    int16_t *gs = img->gs;
    if (c.no_comps) t->comps = nullptr;
    if (c.no_samples) img->gs = nullptr;
    EXPECT_EQ(label(c.no_image ? nullptr : img.get(), c.no_table ? nullptr : t.get()), c.message);
    t->comps = comps;
    img->gs = gs;
    EXPECT_EQ(t->count, 3) << c.message;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t->comps[i], kSentinel) << c.message;
    EXPECT_EQ(samples(img.get()), (std::vector<int16_t>{255, 0, 255})) << c.message;
  }
}

/* The failure is the caller's to act on: the labelling reports it and
 * returns (the death test only confines the memory limit to a child). */
TEST(Cca, WorkingTablesOutOfMemoryIsReportedToTheCaller) {
#if defined(AMBULO_ASAN)
  GTEST_SKIP() << "the sanitiser's allocator ignores the address-space limit";
#else
  // Image and table are made before the limit is set, so that inside the child only the
  // labelling's own allocations can fail.
  Gs img = draw({"#"});
  Table t = new_table(4);
  // The child ends with 255 only if the labelling returned CCA_NO_MEMORY, with 99 if the mapped
  // size could not be read and with 0 for any other status. The pattern is anchored at both ends,
  // so nothing else may be written.
  EXPECT_EXIT(
      {
        /* Room for a little more than is mapped now, then use it all up. */
        rlimit lim;
        getrlimit(RLIMIT_AS, &lim);
        FILE *statm = fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (!statm || fscanf(statm, "%lu", &pages) != 1) exit(99);
        lim.rlim_cur = pages * 4096 + (1 << 20);
        setrlimit(RLIMIT_AS, &lim);
        void *volatile hog = nullptr; /* volatile: the allocations must really happen */
        do {
          // The blocks are deliberately never freed: the loop ends when even 4096 bytes cannot be
          // had, which leaves no room for the working tables.
          hog = malloc(4096);
        } while (hog);
        exit(cca_GS16IMAGE(img.get(), t.get()) == CCA_NO_MEMORY ? 255 : 0);
      },
      testing::ExitedWithCode(255), "^cca_GS16IMAGE: malloc 1 failed: Cannot allocate memory\n$");
#endif
}

/* Reference labelling: flood fill from each unlabelled foreground pixel met
 * in raster order, so components come out numbered by their first pixel. */
struct Reference {
  std::vector<int16_t> labels;
  std::vector<CONCOM> comps;
};

// Neighbours are the four sides, not the diagonals. Labels go into a separate array and img stays
// as it was, so this has to run before the labelling, which overwrites its input.
Reference flood_fill(const GS16IMAGE *img) {
  const int w = img->w, h = img->h;
  Reference ref;
  ref.labels.assign((size_t)w * h, 0);
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (img->gs[start] == 0 || ref.labels[start] != 0) continue;
    const int16_t lab = (int16_t)(ref.comps.size() + 1);
    // com_x and com_y hold plain sums while the component is being filled and become averages only
    // after the stack is empty.
    CONCOM c = {0, 0, 0, (uint16_t)w, 0, (uint16_t)h, 0};
    // Pixels are marked when pushed, not when popped, so none can enter the stack twice and be
    // counted twice in the area.
    ref.labels[start] = lab;
    stack.push_back(start);
    while (!stack.empty()) {
      const int i = stack.back();
      stack.pop_back();
      const int x = i % w, y = i / w;
      c.area++;
      c.com_x += x;
      c.com_y += y;
      c.left = std::min<uint16_t>(c.left, x);
      c.right = std::max<uint16_t>(c.right, x);
      c.top = std::min<uint16_t>(c.top, y);
      c.bottom = std::max<uint16_t>(c.bottom, y);
      const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (auto [nx, ny] : next) {
        // Must come before the index is computed: at x = 0 the left neighbour's index would name
        // the last pixel of the row above.
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const int j = ny * w + nx;
        if (img->gs[j] != 0 && ref.labels[j] == 0) {
          ref.labels[j] = lab;
          stack.push_back(j);
        }
      }
    }
    // The start pixel is always counted, so area is at least 1. Integer division truncates as the
    // labelling does: columns 0 and 1 give 1 / 2 = 0.
    c.com_x /= c.area;
    c.com_y /= c.area;
    ref.comps.push_back(c);
  }
  return ref;
}

/* Random noise of the given density plus random filled discs and boxes. */
Gs random_mask(std::mt19937 &rng, int w, int h, double density, int shapes) {
  // All randomness comes from the caller's generator in sequence, so one more or one fewer draw
  // here changes every later picture of a seeded test.
  Gs img = new_image(w, h);
  std::bernoulli_distribution noise(density);
  std::uniform_int_distribution<int> value(-32768, 32767);
  // Draws again on 0, since 0 would punch a background hole where foreground is wanted.
  auto fg = [&] {
    int16_t v = 0;
    while (v == 0) v = (int16_t)value(rng);
    return v;
  };
  for (int i = 0; i < w * h; ++i)
    if (noise(rng)) img->gs[i] = fg();
  for (int s = 0; s < shapes; ++s) {
    const int cx = (int)(rng() % w), cy = (int)(rng() % h);
    // The radius runs from 1 to a quarter of the shorter side, 120 for 640 x 480. The lower bound
    // of 2 prevents a division by zero on images less than 4 pixels across.
    const int r = 1 + (int)(rng() % std::max(2, std::min(w, h) / 4));
    const bool disc = rng() % 2;
    // Clipped to the image, as the centre may lie anywhere, edges included.
    for (int y = std::max(0, cy - r); y < std::min(h, cy + r + 1); ++y)
      for (int x = std::max(0, cx - r); x < std::min(w, cx + r + 1); ++x)
        if (!disc || (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) img->gs[y * w + x] = fg();
  }
  return img;
}

void expect_matches_reference(GS16IMAGE *img, CCAOBJS *t, const std::string &what) {
  // Computed first because label() replaces the samples of img with labels.
  const Reference ref = flood_fill(img);
  // Strictly less, because reaching the capacity counts as a failure. An ASSERT leaves only this
  // helper, so callers check HasFatalFailure() themselves.
  ASSERT_LT(ref.comps.size(), t->max_count) << what;
  EXPECT_EQ(label(img, t), "") << what;
  ASSERT_EQ(t->count, ref.comps.size()) << what;
  ASSERT_EQ(std::vector<CONCOM>(t->comps, t->comps + t->count), ref.comps) << what;
  ASSERT_EQ(samples(img), ref.labels) << what;
}

/* The provisional labelling written out step by step: roots by walking the
 * link table, the left root hung under the upper one at a merge, and the
 * table flattened after every merge. Returns false when the link table
 * ran full; px then holds labels up to and including the failing pixel. */
bool provisional_reference(std::vector<int16_t> &px, int w, int h) {
  std::vector<int16_t> link(10000, -1);
  int nextfree = 0;
  // Label v lives at link[v - 1], and a root is an entry that points to itself. Background gives
  // -1, the same answer as a neighbour outside the image.
  auto root = [&](int16_t v) {
    int r = v - 1;
    if (r < 0) return -1;
    while (link[r] != r) r = link[r];
    return r;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Labels replace the input in place. Raster order makes this work: the left and upper
      // neighbours already hold labels while later pixels still hold input.
      int16_t &p = px[y * w + x];
      if (p == 0) continue;
      const int l = x > 0 ? root(px[y * w + x - 1]) : -1;
      const int a = y > 0 ? root(px[(y - 1) * w + x]) : -1;
      if (l < 0 && a < 0) {
        link[nextfree] = (int16_t)nextfree;
        p = (int16_t)++nextfree;
        // Checked after the label is stored, so the 10000th pixel keeps its label although the run
        // fails.
        if (nextfree > 9999) return false;
      } else if (a < 0 || l == a) {
        // Either only the left neighbour is foreground, or both share a root and there is nothing
        // to merge.
        p = (int16_t)(l + 1);
      } else if (l < 0) {
        p = (int16_t)(a + 1);
      } else {
        // For the U with arms 1 and 2, l = 0 and a = 1: link[0] becomes 1 and the pixel gets label
        // 2. Pixels labelled earlier are not rewritten.
        link[l] = (int16_t)a;
        p = (int16_t)(a + 1);
        for (int i = 0; i < nextfree; ++i) /* the entries past nextfree are all free */
          if (link[i] != -1) link[i] = (int16_t)root((int16_t)(i + 1));
      }
    }
  return true;
}

TEST(CcaRandom, LimitsLeaveTheProvisionalLabels) {
  std::mt19937 rng(4321);
  int outcomes[3] = {0, 0, 0}; /* link table full, too many objects, complete */
  for (int round = 0; round < 60; ++round) {
    // 6 of the 60 rounds use a big image.
    const bool full = round % 10 == 0; /* noise on a big image fills the link table */
    const int w = full ? 640 : 1 + (int)(rng() % 120);
    const int h = full ? 150 + (int)(rng() % 100) : 1 + (int)(rng() % 100);
    Gs img = random_mask(rng, w, h, full ? 0.3 : 0.2, (int)(rng() % 6));
    const Reference ref = flood_fill(img.get());
    // Both references are taken from the untouched input, before label() overwrites it.
    std::vector<int16_t> want = samples(img.get());
    const bool fits = provisional_reference(want, w, h);
    // Capacities of 2 to 31 are small enough for many masks to exceed them and large enough for
    // others to fit.
    const int cap = 2 + (int)(rng() % 30);
    Table t = new_table(cap);
    fill_sentinel(t.get());
    const std::string what = std::to_string(w) + "x" + std::to_string(h) + " cap " +
                             std::to_string(cap) + " round " + std::to_string(round);
    const std::string err = label(img.get(), t.get());
    // This case is tested first: a full link table stops the first pass, so it is reported even
    // when the components would also exceed the capacity.
    if (!fits) {
      outcomes[0]++;
      ASSERT_EQ(err, "cca_GS16IMAGE: Link-table full\n") << what;
      ASSERT_EQ(t->count, 0) << what;
      for (int i = 0; i < cap; ++i) ASSERT_EQ(t->comps[i], kSentinel) << what;
      ASSERT_EQ(samples(img.get()), want) << what;
    } else if (ref.comps.size() >= (size_t)cap) {
      outcomes[1]++;
      ASSERT_EQ(err, "cca_GS16IMAGE: too many objects!\n") << what;
      ASSERT_EQ(t->count, cap) << what;
      const CONCOM initial = {0, 0, 0, (uint16_t)w, 0, (uint16_t)h, 0};
      for (int i = 0; i < cap; ++i) ASSERT_EQ(t->comps[i], initial) << what;
      // The image keeps its first-pass labels here, whereas a complete run ends with the final
      // numbers of the flood fill.
      ASSERT_EQ(samples(img.get()), want) << what;
    } else {
      outcomes[2]++;
      ASSERT_EQ(err, "") << what;
      ASSERT_EQ(std::vector<CONCOM>(t->comps, t->comps + t->count), ref.comps) << what;
      ASSERT_EQ(samples(img.get()), ref.labels) << what;
    }
  }
  // Guards the test itself: with other seeds or sizes, one of the three branches could silently go
  // unused.
  for (int n : outcomes) EXPECT_GT(n, 0) << "an outcome was never reached";
}

TEST(CcaRandom, SmallNoisyMasksMatchFloodFill) {
  std::mt19937 rng(1234);
  // One table serves all rounds, so each run must also give the right result over entries left by
  // the previous one.
  Table t = new_table(10000);
  for (int round = 0; round < 400; ++round) {
    /* Under 19998 pixels, so even a checkerboard stays within 9999 labels. */
    const int w = 1 + (int)(rng() % 160);
    // At w = 160 this allows at most 118 rows, 18880 pixels, of which a checkerboard sets 9440.
    const int h = 1 + (int)(rng() % std::min(120, 19000 / w));
    // Twenty steps from 0 to 1 with both ends included, so empty and completely filled images
    // occur too.
    const double density = (rng() % 20) / 19.0;
    Gs img = random_mask(rng, w, h, density, (int)(rng() % 4));
    expect_matches_reference(
        img.get(), t.get(),
        std::to_string(w) + "x" + std::to_string(h) + " round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

TEST(CcaRandom, LargeBlobbyMasksMatchFloodFill) {
  std::mt19937 rng(99);
  Table t = new_table(10000);
  for (int round = 0; round < 40; ++round) {
    // Twenty rounds at the full 640 x 480, then twenty of any size up to that.
    const int w = round < 20 ? 640 : 1 + (int)(rng() % 640);
    const int h = round < 20 ? 480 : 1 + (int)(rng() % 480);
    // At most 0.015, or about 4600 noise pixels in 640 x 480, which keeps the label count well
    // under the limit.
    const double density = (rng() % 4) * 0.005;
    Gs img = random_mask(rng, w, h, density, 1 + (int)(rng() % 40));
    expect_matches_reference(
        img.get(), t.get(),
        std::to_string(w) + "x" + std::to_string(h) + " round " + std::to_string(round));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
