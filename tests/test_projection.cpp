/* The projection's file and its embeddings: what is saved is loaded back
 * field for field and float for float, at the offsets the layout gives and
 * with a standard CRC-32; every way a file can be unusable is refused with
 * one line naming it; a failed save leaves nothing behind; an embedding is
 * W^T (x - mean) scaled to unit length band by band, and the distance is
 * 1 - the mean of the bands' dot products. */
#include "projection.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "projection_ptr.h"
#include "testutil.h"

namespace {

constexpr int kDims = 5;
constexpr size_t kFacingFloats = (size_t)GRID_SIZE * GRID_SIZE;
constexpr size_t kHeader = 52;
constexpr size_t kFileBytes =
    kHeader + 4 * (size_t)PROJECTION_BANDS * PROJECTION_INPUTS * (1 + kDims) + 4 * kFacingFloats + 4;

/* A projection of kDims dimensions with random means and weights. */
Projection random_projection(unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  PROJECTION_INFO info;
  info.dims = kDims;
  info.people = 3;
  info.walks = 7;
  info.shifts = 1;
  info.mirrored = 1;
  info.scale = 654321;
  std::vector<float> means((size_t)PROJECTION_BANDS * PROJECTION_INPUTS);
  std::vector<float> matrices(means.size() * kDims);
  for (float &m : means) m = u(rng);
  for (float &w : matrices) w = u(rng);
  std::vector<float> facing(kFacingFloats);
  for (float &f : facing) f = u(rng);
  std::string why;
  Projection p(make_PROJECTION(&info, means.data(), matrices.data(), facing.data(), &why));
  EXPECT_TRUE(p) << why;
  return p;
}

SIGNATURE_GRID random_grid(unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0, 1);
  SIGNATURE_GRID g;
  for (float &c : g.cell) c = u(rng);
  return g;
}

std::vector<float> embedding(const PROJECTION *p, const SIGNATURE_GRID &g) {
  std::vector<float> e(embedding_size_PROJECTION(p));
  project_GRID(p, &g, e.data());
  return e;
}

uint32_t u32_at(const std::string &b, size_t at) {
  return (uint32_t)(unsigned char)b[at] | (uint32_t)(unsigned char)b[at + 1] << 8 |
         (uint32_t)(unsigned char)b[at + 2] << 16 | (uint32_t)(unsigned char)b[at + 3] << 24;
}

void set_u32(std::string *b, size_t at, uint32_t v) {
  for (int k = 0; k < 4; k++) (*b)[at + k] = (char)(v >> (8 * k));
}

/* The bytes with their checksum made right again. */
std::string resealed(std::string b) {
  set_u32(&b, b.size() - 4, crc32_of(b.substr(0, b.size() - 4)));
  return b;
}

class ProjectionFile : public ::testing::Test {
 protected:
  TempDir dir;
  Projection p = random_projection();
  std::string path = dir / "projection.bin";
  std::string bytes;
  void SetUp() override {
    std::string why;
    ASSERT_EQ(save_PROJECTION(p.get(), path.c_str(), &why), 0) << why;
    bytes = read_file(path);
    ASSERT_EQ(bytes.size(), kFileBytes);
  }
};

