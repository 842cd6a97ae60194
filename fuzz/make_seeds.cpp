/* make_seeds OUTDIR — writes the seed corpora of the fuzz targets that our
 * own code can make directly: databases written by add_AVDB_ITEM, settings
 * texts, small BMP pictures saved by SDL, inputs of the differential
 * targets, and walk files (testutil_array's numpy pickles and .npy files).
 * (The video seeds come from walkgen, the full font picture from mkfont.)
 * Every corpus is a folder OUTDIR/<target>. */
#include <SDL.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "avdb.h"
#include "projection.h"
#include "testutil_array.h"

namespace fs = std::filesystem;

namespace {

std::string outdir;

void write_seed(const std::string &target, const std::string &name, const std::string &bytes) {
  fs::create_directories(outdir + "/" + target);
  const std::string path = outdir + "/" + target + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
    perror(path.c_str());
    exit(1);
  }
}

std::string read_bytes(const std::string &path) {
  std::string s(fs::file_size(path), '\0');
  FILE *f = fopen(path.c_str(), "rb");
  if (!f || fread(s.data(), 1, s.size(), f) != s.size()) {
    perror(path.c_str());
    exit(1);
  }
  fclose(f);
  return s;
}

/* One enrolment into the database of the current folder. */
void enrol(int w, int h, int seed, const char *name, int subject) {
  GS16IMAGE img = {nullptr, (uint16_t)w, (uint16_t)h};
  std::vector<int16_t> samples((size_t)w * h);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = (int16_t)((i * 37 + seed) * 211);
  img.gs = samples.data(); /* a record of size 0 has no samples */
  if (add_AVDB_ITEM(&img, w / 2, h / 3, name, subject) != 0) exit(1);
}

/* Databases made by enrolment itself, plus a cut one and an empty one. */
void database_seeds() {
  const std::string work = outdir + "/avdb-work";
  fs::remove_all(work);
  fs::create_directories(work);
  const std::string old = fs::current_path().string();
  fs::current_path(work);
  enrol(8, 6, 1, "walk-a.mp4", 1);
  write_seed("avdb", "one-record", read_bytes("avdb.bin"));
  enrol(5, 9, 2, "walk-b.mp4", 2);
  enrol(12, 4, 3, "walk-c.mp4", 1);
  const std::string three = read_bytes("avdb.bin");
  write_seed("avdb", "three-records", three);
  write_seed("avdb", "cut-in-samples", three.substr(0, three.size() - 7));
  write_seed("avdb", "cut-in-header", three.substr(0, 76 + 96 + 70));
  write_seed("avdb", "cut-in-name", three.substr(0, 76 + 96 + 30));
  /* A concatenation whose first part ends in a torn record. */
  const std::string second = three.substr(76 + 96, 76 + 90);
  write_seed("avdb", "torn-then-whole", three.substr(0, 76 + 96) + second.substr(0, 100) + second);
  /* A header that declares far more samples than any file here holds. */
  std::string huge = three.substr(0, 76 + 96) + three.substr(0, 72);
  huge += std::string("\xff\xff\xff\xff", 4) + std::string(10, '\x01');
  write_seed("avdb", "huge-declared", huge);
  /* Damage that is no torn record: bytes of text after the records, and a
   * file of zeros. */
  write_seed("avdb", "trailing-text", three + "not a record\n");
  write_seed("avdb", "zeros", std::string(512, '\0'));
  fs::remove("avdb.bin");
  enrol(3, 0, 0, "no samples", 7);
  enrol(4, 4, 4, "a name of more than sixty-four characters, so it has no terminator in the file",
        -3);
  write_seed("avdb", "size-zero-and-long-name", read_bytes("avdb.bin"));
  enrol(6, 2, 5, "ends on a record of size 0", 4);
  enrol(0, 5, 0, "the last record", 4);
  write_seed("avdb", "size-zero-at-end", read_bytes("avdb.bin"));
  write_seed("avdb", "empty", "");
  fs::current_path(old);
  fs::remove_all(work);
}

void settings_seeds() {
  write_seed("settings", "both", "chromakeying 0 morphradius 2");
  write_seed("settings", "lines", "morphradius 3\nchromakeying 1\n\n");
  write_seed("settings", "key-without-number", "foo bar 3");
  write_seed("settings", "out-of-range", "morphradius 258 chromakeying 257 morphradius -5");
  write_seed("settings", "long-key",
             "averyveryverylongkeynamethatgoeson 12 morphradius 99999999999");
  write_seed("settings", "signs", "morphradius +7 chromakeying -0 morphradius - 1");
  write_seed("settings", "later-keys", "reject 0\nrejekt 5\ntimeout 3 reject=1 fps abc\n");
  write_seed("settings", "original", "original 1 chromakeying 257 tracks 2 croppercent 650000");
}

/* A picture of three glyphs on black at the given depth, saved as BMP. */
void bmp_seed(const char *name, int w, int h, int depth, bool ink) {
  SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, depth, 0, 0, 0, 0);
  if (!s) {
    fprintf(stderr, "make_seeds: %s\n", SDL_GetError());
    exit(1);
  }
  const uint32_t white = SDL_MapRGB(s->format, 255, 255, 255);
  SDL_Rect glyphs[] = {{1, 1, 2, (uint16_t)(h - 2)}, {4, 2, 3, 2}, {8, 1, 1, 1}};
  if (ink)
    for (SDL_Rect &g : glyphs) SDL_FillRect(s, &g, white);
  const std::string path = outdir + "/font/" + name;
  fs::create_directories(outdir + "/font");
  if (SDL_SaveBMP(s, path.c_str()) != 0) {
    fprintf(stderr, "make_seeds: %s: %s\n", path.c_str(), SDL_GetError());
    exit(1);
  }
  SDL_FreeSurface(s);
}

