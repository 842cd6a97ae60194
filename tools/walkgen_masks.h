/* walkgen_masks — the walker's silhouette of every frame as a PNG file.
 *
 * A frame's mask is 255 where the people cover a pixel at least half and
 * 0 elsewhere (Scene::render). Centred, it is made as gait data sets
 * prepare their silhouettes: cropped to the box of its walker pixels,
 * scaled to `rows` rows with its aspect kept (an area filter, whose
 * averages give soft edges of 1 to 254), and placed in a rows x rows frame
 * with its top at the top and, horizontally, the column that halves its
 * mass at the frame's middle (what falls outside is cut); a frame without
 * walker pixels stays empty.
 *
 * The files hold the mask's values v (0 to 255) in one of six formats, so
 * that every kind of file a reader meets can be made: grey8 (v), grey16
 * (v * 257), greyalpha8 (v, opaque), palette8 (index v into 256 greys),
 * rgb8 (v, v, v) and rgb16 (v * 257 thrice). None states a gamma.
 */
#ifndef WALKGEN_MASKS_H
#define WALKGEN_MASKS_H

#include <cstdint>
#include <string>
#include <vector>

namespace walkgen {

enum class MaskFormat { kGrey8, kGrey16, kGreyAlpha8, kPalette8, kRgb8, kRgb16 };

/* The format called `name` ("grey8", ...); false for no format. */
bool parse_mask_format(const std::string &name, MaskFormat *format);

/* The w x h mask (w * h values, rows top first) centred in a rows x rows
 * frame, as above. */
std::vector<uint8_t> centre_mask(const std::vector<uint8_t> &mask, int w, int h, int rows);

/* Writes the w x h values as a PNG file at path in format f. "" on
 * success, else what went wrong (the file may be left half written). */
std::string write_mask_png(const std::string &path, const std::vector<uint8_t> &values, int w,
                           int h, MaskFormat f);

}  // namespace walkgen

#endif
