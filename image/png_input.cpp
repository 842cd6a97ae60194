/* png_input — PNG files as masks, through libpng's reading interface.
 *
 * libpng reports an error by jumping back to the last setjmp. Every call
 * into libpng is made from one of the two guarded functions below, which
 * set that jump and hold only plain values, so that the jump skips no
 * destructor; the file, libpng's structures and the row buffer belong to a
 * Reader in the caller's frame, which releases them however reading ends.
 * libpng's own messages (errors and warnings) never reach standard error:
 * an error's text is kept for the one-line message, warnings are dropped.
 *
 * The transforms leave one grey sample a pixel: palettes become colour and
 * low bit depths 8 bits (png_set_expand), alpha is stripped, colour becomes
 * its luminance (png_set_rgb_to_gray, libpng's default weights) and 16-bit
 * colour is scaled to 8 bits; 16-bit grey stays 16 bits. Rows are decoded
 * one at a time into one row buffer and thresholded into the mask; an
 * interlaced file's rows come pass by pass (libpng does not combine them),
 * each pixel put where its pass places it. So the memory a file takes is
 * its mask and one row, whatever size its header claims.
 */
#include "png_input.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr png_uint_32 kLargestSide = 65535; /* BIT32IMAGE's sides are 16 bits */

/* One file being read, released whichever way reading ends. */
struct Reader {
  const char *path;
  FILE *file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char error[160] = ""; /* libpng's text of the error that stopped it */
  bool ended = false;   /* the file ended before libpng had all it wanted */
  int read_errno = 0;   /* an input error's errno */
  png_uint_32 w = 0, h = 0;
  std::vector<png_byte> row;    /* one decoded row */
  std::vector<uint8_t> started; /* interlaced: the mask rows written so far */

  explicit Reader(const char *p) : path(p) {}
  ~Reader() {
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (file) fclose(file);
  }
  Reader(const Reader &) = delete;
  Reader &operator=(const Reader &) = delete;
};

