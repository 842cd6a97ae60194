/* Differential fuzzing of autocrop_GS16IMAGE and normalise_GS16IMAGE against
 * their rules. The crop is the inclusive box of the samples above 0, copied
 * as it is. Normalising maps each axis of n samples onto 256: up to 256 the
 * destination index d takes source index d * n / 256, beyond 256 the source
 * index s goes to destination s * 256 / n; every destination sample is the
 * largest of 0 and the source samples mapped onto it.
 *
 * Input: width - 1 and height - 1 (one byte each), a mode byte (bit 0: keep
 * only samples whose low four bits are 0, leaving room around the positive
 * ones; bits 1 and 2: add 256 to the width, to the height, so the axis
 * shrinks), then the samples (2 bytes each, round and round). */
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "gs16.h"

namespace {

constexpr int kNorm = 256;

/* The (destination, source) index pairs of one axis of n samples. */
std::vector<std::pair<int, int>> axis_pairs(int n) {
  std::vector<std::pair<int, int>> pairs;
  if (n <= kNorm) {
    for (int d = 0; d < kNorm; ++d) pairs.emplace_back(d, d * n / kNorm);
  } else {
    for (int s = 0; s < n; ++s) pairs.emplace_back(s * kNorm / n, s);
  }
  return pairs;
}

void check_normalised(const GS16IMAGE *src, const GS16IMAGE *res) {
  if (!res || res->w != kNorm || res->h != kNorm)
    mismatch("normalised size", res ? res->w : 0, kNorm, 0);
  std::vector<int16_t> expected((size_t)kNorm * kNorm, 0);
  const auto rows = axis_pairs(src->h), cols = axis_pairs(src->w);
  for (const auto &[dy, sy] : rows)
    for (const auto &[dx, sx] : cols) {
      int16_t &e = expected[(size_t)dy * kNorm + dx];
      e = std::max(e, src->gs[(size_t)sy * src->w + sx]);
    }
  for (size_t i = 0; i < expected.size(); ++i)
    if (res->gs[i] != expected[i]) mismatch("normalised sample", res->gs[i], expected[i], (long)i);
}

/* Returns the crop for the next step, or none when nothing is positive. */
GS16IMAGE *check_crop(const GS16IMAGE *src) {
  int sx = src->w, sy = src->h, ex = -1, ey = -1;
  for (int y = 0; y < src->h; ++y)
    for (int x = 0; x < src->w; ++x)
      if (src->gs[(size_t)y * src->w + x] > 0) {
        sx = std::min(sx, x), ex = std::max(ex, x);
        sy = std::min(sy, y), ey = std::max(ey, y);
      }
  GS16IMAGE *crop = autocrop_GS16IMAGE(src);
  if (ex < 0) {
    if (crop) mismatch("crop of nothing", crop->w, 0, 0);
    return nullptr;
  }
  if (!crop || crop->w != ex - sx + 1 || crop->h != ey - sy + 1)
    mismatch("crop size", crop ? crop->w : 0, ex - sx + 1, crop ? crop->h : 0);
  for (int y = 0; y < crop->h; ++y)
    for (int x = 0; x < crop->w; ++x)
      if (crop->gs[(size_t)y * crop->w + x] != src->gs[(size_t)(y + sy) * src->w + x + sx])
        mismatch("crop sample", crop->gs[(size_t)y * crop->w + x],
                 src->gs[(size_t)(y + sy) * src->w + x + sx], (long)y * crop->w + x);
  return crop;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ByteReader in{data, size};
  int w = 1 + in.byte(), h = 1 + in.byte();
  const uint8_t mode = in.byte();
  const bool sparse = mode & 1;
  w += mode & 2 ? 256 : 0;
  h += mode & 4 ? 256 : 0;
  GS16IMAGE *src = create_GS16IMAGE((uint16_t)w, (uint16_t)h);
  if (in.n >= 2) {
    const size_t pairs = in.n / 2;
    for (size_t i = 0; i < (size_t)w * h; ++i) {
      const uint8_t *p = in.p + 2 * (i % pairs);
      const int16_t v = (int16_t)(p[0] | p[1] << 8);
      src->gs[i] = sparse && (v & 15) ? 0 : v;
    }
  }
  GS16IMAGE *res = normalise_GS16IMAGE(src);
  check_normalised(src, res);
  free_GS16IMAGE(res);
  if (GS16IMAGE *crop = check_crop(src)) {
    res = normalise_GS16IMAGE(crop);
    check_normalised(crop, res);
    free_GS16IMAGE(res);
    free_GS16IMAGE(crop);
  }
  free_GS16IMAGE(src);
  return 0;
}