TEST_F(ProjectionFile, SaveThenLoadGivesBackEveryFieldAndTheSameEmbeddings) {
  std::string why;
  Projection q(load_PROJECTION(path.c_str(), &why));
  ASSERT_TRUE(q) << why;
  const PROJECTION_INFO *a = info_PROJECTION(p.get()), *b = info_PROJECTION(q.get());
  EXPECT_EQ(b->grid_size, GRID_SIZE);
  EXPECT_EQ(b->bands, PROJECTION_BANDS);
  EXPECT_EQ(b->band_rows, PROJECTION_BAND_ROWS);
  EXPECT_EQ(b->inputs, PROJECTION_INPUTS);
  EXPECT_EQ(b->dims, kDims);
  EXPECT_EQ(b->people, a->people);
  EXPECT_EQ(b->walks, a->walks);
  EXPECT_EQ(b->shifts, a->shifts);
  EXPECT_EQ(b->mirrored, a->mirrored);
  EXPECT_EQ(b->scale, 654321);
  EXPECT_EQ(file_size_PROJECTION(q.get()), (long)kFileBytes);
  for (int band = 0; band < PROJECTION_BANDS; band++) {
    EXPECT_EQ(memcmp(band_mean_PROJECTION(p.get(), band), band_mean_PROJECTION(q.get(), band),
                     sizeof(float) * PROJECTION_INPUTS),
              0)
        << "mean of band " << band;
    EXPECT_EQ(memcmp(band_matrix_PROJECTION(p.get(), band), band_matrix_PROJECTION(q.get(), band),
                     sizeof(float) * PROJECTION_INPUTS * kDims),
              0)
        << "matrix of band " << band;
  }
  EXPECT_EQ(memcmp(facing_PROJECTION(p.get()), facing_PROJECTION(q.get()),
                   sizeof(float) * kFacingFloats),
            0);
  for (unsigned seed : {3u, 4u}) {
    const SIGNATURE_GRID g = random_grid(seed);
    EXPECT_EQ(embedding(p.get(), g), embedding(q.get(), g));
  }
}

/* The layout as projection.cpp gives it: fields at their offsets, the
 * floats little-endian band by band (mean, then matrix), the standard
 * CRC-32 last. */
TEST_F(ProjectionFile, TheBytesAreWhereTheLayoutSays) {
  EXPECT_EQ(bytes.substr(0, 8), std::string("AMBPROJ\x1a", 8));
  const uint32_t header[] = {PROJECTION_VERSION,
                             GRID_SIZE,
                             PROJECTION_BANDS,
                             PROJECTION_BAND_ROWS,
                             PROJECTION_INPUTS,
                             kDims,
                             3,
                             7,
                             1,
                             1,
                             654321};
  for (size_t k = 0; k < sizeof header / sizeof header[0]; k++)
    EXPECT_EQ(u32_at(bytes, 8 + 4 * k), header[k]) << "field at " << 8 + 4 * k;
  auto float_at = [&](size_t at) {
    const uint32_t u = u32_at(bytes, at);
    float f;
    memcpy(&f, &u, 4);
    return f;
  };
  const size_t band_bytes = 4 * (size_t)PROJECTION_INPUTS * (1 + kDims);
  for (int band : {0, 5}) {
    const size_t at = kHeader + band * band_bytes;
    EXPECT_EQ(float_at(at + 4 * 7), band_mean_PROJECTION(p.get(), band)[7]);
    EXPECT_EQ(float_at(at + 4 * PROJECTION_INPUTS + 4 * (3 * kDims + 2)),
              band_matrix_PROJECTION(p.get(), band)[3 * kDims + 2]);
  }
  /* The facing grid after the last band, row by row. */
  const size_t facing = kHeader + PROJECTION_BANDS * band_bytes;
  for (size_t k : {(size_t)0, (size_t)(5 * GRID_SIZE + 9), kFacingFloats - 1})
    EXPECT_EQ(float_at(facing + 4 * k), facing_PROJECTION(p.get())[k]) << "facing cell " << k;
  EXPECT_EQ(u32_at(bytes, bytes.size() - 4), crc32_of(bytes.substr(0, bytes.size() - 4)));
}

