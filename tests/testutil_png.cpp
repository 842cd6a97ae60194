/* testutil_png — PNG files for the tests, through libpng's writing
 * interface. libpng's errors jump back to the setjmp in write_guarded,
 * which holds only plain values; the buffers belong to a Writer in the
 * caller's frame. */
#include "testutil_png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

// Encodes a PngPicture's samples as a PNG in memory, and reads 8-bit grey files back. png_bytes
// checks the sample count and lays the samples out as rows in a Writer, then write_guarded hands
// them to libpng, whose output append collects in the same Writer. libpng holds the Writer's
// address for its error and output callbacks, so it must stay in place until the encoding ends.
// Its destructor releases the libpng structs on success and failure alike.
struct Writer {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string bytes;
  std::string error;
  std::vector<png_byte> pixels;
  std::vector<png_bytep> rows;
  std::vector<png_color> palette;
  ~Writer() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
  }
};

// libpng requires an error handler not to return, so the message is stored before the jump.
[[noreturn]] void on_error(png_structp png, png_const_charp text) {
  static_cast<Writer *>(png_get_error_ptr(png))->error = text ? text : "?";
  png_longjmp(png, 1);
}

// Without a handler libpng would print warnings to standard error.
void on_warning(png_structp, png_const_charp) {}

void append(png_structp png, png_bytep data, size_t n) {
  static_cast<Writer *>(png_get_io_ptr(png))->bytes.append((const char *)data, n);
}

// Empty but needed: given a null flush function, libpng falls back on its own, which treats the
// output pointer as a FILE.
void flush(png_structp) {}

bool write_guarded(Writer *wr, const PngPicture &pic) {
  // Comes before the other libpng calls here, since an error in any of them lands on this line a
  // second time with a nonzero value.
  if (setjmp(png_jmpbuf(wr->png))) return false;
  png_set_write_fn(wr->png, wr, append, flush);
  png_set_IHDR(wr->png, wr->info, pic.w, pic.h, pic.depth, png_colour_type(pic.kind),
               pic.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info, which writes its chunk.
  if (pic.kind == PngKind::kPalette)
    png_set_PLTE(wr->png, wr->info, wr->palette.data(), (int)wr->palette.size());
  png_write_info(wr->png, wr->info);
  if (pic.depth < 8) png_set_packing(wr->png); /* one sample a byte in, packed by libpng */
  // Runs all the Adam7 passes itself when the picture is interlaced, so the rows are given once.
  png_write_image(wr->png, wr->rows.data());
  png_write_end(wr->png, nullptr);
  return true;
}

}  // namespace

int png_channels(PngKind kind) {
  switch (kind) {
    case PngKind::kGreyAlpha:
      return 2;
    case PngKind::kRgb:
      return 3;
    case PngKind::kRgba:
      return 4;
    default:
      return 1;
  }
}

int png_colour_type(PngKind kind) {
  switch (kind) {
    case PngKind::kGrey:
      return PNG_COLOR_TYPE_GRAY;
    case PngKind::kGreyAlpha:
      return PNG_COLOR_TYPE_GRAY_ALPHA;
    case PngKind::kPalette:
      return PNG_COLOR_TYPE_PALETTE;
    case PngKind::kRgb:
      return PNG_COLOR_TYPE_RGB;
    case PngKind::kRgba:
      return PNG_COLOR_TYPE_RGB_ALPHA;
  }
  return PNG_COLOR_TYPE_GRAY;
}

std::string png_bytes(const PngPicture &pic) {
  const size_t per_row = (size_t)pic.w * png_channels(pic.kind);
  const size_t bytes_per_sample = pic.depth == 16 ? 2 : 1;
  // libpng reads full rows through bare pointers, so a wrong count must stop here.
  if (pic.samples.size() != per_row * pic.h) {
    ADD_FAILURE() << "png_bytes: " << pic.samples.size() << " samples for " << pic.w << "x"
                  << pic.h;
    return "";
  }
  Writer wr;
  wr.pixels.resize(per_row * bytes_per_sample * pic.h);
  for (size_t i = 0; i < pic.samples.size(); ++i) {
    const uint32_t v = pic.samples[i];
    // PNG stores 16-bit samples high byte first: 0x1234 becomes 12 34. Smaller depths take a whole
    // byte each at this stage.
    if (bytes_per_sample == 2) {
      wr.pixels[2 * i] = (png_byte)(v >> 8);
      wr.pixels[2 * i + 1] = (png_byte)v;
    } else {
      wr.pixels[i] = (png_byte)v;
    }
  }
  for (const auto &c : pic.palette) wr.palette.push_back({c[0], c[1], c[2]});
  // The row pointers point into pixels, which must not be resized from here on.
  for (int y = 0; y < pic.h; ++y) wr.rows.push_back(&wr.pixels[per_row * bytes_per_sample * y]);
  wr.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &wr, on_error, on_warning);
  if (wr.png) wr.info = png_create_info_struct(wr.png);
  if (!wr.png || !wr.info || !write_guarded(&wr, pic)) {
    ADD_FAILURE() << "png_bytes: libpng refused the picture: " << wr.error;
    return "";
  }
  return wr.bytes;
}

std::vector<uint8_t> png_grey8_samples(const std::string &path, int *w, int *h) {
  png_image im;
  memset(&im, 0, sizeof im);
  // The simplified reading interface needs a zeroed struct with its version set before the first
  // call.
  im.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> samples;
  if (png_image_begin_read_from_file(&im, path.c_str())) {
    if (im.format != PNG_FORMAT_GRAY) { /* only a plain 8-bit grey file reads back unchanged */
      ADD_FAILURE() << "png_grey8_samples: " << path << " is no 8-bit grey file";
      png_image_free(&im);
      return {};
    }
    samples.resize(PNG_IMAGE_SIZE(im));
    // A row stride of 0 means tightly packed rows. This call releases libpng's own state, so the
    // success path has nothing to free, and *w and *h are set only there.
    if (png_image_finish_read(&im, nullptr, samples.data(), 0, nullptr)) {
      *w = (int)im.width;
      *h = (int)im.height;
      return samples;
    }
  }
  // Reached when either the opening or the reading fails, with libpng's reason in im.message.
  ADD_FAILURE() << "png_grey8_samples: " << path << ": " << im.message;
  png_image_free(&im);
  return {};
}
