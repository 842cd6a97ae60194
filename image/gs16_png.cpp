/* gs16_png — greyscale images as 8-bit greyscale PNG files, through
 * libpng's simplified writing interface (no setjmp in this unit). */
#include "gs16_png.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

/* The 8-bit greys of img: the largest positive sample maps to 255. */
std::vector<png_byte> scale_to_bytes(const GS16IMAGE *img) {
  const size_t n = (size_t)img->w * img->h;
  int32_t top = 0;
  for (size_t i = 0; i < n; ++i)
    if (img->gs[i] > top) top = img->gs[i];
  std::vector<png_byte> grey(n, 0);
  if (top > 0)
    for (size_t i = 0; i < n; ++i) {
      const int32_t s = img->gs[i];
      if (s > 0) grey[i] = (png_byte)((s * 255 + top / 2) / top);
    }
  return grey;
}

}  // namespace

int GS16IMAGE_to_png(std::string *png, const GS16IMAGE *img) {
  if (!png) {
    fprintf(stderr, "GS16IMAGE_to_png: passed NULL png\n");
    return -1;
  }
  png->clear();
  if (!img || !img->gs) {
    fprintf(stderr, "GS16IMAGE_to_png: passed NULL img\n");
    return -1;
  }
  const std::vector<png_byte> grey = scale_to_bytes(img);

  png_image desc;
  memset(&desc, 0, sizeof desc);
  desc.version = PNG_IMAGE_VERSION;
  desc.width = img->w;
  desc.height = img->h;
  desc.format = PNG_FORMAT_GRAY;

  /* One pass into room for the largest file the image can make (libpng's
   * bound), cut to what was written; only if that bound were exceeded is
   * the file sized first. */
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(desc);
  png->resize(size);
  if (!png_image_write_to_memory(&desc, png->data(), &size, 0, grey.data(), 0, nullptr) &&
      size > png->size()) {
    png_image_free(&desc);
    png->resize(size);
    desc.warning_or_error = 0;
    if (!png_image_write_to_memory(&desc, png->data(), &size, 0, grey.data(), 0, nullptr))
      size = 0;
  }
  if (size == 0 || (desc.warning_or_error & PNG_IMAGE_ERROR) != 0) {
    fprintf(stderr, "GS16IMAGE_to_png: %s\n", desc.message);
    png_image_free(&desc);
    png->clear();
    return -1;
  }
  png->resize(size);
  return 0;
}