TEST_F(ProjectionFile, UnusableFilesAreRefusedWithOneLineNamingThem) {
  auto with = [&](size_t at, uint32_t v) {
    std::string b = bytes;
    set_u32(&b, at, v);
    return resealed(b);
  };
  auto flipped = [&](size_t at) {
    std::string b = bytes;
    b[at] ^= 0x10;
    return b;
  };
  std::string nan_mean = bytes;
  set_u32(&nan_mean, kHeader + 4 * 100, 0x7fc00000u);
  /* Finite floats of any size, with a right checksum. */
  auto with_float = [&](std::string b, size_t k, float f) {
    uint32_t u;
    memcpy(&u, &f, 4);
    set_u32(&b, kHeader + 4 * k, u);
    return b;
  };
  std::string huge = bytes;
  for (size_t k = 0; kHeader + 4 * k + 4 < huge.size(); k++)
    huge = with_float(std::move(huge), k, 3e38f);
  const size_t facing_at = (size_t)PROJECTION_BANDS * PROJECTION_INPUTS * (1 + kDims);
  const struct {
    const char *what;
    std::string bytes; /* "" with file false: no file; with folder: a folder */
    std::string says;  /* P: the file's path */
    bool file = true;
    bool folder = false;
  } cases[] = {
      {"missing", "", "cannot read the projection \"P\": No such file or directory", false},
      {"a folder", "", "cannot read the projection \"P\": it is a folder", false, true},
      {"empty", "", "\"P\" is not a projection (it is empty)"},
      {"a PNG file", "\x89PNG\r\n\x1a\n" + bytes.substr(8), "\"P\" is not a projection"},
      {"text", "projection", "\"P\" is not a projection"},
      {"a later version", with(8, 4),
       "\"P\" is a projection of version 4; this program reads versions 2 and 3"},
      {"an earlier version", with(8, 1),
       "\"P\" is a projection of version 1; this program reads versions 2 and 3: learn it again "
       "with ambulo-train"},
      {"cut inside the mark", bytes.substr(0, 5), "\"P\" is truncated: 5 bytes, shorter than"},
      {"cut inside the header", bytes.substr(0, 30), "\"P\" is truncated: 30 bytes, shorter than"},
      {"cut inside the kept scale", bytes.substr(0, 50),
       "\"P\" is truncated: 50 bytes, shorter than a projection's header of 52"},
      {"the header alone", bytes.substr(0, kHeader),
       "\"P\" is truncated: 52 bytes where its header says"},
      {"a scale out of range", with(48, 2000001),
       "field out of range: scale 2000001 (must be 0 to 2000000, or none)"},
      {"cut inside a matrix", bytes.substr(0, kFileBytes / 2),
       "\"P\" is truncated: " + std::to_string(kFileBytes / 2) + " bytes where"},
      {"without its checksum", bytes.substr(0, kFileBytes - 4), "\"P\" is truncated: "},
      {"a byte short", bytes.substr(0, kFileBytes - 1), "\"P\" is truncated: "},
      {"a byte more", bytes + "x",
       "\"P\" has the wrong size: " + std::to_string(kFileBytes + 1) +
           " bytes where its header says " + std::to_string(kFileBytes)},
      {"a flipped byte in a matrix", flipped(kFileBytes / 2), "\"P\" fails its checksum"},
      {"a flipped byte in the walks", flipped(36), "\"P\" fails its checksum"},
      {"a flipped byte in the checksum", flipped(kFileBytes - 2), "\"P\" fails its checksum"},
      {"grid size", with(12, 32), "\"P\" has a field out of range: grid size 32 (must be 64)"},
      {"bands", with(16, 4), "field out of range: bands 4 (must be 8)"},
      {"rows a band", with(20, 16), "field out of range: rows a band 16 (must be 8)"},
      {"inputs", with(24, 256), "field out of range: inputs a band 256 (must be 512)"},
      {"no dimension", with(28, 0), "field out of range: dimensions a band 0 (must be 1 to 512)"},
      {"more dimensions than inputs", with(28, 513), "dimensions a band 513 (must be 1 to 512)"},
      {"dimensions past int", with(28, 0x80000000u), "dimensions a band -1 (must be 1 to 512)"},
      {"one person", with(32, 1), "field out of range: people 1 (must be 2 to "},
      {"fewer walks than two a person", with(36, 5),
       "field out of range: walks 5 (must be 2 a person"},
      {"shifts", with(40, 33), "field out of range: shifts 33 (must be 0 to 32)"},
      {"mirrored", with(44, 2), "field out of range: mirrored 2 (must be 0 or 1)"},
      {"a mean that is not a number", resealed(nan_mean),
       "\"P\" holds a value that is not a number"},
      {"every float 3e38", resealed(huge),
       "\"P\" holds a value out of range: mean 3e+38 of band 0, input 0 (must be -1 to 2)"},
      {"a weight of 1e21", resealed(with_float(bytes, PROJECTION_INPUTS + 7, 1e21f)),
       "\"P\" holds a value out of range: weight 1e+21 of band 0, input 1 (must be within "
       "+-1e+20)"},
      {"a facing cell of -5", resealed(with_float(bytes, facing_at + 65, -5.0f)),
       "\"P\" holds a value out of range: facing grid's cell -5 at row 1, column 1 (must be -1 "
       "to 2)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string at = dir / "case.bin";
    std::filesystem::remove_all(at);
    if (c.folder) std::filesystem::create_directory(at);
    if (c.file) write_file(at, c.bytes);
    std::string why;
    Projection q(load_PROJECTION(at.c_str(), &why));
    EXPECT_FALSE(q);
    std::string says = c.says;
    if (const size_t named = says.find("\"P\""); named != std::string::npos)
      says.replace(named + 1, 1, at);
    EXPECT_NE(why.find(says), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

/* A file of version 2, which keeps no scale, is still read: every field
 * and float as in version 3, the scale none. */
TEST_F(ProjectionFile, AFileOfVersionTwoIsReadWithoutAScale) {
  std::string two = bytes.substr(0, 48) + bytes.substr(kHeader);
  set_u32(&two, 8, 2);
  const std::string at = dir / "two.bin";
  write_file(at, resealed(two));
  std::string why;
  Projection q(load_PROJECTION(at.c_str(), &why));
  ASSERT_TRUE(q) << why;
  EXPECT_EQ(info_PROJECTION(q.get())->scale, -1);
  EXPECT_EQ(info_PROJECTION(q.get())->dims, kDims);
  for (unsigned seed : {3u, 4u}) {
    const SIGNATURE_GRID g = random_grid(seed);
    EXPECT_EQ(embedding(p.get(), g), embedding(q.get(), g));
  }
  /* Saved again, it is of version 3, still without a scale. */
  ASSERT_EQ(save_PROJECTION(q.get(), at.c_str(), &why), 0) << why;
  EXPECT_EQ(u32_at(read_file(at), 8), 3u);
  EXPECT_EQ(u32_at(read_file(at), 48), 0xffffffffu);
  Projection r(load_PROJECTION(at.c_str(), &why));
  ASSERT_TRUE(r) << why;
  EXPECT_EQ(info_PROJECTION(r.get())->scale, -1);
}

/* A save goes into a new file that takes the name at the end: the old
 * file stays whole until then, and no other file is left in the folder. A
 * save that cannot be made says why and leaves nothing. */
TEST_F(ProjectionFile, ASaveReplacesTheFileWholeOrNotAtAll) {
  Projection other = random_projection(9);
  std::string why;
  ASSERT_EQ(save_PROJECTION(other.get(), path.c_str(), &why), 0) << why;
  Projection q(load_PROJECTION(path.c_str(), &why));
  ASSERT_TRUE(q) << why;
  EXPECT_EQ(memcmp(band_mean_PROJECTION(q.get(), 2), band_mean_PROJECTION(other.get(), 2),
                   sizeof(float) * PROJECTION_INPUTS),
            0);
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir.path))
    names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"projection.bin"});
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  const std::string missing = dir / "no-folder/projection.bin";
  EXPECT_EQ(save_PROJECTION(other.get(), missing.c_str(), &why), -1);
  EXPECT_EQ(why, "cannot write the projection \"" + missing + "\": No such file or directory");
  /* A folder in the way: the new file is made, cannot take the name, and goes. */
  const std::string folder = dir / "taken";
  std::filesystem::create_directory(folder);
  EXPECT_EQ(save_PROJECTION(other.get(), folder.c_str(), &why), -1);
  EXPECT_NE(why.find("cannot write the projection \"" + folder + "\": "), std::string::npos) << why;
  names.clear();
  for (const auto &e : std::filesystem::directory_iterator(dir.path))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"projection.bin", "taken"}));
}

