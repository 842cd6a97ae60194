/* png_input — a PNG file read as a walker's mask.
 *
 * Any PNG is taken: grey, grey with alpha, palette, RGB and RGBA, 1 to 16
 * bits a sample (libpng expands palettes and low bit depths to 8 bits).
 * Alpha is ignored, colour is taken as its luminance in 8 bits (libpng's
 * own conversion: Rec. 709 weights, in linear light when the file states
 * its gamma). A pixel is the walker when its value is at least
 * half the largest its format holds: 128 of 255 in 8 bits (a palette or a
 * colour image: its luminance in 8 bits), 32768 of 65535 in 16 bits.
 *
 * Every failure comes with one line naming the file and the reason, for
 * the caller to write or pass on; nothing is written to standard error
 * here and nothing stays allocated. A file is opened without blocking and
 * must be a regular file: a pipe or a device in its place is refused.
 */
#ifndef AMBULO_PNG_INPUT_H
#define AMBULO_PNG_INPUT_H

#include <string>

#include "bit32.h"

/* How reading a PNG file ended. */
typedef enum _PNG_STATUS {
  PNG_READ_OK = 0,
  PNG_READ_CANNOT_OPEN, /* missing, unreadable, or not a regular file */
  PNG_READ_NOT_PNG,     /* no PNG signature (an empty file too) */
  PNG_READ_CORRUPT,     /* a PNG whose chunks or data are broken or cut short */
  PNG_READ_TOO_LARGE,   /* wider or higher than a mask holds (65535) */
  PNG_READ_WRONG_SIZE,  /* not the size of the mask it was to be read into */
  PNG_READ_NO_MEMORY
} PNG_STATUS;

/* What the header says. */
typedef struct _PNG_HEADER {
  int w, h;
  int bit_depth;   /* 1, 2, 4, 8 or 16 */
  int colour_type; /* libpng's PNG_COLOR_TYPE_* */
} PNG_HEADER;

/* Reads the signature and the chunks before the image data of the file at
 * path into *hdr: cheap, for checking many files. PNG_READ_OK, or the
 * reason with a one-line message naming the file in *message (may be NULL).
 * Data cut short or broken after the header is found only by reading the
 * mask. */
PNG_STATUS read_png_header(const char *path, PNG_HEADER *hdr, std::string *message);

/* Reads the whole file at path into mask, which must have the file's size
 * (every word written, padding bits 0). PNG_READ_OK, or the reason with a
 * one-line message naming the file in *message (may be NULL); mask's
 * contents are then unspecified. */
PNG_STATUS read_png_mask_in(const char *path, BIT32IMAGE *mask, std::string *message);

/* The same into a new mask of the file's size (free_BIT32IMAGE), or NULL
 * after the one-line message, *status (may be NULL) saying why. */
BIT32IMAGE *read_png_mask(const char *path, std::string *message, PNG_STATUS *status = nullptr);

#endif