void font_seeds() {
  bmp_seed("glyphs-32bit.bmp", 12, 6, 32, true);
  bmp_seed("glyphs-24bit.bmp", 12, 6, 24, true);
  bmp_seed("glyphs-8bit.bmp", 12, 6, 8, true);
  bmp_seed("no-ink.bmp", 4, 4, 24, false);
}

std::string bytes(std::initializer_list<int> head, size_t random_tail, unsigned seed) {
  std::string s;
  for (int b : head) s.push_back((char)b);
  std::mt19937 rng(seed);
  for (size_t i = 0; i < random_tail; ++i) s.push_back((char)(rng() & 0xFF));
  return s;
}

std::string repeated(std::initializer_list<int> head, int byte, size_t n) {
  return bytes(head, 0, 0) + std::string(n, (char)byte);
}

/* Inputs of the differential targets; their layouts are described in the
 * targets themselves. */
void differential_seeds() {
  /* w-1, h-1, foreground (2 bytes), mode, capacity-1 */
  write_seed("cca", "random-bits", bytes({39, 29, 255, 0, 0, 0}, 64, 1));
  write_seed("cca", "runs", bytes({63, 47, 0x34, 0x82, 1, 0}, 40, 2));
  write_seed("cca", "few-slots", bytes({20, 20, 1, 0, 2, 3}, 32, 3));
  write_seed("cca", "link-table-full", repeated({199, 199, 255, 0, 4, 0}, 0x55, 25));
  /* w-1 (2 bytes), h-1, r+2, mode */
  write_seed("morph", "radius-4", bytes({99, 0, 40, 6, 0}, 48, 4));
  write_seed("morph", "runs-radius-2", bytes({63, 2, 30, 4, 1}, 24, 5));
  write_seed("morph", "one-word-rows", bytes({19, 0, 20, 3, 0}, 16, 6));
  write_seed("morph", "too-short", bytes({31, 0, 8, 7, 0}, 8, 7));
  /* w-1, h-1, mode (bit 0 sparse, bits 1-2: +256 across, down), samples */
  write_seed("normalise", "stretch", bytes({2, 1, 0}, 12, 8));
  write_seed("normalise", "shrink", bytes({255, 43, 7}, 200, 9));
  write_seed("normalise", "257-high", bytes({9, 0, 4}, 64, 10));
  write_seed("normalise", "one-sample", bytes({0, 0, 0, 0xFE, 0x01}, 0, 0));
}

/* Small projections: one dimension a band, and two; their files are what
 * save_PROJECTION writes. */
void projection_seeds() {
  for (int dims : {1, 2}) {
    PROJECTION_INFO info;
    info.dims = dims;
    info.people = dims + 1;
    info.walks = 2 * info.people;
    info.shifts = 1;
    std::vector<float> means((size_t)PROJECTION_BANDS * PROJECTION_INPUTS);
    std::vector<float> matrices(means.size() * dims);
    std::vector<float> facing((size_t)GRID_SIZE * GRID_SIZE);
    std::mt19937 rng(dims);
    std::uniform_real_distribution<float> u(-1, 1);
    for (float &v : means) v = u(rng) / 2 + 0.5f;
    for (float &v : matrices) v = u(rng);
    for (float &v : facing) v = u(rng) / 2 + 0.5f;
    std::string why;
    PROJECTION *p = make_PROJECTION(&info, means.data(), matrices.data(), facing.data(), &why);
    fs::create_directories(outdir + "/projection");
    const std::string path = outdir + "/projection/dims-" + std::to_string(dims) + ".bin";
    if (!p || save_PROJECTION(p, path.c_str(), &why) != 0) {
      fprintf(stderr, "make_seeds: %s\n", why.c_str());
      exit(1);
    }
    free_PROJECTION(p);
  }
}

/* Walk files: a small array under every pickle protocol, one large enough
 * to be framed apart, Fortran order, and .npy files of every version. */
void array_seeds() {
  std::string pixels;
  for (int i = 0; i < 2 * 3 * 4; ++i) pixels += (char)(uint8_t)(i * 23);
  PickledArray a;
  a.shape = {2, 3, 4};
  a.data = pixels;
  for (int p = 2; p <= 5; ++p) {
    a.protocol = p;
    a.fortran = false;
    write_seed("array", "small-" + std::to_string(p) + ".pkl", pickle_bytes(a));
    a.fortran = true;
    write_seed("array", "fortran-" + std::to_string(p) + ".pkl", pickle_bytes(a));
  }
  PickledArray large;
  large.shape = {17, 64, 64};
  large.data = std::string(17 * 64 * 64, '\x7f');
  for (int p : {4, 5}) {
    large.protocol = p;
    write_seed("array", "framed-" + std::to_string(p) + ".pkl", pickle_bytes(large));
  }
  for (int v = 1; v <= 3; ++v)
    write_seed("array", "v" + std::to_string(v) + ".npy", npy_bytes(v, npy_dict(a.shape), pixels));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_seeds OUTDIR\n");
    return 2;
  }
  outdir = fs::absolute(argv[1]).string();
  database_seeds();
  settings_seeds();
  font_seeds();
  differential_seeds();
  projection_seeds();
  array_seeds();
  return 0;
}
