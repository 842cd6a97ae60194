/* walkgen_masks — centring a silhouette and writing it as a PNG file (see
 * walkgen_masks.h). The files are written with libpng's writing interface:
 * its errors jump back to the setjmp in write_guarded, which holds only
 * plain values; the file and the rows belong to a PngFile in the caller's
 * frame. */
#include "walkgen_masks.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace walkgen {
namespace {

/* One output sample of an area filter: source samples from `first` on,
 * with their weights (summing to 1). */
struct Taps {
  // The sample at `first + k` has weight `weights[k]`, so a run of neighbouring source samples
  // needs only one stored index.
  int first;
  std::vector<double> weights;
};

/* The area filter from n samples to m: output i averages the source over
 * [i n / m, (i + 1) n / m). */
std::vector<Taps> area_filter(int n, int m) {
  std::vector<Taps> taps(m);
  // Source samples per output sample, below 1 when enlarging. With n = 3 and m = 2 it is 1.5:
  // output 0 covers [0, 1.5) and gets weights 2/3 and 1/3, output 1 covers [1.5, 3) and gets 1/3
  // and 2/3.
  const double step = double(n) / m;
  for (int i = 0; i < m; ++i) {
    const double a = i * step, b = std::min(double(n), (i + 1) * step);
    // Subtracting 1 from the ceiling leaves out a sample that merely starts at b. The caps at n
    // keep rounding in `step` from reaching past the source.
    const int j0 = int(std::floor(a)), j1 = std::min(n - 1, int(std::ceil(b)) - 1);
    taps[i].first = j0;
    for (int j = j0; j <= j1; ++j)
      taps[i].weights.push_back((std::min(b, j + 1.0) - std::max(a, double(j))) / step);
  }
  return taps;
}

}  // namespace

// Names must match exactly, case included; without a match *format keeps its old value.
bool parse_mask_format(const std::string &name, MaskFormat *format) {
  static const struct {
    const char *name;
    MaskFormat format;
  } kNames[] = {{"grey8", MaskFormat::kGrey8},
                {"grey16", MaskFormat::kGrey16},
                {"greyalpha8", MaskFormat::kGreyAlpha8},
                {"palette8", MaskFormat::kPalette8},
                {"rgb8", MaskFormat::kRgb8},
                {"rgb16", MaskFormat::kRgb16}};
  for (const auto &n : kNames)
    if (name == n.name) {
      *format = n.format;
      return true;
    }
  return false;
}

std::vector<uint8_t> centre_mask(const std::vector<uint8_t> &mask, int w, int h, int rows) {
  std::vector<uint8_t> out(size_t(rows) * rows, 0);
  // The box starts inverted, so the first non-zero pixel sets all four sides and `right` stays -1
  // only if there is none.
  int left = w, right = -1, top = h, bottom = -1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (mask[size_t(y) * w + x]) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right < 0) return out;
  const int bw = right - left + 1, bh = bottom - top + 1;
  // A 30 x 90 box at 64 rows gives 21.33, so 21 columns. A very thin box could round to 0, which
  // would make area_filter divide by zero, hence the minimum of 1.
  const int cols = std::max(1, int(std::lround(double(bw) * rows / bh)));

  /* Across each row of the box, then down each column. */
  const std::vector<Taps> across = area_filter(bw, cols), down = area_filter(bh, rows);
  // The first pass stays in floating point, so values are rounded only once, after the second.
  std::vector<double> wide(size_t(bh) * cols);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < cols; ++x) {
      double v = 0;
      const Taps &t = across[x];
      for (size_t k = 0; k < t.weights.size(); ++k)
        v += t.weights[k] * mask[size_t(top + y) * w + left + t.first + int(k)];
      wide[size_t(y) * cols + x] = v;
    }
  std::vector<uint8_t> scaled(size_t(rows) * cols);
  std::vector<int64_t> mass(cols, 0);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      double v = 0;
      const Taps &t = down[y];
      for (size_t k = 0; k < t.weights.size(); ++k)
        v += t.weights[k] * wide[size_t(t.first + int(k)) * cols + x];
      const uint8_t s = uint8_t(std::clamp(std::lround(v), 0L, 255L));
      scaled[size_t(y) * cols + x] = s;
      mass[x] += s;
    }

  /* Where the mass is halved, in pixels from the left edge, goes to the
   * middle of the frame. */
  int64_t total = 0;
  for (int64_t m : mass) total += m;
  // Even a box with pixels can scale to nothing: two lone pixels in opposite corners of a large
  // box average to below one half and round to 0.
  if (total == 0) return out;
  const double half = total / 2.0;
  double split = 0;
  int64_t before = 0;
  for (int x = 0; x < cols; ++x) {
    // The split is interpolated inside the column that reaches half. Masses 100, 300, 200 give
    // half = 300; column 1 gets there with 100 before it, so split = 1 + 200 / 300 = 1.67, and
    // with 64 rows the shift is 30.
    if (mass[x] > 0 && before + mass[x] >= half) {
      split = x + (half - before) / double(mass[x]);
      break;
    }
    before += mass[x];
  }
  // A whole-pixel shift moves the scaled values without blending them again. It may be negative,
  // as the figure can be wider than the frame.
  const int shift = int(std::lround(rows / 2.0 - split));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int to = x + shift;
      if (to >= 0 && to < rows) out[size_t(y) * rows + to] = scaled[size_t(y) * cols + x];
    }
  return out;
}

