/* array_input — a walk stored as one array of frames: a pickled numpy
 * array (.pkl) or a .npy file, read as its frames' pixels.
 *
 * The array is uint8, frames x height x width, as research tools keep a
 * data set's silhouettes; a pixel at or above half the largest value (128)
 * is the walker, as in an 8-bit PNG frame (png_input.h).
 *
 * A pickle is a program for Python's unpickler, which calls whatever
 * function it names. Nothing here runs one: the reader follows the few
 * opcodes of pickle protocols 2 to 5 with which numpy writes an array
 * (strings, bytes, small integers, tuples, the memo, GLOBAL/STACK_GLOBAL,
 * REDUCE, BUILD, FRAME) as data, and accepts only these globals, each as
 * the one step it stands for:
 *   numpy.core.multiarray._reconstruct(numpy.ndarray, (0,), b'b')  an empty array,
 *                       then BUILD with (1, shape, dtype, fortran, data)
 *   numpy.dtype('u1', False, True), then BUILD with its state   the element type
 *   numpy.core.numeric._frombuffer(data, dtype, shape, order)  protocol 5
 *   _codecs.encode(text, 'latin1')      protocol 2's way of writing bytes
 * (numpy 2 writes numpy._core for numpy.core; both are taken). Any other
 * opcode or global, another dtype than uint8 (an object array too), a shape
 * of other than 3 dimensions or with a side of 0, data whose byte count is
 * not the product of the shape, a side larger than a mask holds (65535), a
 * file cut short, out-of-band buffers, or bytes after the pickle's end are
 * refused. A .npy file must have the magic "\x93NUMPY", version 1, 2 or 3,
 * a header dict of exactly 'descr' ('|u1'), 'fortran_order' and 'shape',
 * and exactly the shape's bytes after it. Fortran-ordered data is read in
 * its order. A file larger than ARRAY_LARGEST_FILE is refused unread.
 *
 * Every refusal is one line naming the file and the reason, for the caller
 * to write; nothing is written to standard error here. Which format a file
 * is comes from its first bytes, not its name.
 */
#ifndef AMBULO_ARRAY_INPUT_H
#define AMBULO_ARRAY_INPUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bit32.h"

constexpr size_t ARRAY_LARGEST_FILE = (size_t)1 << 30; /* 1 GiB */
constexpr int ARRAY_LARGEST_SIDE = 65535;              /* a mask's sides are 16 bits */

/* The frames of a walk. */
typedef struct _FRAME_ARRAY {
  int frames = 0, h = 0, w = 0;
  std::vector<uint8_t> pixels; /* frames x h x w, row by row, frame by frame */
} FRAME_ARRAY;

/* 1 when name ends in ".pkl" or ".npy" (in any case): a walk file. */
int names_ARRAY_FILE(const char *name);

/* The array of a pickle, or of a .npy file, held in memory: 0, or -1 with
 * the reason (no file name) in *why (may be NULL); *a is then empty. */
int parse_ARRAY_PICKLE(const uint8_t *data, size_t n, FRAME_ARRAY *a, std::string *why);
int parse_ARRAY_NPY(const uint8_t *data, size_t n, FRAME_ARRAY *a, std::string *why);

/* Reads the file at path (a regular file, either format): 0, or -1 with
 * "\"PATH\": reason" in *message (may be NULL). */
int read_ARRAY_FILE(const char *path, FRAME_ARRAY *a, std::string *message);

/* Frame f (0 .. frames - 1) of a into mask, which has the frames' size:
 * the pixels of 128 and above set, padding bits 0. False when the sizes
 * differ or f is out of range (mask untouched). */
bool mask_of_ARRAY_FRAME(const FRAME_ARRAY *a, int f, BIT32IMAGE *mask);

#endif