void say(std::string *message, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void say(std::string *message, const char *fmt, ...) {
  if (!message) return;
  char line[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  *message = line;
}

[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  Reader *r = static_cast<Reader *>(png_get_error_ptr(png));
  snprintf(r->error, sizeof r->error, "%s", text ? text : "unknown error");
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

/* libpng's input: the file, an early end or an input error remembered for
 * the message. */
void read_data(png_structp png, png_bytep data, size_t length) {
  Reader *r = static_cast<Reader *>(png_get_io_ptr(png));
  if (fread(data, 1, length, r->file) == length) return;
  if (ferror(r->file)) {
    r->read_errno = errno ? errno : EIO;
    png_error(png, "input error");
  }
  r->ended = true;
  png_error(png, "the file ends early");
}

/* Opens the file, checks the signature and sets libpng up to read the rest. */
PNG_STATUS start(Reader *r, std::string *message) {
  const int fd = open(r->path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    say(message, "\"%s\": cannot open (%s)", r->path, strerror(errno));
    return PNG_READ_CANNOT_OPEN;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    say(message, "\"%s\": cannot open (%s)", r->path, strerror(err));
    return PNG_READ_CANNOT_OPEN;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    say(message, "\"%s\": cannot open (%s)", r->path,
        S_ISDIR(st.st_mode) ? "a folder, not a file" : "not a regular file");
    return PNG_READ_CANNOT_OPEN;
  }
  r->file = fdopen(fd, "rb");
  if (!r->file) {
    close(fd);
    say(message, "\"%s\": cannot open (%s)", r->path, strerror(errno));
    return PNG_READ_CANNOT_OPEN;
  }
  png_byte sig[8];
  const size_t got = fread(sig, 1, sizeof sig, r->file);
  if (got < sizeof sig && ferror(r->file)) {
    say(message, "\"%s\": cannot read (%s)", r->path, strerror(errno ? errno : EIO));
    return PNG_READ_CANNOT_OPEN;
  }
  if (got == 0) {
    say(message, "\"%s\": empty file, not a PNG", r->path);
    return PNG_READ_NOT_PNG;
  }
  if (got < sizeof sig || png_sig_cmp(sig, 0, sizeof sig) != 0) {
    say(message, "\"%s\": not a PNG file", r->path);
    return PNG_READ_NOT_PNG;
  }
  r->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, r, on_error, on_warning);
  if (r->png) r->info = png_create_info_struct(r->png);
  if (!r->png || !r->info) {
    say(message, "\"%s\": no memory to read it", r->path);
    return PNG_READ_NO_MEMORY;
  }
  png_set_read_fn(r->png, r, read_data);
  png_set_sig_bytes(r->png, sizeof sig);
  return PNG_READ_OK;
}

/* The message of a libpng error. */
PNG_STATUS failed(const Reader *r, std::string *message) {
  if (r->read_errno) {
    say(message, "\"%s\": cannot read (%s)", r->path, strerror(r->read_errno));
    return PNG_READ_CANNOT_OPEN;
  }
  if (r->ended)
    say(message, "\"%s\": truncated PNG data (the file ends early)", r->path);
  else
    say(message, "\"%s\": corrupt PNG data (%s)", r->path, r->error);
  return PNG_READ_CORRUPT;
}

/* Guarded: the chunks up to the image data into *hdr. false after a libpng
 * error. */
bool header_guarded(Reader *r, PNG_HEADER *hdr) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  png_read_info(r->png, r->info);
  r->w = png_get_image_width(r->png, r->info);
  r->h = png_get_image_height(r->png, r->info);
  hdr->w = (int)r->w;
  hdr->h = (int)r->h;
  hdr->bit_depth = png_get_bit_depth(r->png, r->info);
  hdr->colour_type = png_get_color_type(r->png, r->info);
  return true;
}

/* Whether sample j of a row of grey samples (8 or 16 bits, big-endian) is
 * at least half the largest value: 128, or 32768 (a high byte of 128). */
inline bool is_walker(const png_byte *row, int depth, png_uint_32 j) {
  return row[depth == 8 ? j : 2 * j] >= 128;
}

/* One row of w samples into a mask row of l words; the padding bits 0. */
void threshold_row(const png_byte *row, int depth, uint32_t *words, int w, int l) {
  memset(words, 0, sizeof *words * l);
  for (int x = 0; x < w; ++x)
    if (is_walker(row, depth, x)) words[x >> 5] |= 1u << (x & 31);
}

/* Guarded: the header, the transforms, every row into mask, and the chunks
 * after the image data. PNG_READ_CORRUPT after a libpng error; the size
 * checks' statuses otherwise. */
PNG_STATUS mask_guarded(Reader *r, BIT32IMAGE *mask) {
  if (setjmp(png_jmpbuf(r->png))) return PNG_READ_CORRUPT;
  png_structp png = r->png;
  png_infop info = r->info;
  png_read_info(png, info);
  r->w = png_get_image_width(png, info);
  r->h = png_get_image_height(png, info);
  if (r->w > kLargestSide || r->h > kLargestSide) return PNG_READ_TOO_LARGE;
  if (r->w != mask->w || r->h != mask->h) return PNG_READ_WRONG_SIZE;

  const int colour = png_get_color_type(png, info);
  png_set_expand(png); /* palette to colour, 1, 2 and 4 bits to 8; tRNS to alpha */
  png_set_strip_alpha(png);
  if (colour & PNG_COLOR_MASK_COLOR) {
    png_set_rgb_to_gray_fixed(png, PNG_ERROR_ACTION_NONE, -1, -1);
    png_set_scale_16(png);
  }
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  png_read_update_info(png, info);
  const int depth = png_get_bit_depth(png, info);
  const size_t rowbytes = png_get_rowbytes(png, info);
  if (png_get_channels(png, info) != 1 || (depth != 8 && depth != 16) ||
      rowbytes != (size_t)mask->w * (depth / 8))
    png_error(png, "unexpected sample layout after the transforms");

  const int w = mask->w, h = mask->h, l = mask->l;
  r->row.resize(rowbytes); /* std::bad_alloc goes to the caller */
  png_byte *row = r->row.data();
  if (!interlaced) {
    for (int y = 0; y < h; ++y) {
      png_read_row(png, row, nullptr);
      threshold_row(row, depth, mask->bits + (size_t)l * y, w, l);
    }
  } else {
    /* The seven passes, each a smaller image of every k-th pixel of every
     * k-th row; libpng leaves out the empty ones. A mask row is cleared
     * when its first pass comes; the passes together cover every pixel. */
    r->started.assign(h, 0);
    for (int p = 0; p < 7; ++p) {
      const png_uint_32 cols = PNG_PASS_COLS(r->w, p), rows = PNG_PASS_ROWS(r->h, p);
      if (cols == 0 || rows == 0) continue;
      for (png_uint_32 k = 0; k < rows; ++k) {
        png_read_row(png, row, nullptr);
        const png_uint_32 y = PNG_ROW_FROM_PASS_ROW(k, p);
        uint32_t *words = mask->bits + (size_t)l * y;
        if (!r->started[y]) {
          memset(words, 0, sizeof *words * l);
          r->started[y] = 1;
        }
        for (png_uint_32 j = 0; j < cols; ++j)
          if (is_walker(row, depth, j)) {
            const png_uint_32 x = PNG_COL_FROM_PASS_COL(j, p);
            words[x >> 5] |= 1u << (x & 31);
          }
      }
    }
  }
  png_read_end(png, nullptr); /* the rest: a file cut short or a broken CRC is found here */
  return PNG_READ_OK;
}

}  // namespace