/* Asked before a projection is learned: a file that can be written, one
 * that replaces another, a folder in the way, a folder that is not there;
 * the question leaves nothing behind. */
TEST_F(ProjectionFile, WhetherASaveCouldBeMadeIsKnownBeforehand) {
  std::filesystem::create_directory(dir / "taken");
  const struct {
    std::string path;
    int result;
    std::string why;
  } cases[] = {
      {dir / "new.bin", 0, ""},
      {path, 0, ""},
      {dir / "taken", -1, "cannot write the projection \"" + dir / "taken" + "\": it is a folder"},
      {dir / "no-folder/p.bin", -1,
       "cannot write the projection \"" + dir / "no-folder/p.bin" +
           "\": No such file or directory"},
  };
  for (const auto &c : cases) {
    std::string why;
    EXPECT_EQ(check_save_PROJECTION(c.path.c_str(), &why), c.result) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
  }
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir.path))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"projection.bin", "taken"}));
  EXPECT_EQ(read_file(path), bytes);
}

/* Only a new name or a regular file is written: a symbolic link (to a
 * regular file or to nothing), a FIFO, a device and a folder are refused
 * by the question and by the save alike, each left as it was and nothing
 * made beside it. */
TEST_F(ProjectionFile, OnlyANewNameOrARegularFileIsWritten) {
  write_file(dir / "target.bin", "kept");
  ASSERT_EQ(symlink("target.bin", (dir / "link.bin").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.bin", (dir / "dangling.bin").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "fifo.bin").c_str(), 0644), 0);
  std::filesystem::create_directory(dir / "folder");
  const struct {
    std::string path;
    const char *refused; /* nullptr: written */
  } cases[] = {
      {dir / "new.bin", nullptr},
      {path, nullptr},
      {dir / "link.bin", "it is a symbolic link"},
      {dir / "dangling.bin", "it is a symbolic link"},
      {dir / "fifo.bin", "it is a FIFO"},
      {"/dev/null", "it is a device"},
      {dir / "folder", "it is a folder"},
  };
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const auto before = listing();
    std::string why;
    const int want = c.refused ? -1 : 0;
    const std::string says =
        c.refused ? "cannot write the projection \"" + c.path + "\": " + c.refused : "";
    EXPECT_EQ(check_save_PROJECTION(c.path.c_str(), &why), want);
    EXPECT_EQ(why, says);
    why.clear();
    EXPECT_EQ(save_PROJECTION(p.get(), c.path.c_str(), &why), want);
    EXPECT_EQ(why, says);
    if (c.refused) {
      EXPECT_EQ(listing(), before) << "something was made or removed";
    } else {
      std::string loaded;
      EXPECT_TRUE(Projection(load_PROJECTION(c.path.c_str(), &loaded))) << loaded;
    }
  }
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bin"));
  EXPECT_EQ(read_file(dir / "target.bin"), "kept");
  EXPECT_TRUE(std::filesystem::is_fifo(dir / "fifo.bin"));
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST(ProjectionMake, FieldsOutOfRangeAndValuesThatAreNoNumbersMakeNone) {
  std::vector<float> means((size_t)PROJECTION_BANDS * PROJECTION_INPUTS, 0.5f);
  std::vector<float> matrices(means.size() * 2, 0.25f);
  PROJECTION_INFO info;
  info.dims = 2;
  info.people = 2;
  info.walks = 4;
  std::string why;
  Projection ok(make_PROJECTION(&info, means.data(), matrices.data(), nullptr, &why));
  EXPECT_TRUE(ok) << why;
  info.walks = 3;
  EXPECT_FALSE(Projection(make_PROJECTION(&info, means.data(), matrices.data(), nullptr, &why)));
  EXPECT_NE(why.find("walks 3"), std::string::npos) << why;
  info.walks = 4;
  matrices[777] = INFINITY;
  EXPECT_FALSE(Projection(make_PROJECTION(&info, means.data(), matrices.data(), nullptr, &why)));
  EXPECT_EQ(why, "the projection holds a value that is not a number");
}

/* At the edges of the magnitudes a projection may take (means and facing
 * cells -1 and 2, weights +-1e20) every embedding is finite and every
 * distance lies in 0 .. 2: no distance through a loaded projection can be
 * anything but a number. */
TEST(ProjectionMake, ValuesAtTheirLimitsGiveFiniteDistances) {
  std::mt19937 rng(5);
  PROJECTION_INFO info;
  info.dims = 3;
  info.people = 2;
  info.walks = 4;
  std::vector<float> means((size_t)PROJECTION_BANDS * PROJECTION_INPUTS);
  std::vector<float> matrices(means.size() * info.dims);
  std::vector<float> facing(kFacingFloats);
  for (float &m : means) m = rng() % 2 ? -1.0f : 2.0f;
  for (float &w : matrices) w = rng() % 2 ? -1e20f : 1e20f;
  for (float &f : facing) f = rng() % 2 ? -1.0f : 2.0f;
  std::string why;
  Projection p(make_PROJECTION(&info, means.data(), matrices.data(), facing.data(), &why));
  ASSERT_TRUE(p) << why;
  SIGNATURE_GRID ones, zeros = {};
  for (float &c : ones.cell) c = 1.0f;
  for (const SIGNATURE_GRID &a : {random_grid(1), ones, zeros}) {
    const std::vector<float> e = embedding(p.get(), a);
    for (float x : e) ASSERT_TRUE(std::isfinite(x));
    for (const SIGNATURE_GRID &b : {random_grid(2), ones, zeros}) {
      const double d = projected_distance(p.get(), e.data(), embedding(p.get(), b).data());
      EXPECT_TRUE(d >= 0 && d <= 2) << d;
    }
  }
  matrices[0] = 2e20f;
  EXPECT_FALSE(Projection(make_PROJECTION(&info, means.data(), matrices.data(), nullptr, &why)));
  EXPECT_EQ(why,
            "the projection holds a value out of range: weight 2e+20 of band 0, input 0 (must be "
            "within +-1e+20)");
}

/* A walker's grid faces the projection's way when it lies nearer the
 * facing grid than its mirror image does; no facing grid turns nobody. */
TEST(ProjectionFacing, TheGridNearerTheFacingOneIsTaken) {
  std::vector<float> means((size_t)PROJECTION_BANDS * PROJECTION_INPUTS, 0.0f);
  std::vector<float> matrices(means.size(), 1.0f);
  std::vector<float> facing(kFacingFloats, 0.0f);
  for (int y = 0; y < GRID_SIZE; y++)
    for (int x = 20; x < 30; x++) facing[(size_t)y * GRID_SIZE + x] = 1; /* leaning left */
  PROJECTION_INFO info;
  info.dims = 1;
  info.people = 2;
  info.walks = 4;
  std::string why;
  Projection p(make_PROJECTION(&info, means.data(), matrices.data(), facing.data(), &why));
  Projection blind(make_PROJECTION(&info, means.data(), matrices.data(), nullptr, &why));
  ASSERT_TRUE(p && blind) << why;
  SIGNATURE_GRID left = {}, right = {};
  for (int y = 0; y < GRID_SIZE; y++) {
    left.cell[y * GRID_SIZE + 24] = 1;
    right.cell[y * GRID_SIZE + 40] = 1;
  }
  EXPECT_EQ(turned_PROJECTION(p.get(), &left, &right), 0);
  EXPECT_EQ(turned_PROJECTION(p.get(), &right, &left), 1);
  EXPECT_EQ(turned_PROJECTION(blind.get(), &right, &left), 0);
  EXPECT_EQ(turned_PROJECTION(p.get(), &left, &left), 0); /* a tie stays as it is */
}

/* A projection whose band b maps input i of its rows to dimension j by
 * weight w(b, i, j); mean 0.5 everywhere. */
Projection projection_of(int dims, float (*w)(int b, int i, int j)) {
  PROJECTION_INFO info;
  info.dims = dims;
  info.people = 4;
  info.walks = 8;
  std::vector<float> means((size_t)PROJECTION_BANDS * PROJECTION_INPUTS, 0.5f);
  std::vector<float> matrices(means.size() * dims);
  for (int b = 0; b < PROJECTION_BANDS; b++)
    for (int i = 0; i < PROJECTION_INPUTS; i++)
      for (int j = 0; j < dims; j++)
        matrices[((size_t)b * PROJECTION_INPUTS + i) * dims + j] = w(b, i, j);
  std::string why;
  Projection p(make_PROJECTION(&info, means.data(), matrices.data(), nullptr, &why));
  EXPECT_TRUE(p) << why;
  return p;
}

TEST(ProjectionEmbedding, IsTheBandsProjectionOfTheGridLessItsMeanAtUnitLength) {
  Projection p = random_projection(5);
  const SIGNATURE_GRID g = random_grid(6);
  const std::vector<float> e = embedding(p.get(), g);
  ASSERT_EQ(e.size(), (size_t)PROJECTION_BANDS * kDims);
  for (int b = 0; b < PROJECTION_BANDS; b++) {
    /* Band b is grid rows 8b .. 8b + 7, row by row. */
    double z[kDims] = {}, norm = 0;
    const float *mean = band_mean_PROJECTION(p.get(), b), *w = band_matrix_PROJECTION(p.get(), b);
    for (int r = 0; r < PROJECTION_BAND_ROWS; r++)
      for (int x = 0; x < GRID_SIZE; x++) {
        const int i = r * GRID_SIZE + x;
        const double v = g.cell[(b * PROJECTION_BAND_ROWS + r) * GRID_SIZE + x] - mean[i];
        for (int j = 0; j < kDims; j++) z[j] += v * w[i * kDims + j];
      }
    for (double v : z) norm += v * v;
    for (int j = 0; j < kDims; j++)
      EXPECT_NEAR(e[b * kDims + j], z[j] / std::sqrt(norm), 1e-5) << "band " << b << " dim " << j;
  }
}

TEST(ProjectionEmbedding, ABandThatProjectsToNothingStaysZero) {
  /* Band 3's weights are all 0; the others take input 0 and input 1. */
  Projection p =
      projection_of(2, [](int b, int i, int j) -> float { return b != 3 && i == j ? 1.0f : 0.0f; });
  SIGNATURE_GRID g = random_grid(7);
  const std::vector<float> e = embedding(p.get(), g);
  EXPECT_EQ(e[3 * 2], 0.0f);
  EXPECT_EQ(e[3 * 2 + 1], 0.0f);
  for (int b : {0, 7}) EXPECT_NEAR(std::hypot(e[b * 2], e[b * 2 + 1]), 1.0, 1e-6) << b;
  /* A band whose inputs are its mean projects to nothing too. */
  for (int x = 0; x < 2; x++) g.cell[x] = 0.5f;
  const std::vector<float> f = embedding(p.get(), g);
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[1], 0.0f);
}

TEST(ProjectedDistance, IsOneLessTheBandsMeanDotProduct) {
  /* Each band's dimension 0 takes input 0 of its rows, dimension 1 input 1. */
  Projection p = projection_of(2, [](int, int i, int j) -> float { return i == j ? 1.0f : 0.0f; });
  SIGNATURE_GRID a = {}, b = {};
  for (int band = 0; band < PROJECTION_BANDS; band++) {
    float *ra = a.cell + band * PROJECTION_INPUTS, *rb = b.cell + band * PROJECTION_INPUTS;
    ra[0] = 1.0f, ra[1] = 0.5f; /* (0.5, 0): along dimension 0 */
    if (band < 4)               /* the same direction */
      rb[0] = 0.9f, rb[1] = 0.5f;
    else if (band < 6) /* the opposite */
      rb[0] = 0.0f, rb[1] = 0.5f;
    else /* at right angles */
      rb[0] = 0.5f, rb[1] = 1.0f;
  }
  const std::vector<float> ea = embedding(p.get(), a), eb = embedding(p.get(), b);
  EXPECT_NEAR(projected_distance(p.get(), ea.data(), ea.data()), 0.0, 1e-6);
  /* dots: 1, 1, 1, 1, -1, -1, 0, 0 -> mean 0.25 */
  EXPECT_NEAR(projected_distance(p.get(), ea.data(), eb.data()), 0.75, 1e-6);
  EXPECT_NEAR(projected_distance(p.get(), eb.data(), ea.data()), 0.75, 1e-6);
  std::vector<float> opposite = ea;
  for (float &v : opposite) v = -v;
  EXPECT_NEAR(projected_distance(p.get(), ea.data(), opposite.data()), 2.0, 1e-6);
}

}  // namespace