namespace {

// Owns the file and the libpng structures, so each early return in write_mask_png releases
// whatever exists by then.
struct PngFile {
  FILE *file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char error[160] = "";
  std::vector<png_byte> row;
  std::vector<png_color> palette;
  ~PngFile() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (file) std::fclose(file);
  }
};

// libpng requires its error handler not to return. The text is copied into the PngFile first,
// since it must outlast the jump to be reported by write_mask_png.
[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  PngFile *f = static_cast<PngFile *>(png_get_error_ptr(png));
  std::snprintf(f->error, sizeof f->error, "%s", text ? text : "unknown error");
  png_longjmp(png, 1);
}

// Without a handler of its own, libpng would print warnings to stderr.
void on_warning(png_structp, png_const_charp) {}

/* Puts value v of pixel x into the row in format f. */
void put(std::vector<png_byte> &row, int x, uint8_t v, MaskFormat f) {
  switch (f) {
    case MaskFormat::kGrey8:
    case MaskFormat::kPalette8:
      row[x] = v;
      break;
    case MaskFormat::kGrey16:
      row[2 * x] = row[2 * x + 1] = v; /* v * 257, high byte first */
      break;
    case MaskFormat::kGreyAlpha8:
      row[2 * x] = v;
      row[2 * x + 1] = 255;
      break;
    case MaskFormat::kRgb8:
      row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
      break;
    case MaskFormat::kRgb16:
      for (int c = 0; c < 6; ++c) row[6 * x + c] = v;
      break;
  }
}

bool write_guarded(PngFile *f, const std::vector<uint8_t> &values, int w, int h, MaskFormat fmt) {
  // Must precede the libpng calls below, whose errors come back here as a non-zero result. `type`
  // and `depth` change after this point but are not read after a jump, so they need not be
  // volatile.
  if (setjmp(png_jmpbuf(f->png))) return false;
  int type = PNG_COLOR_TYPE_GRAY, depth = 8;
  switch (fmt) {
    case MaskFormat::kGrey8:
      break;
    case MaskFormat::kGrey16:
      depth = 16;
      break;
    case MaskFormat::kGreyAlpha8:
      type = PNG_COLOR_TYPE_GRAY_ALPHA;
      break;
    case MaskFormat::kPalette8:
      type = PNG_COLOR_TYPE_PALETTE;
      break;
    case MaskFormat::kRgb8:
      type = PNG_COLOR_TYPE_RGB;
      break;
    case MaskFormat::kRgb16:
      type = PNG_COLOR_TYPE_RGB;
      depth = 16;
      break;
  }
  png_init_io(f->png, f->file);
  png_set_IHDR(f->png, f->info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // libpng needs the palette before png_write_info writes the header chunks.
  if (fmt == MaskFormat::kPalette8)
    png_set_PLTE(f->png, f->info, f->palette.data(), int(f->palette.size()));
  png_write_info(f->png, f->info);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) put(f->row, x, values[size_t(y) * w + x], fmt);
    png_write_row(f->png, f->row.data());
  }
  png_write_end(f->png, nullptr);
  return true;
}

// Must agree with the bytes `put` stores and the type and depth chosen in write_guarded, or the
// row buffer is too small.
size_t bytes_per_pixel(MaskFormat f) {
  switch (f) {
    case MaskFormat::kGrey16:
    case MaskFormat::kGreyAlpha8:
      return 2;
    case MaskFormat::kRgb8:
      return 3;
    case MaskFormat::kRgb16:
      return 6;
    default:
      return 1;
  }
}

}  // namespace

std::string write_mask_png(const std::string &path, const std::vector<uint8_t> &values, int w,
                           int h, MaskFormat fmt) {
  PngFile f;
  f.row.resize(size_t(w) * bytes_per_pixel(fmt));
  // Entry i is grey i, which lets `put` store the value itself as the index.
  for (int i = 0; i < 256; ++i) f.palette.push_back({png_byte(i), png_byte(i), png_byte(i)});
  if (!(f.file = std::fopen(path.c_str(), "wb")))
    return "cannot open " + path + ": " + std::strerror(errno);
  f.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &f, on_error, on_warning);
  if (f.png) f.info = png_create_info_struct(f.png);
  if (!f.png || !f.info) return "cannot write " + path + ": out of memory";
  if (!write_guarded(&f, values, w, h, fmt)) return "cannot write " + path + ": " + f.error;
  // Taking the file out of f keeps the destructor from closing it twice. Closing it here matters
  // because buffered data may fail to reach the disk only at this point.
  FILE *file = f.file;
  f.file = nullptr;
  if (std::fclose(file) != 0) return "cannot write " + path + ": " + std::strerror(errno);
  return "";
}

}  // namespace walkgen