PNG_STATUS read_png_header(const char *path, PNG_HEADER *hdr, std::string *message) {
  if (!path || !hdr) {
    say(message, "read_png_header: passed NULL %s", path ? "hdr" : "path");
    return PNG_READ_CANNOT_OPEN;
  }
  Reader r(path);
  PNG_STATUS st = start(&r, message);
  if (st != PNG_READ_OK) return st;
  if (!header_guarded(&r, hdr)) return failed(&r, message);
  return PNG_READ_OK;
}

PNG_STATUS read_png_mask_in(const char *path, BIT32IMAGE *mask, std::string *message) {
  if (!path || !mask || !mask->bits) {
    say(message, "read_png_mask_in: passed NULL %s", path ? "mask" : "path");
    return PNG_READ_CANNOT_OPEN;
  }
  Reader r(path);
  PNG_STATUS st = start(&r, message);
  if (st != PNG_READ_OK) return st;
  try {
    st = mask_guarded(&r, mask);
  } catch (const std::bad_alloc &) {
    say(message, "\"%s\": no memory to decode %ux%u pixels", path, (unsigned)r.w, (unsigned)r.h);
    return PNG_READ_NO_MEMORY;
  }
  switch (st) {
    case PNG_READ_OK:
      return st;
    case PNG_READ_TOO_LARGE:
      say(message, "\"%s\": %ux%u pixels, larger than a mask holds (%u at most a side)", path,
          (unsigned)r.w, (unsigned)r.h, (unsigned)kLargestSide);
      return st;
    case PNG_READ_WRONG_SIZE:
      say(message, "\"%s\": %ux%u pixels, not the %dx%d expected", path, (unsigned)r.w,
          (unsigned)r.h, mask->w, mask->h);
      return st;
    default:
      return failed(&r, message);
  }
}

BIT32IMAGE *read_png_mask(const char *path, std::string *message, PNG_STATUS *status) {
  PNG_HEADER hdr;
  PNG_STATUS st = read_png_header(path, &hdr, message);
  if (st == PNG_READ_OK &&
      ((png_uint_32)hdr.w > kLargestSide || (png_uint_32)hdr.h > kLargestSide)) {
    say(message, "\"%s\": %dx%d pixels, larger than a mask holds (%u at most a side)", path, hdr.w,
        hdr.h, (unsigned)kLargestSide);
    st = PNG_READ_TOO_LARGE;
  }
  BIT32IMAGE *mask = nullptr;
  if (st == PNG_READ_OK) {
    mask = create_BIT32IMAGE((uint16_t)hdr.w, (uint16_t)hdr.h);
    if (!mask) {
      say(message, "\"%s\": no memory for a %dx%d mask", path, hdr.w, hdr.h);
      st = PNG_READ_NO_MEMORY;
    }
  }
  if (mask) st = read_png_mask_in(path, mask, message);
  if (st != PNG_READ_OK) {
    free_BIT32IMAGE(mask);
    mask = nullptr;
  }
  if (status) *status = st;
  return mask;
}
