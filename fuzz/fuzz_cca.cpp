/* Differential fuzzing of cca_GS16IMAGE against a plain labelling written
 * from its rules: provisional labels with a link table of trees, final
 * numbers in link order, then labels and statistics. Both must
 * leave the same image, count and table, the two limits (a full link table,
 * too many components) included.
 *
 * Input: width - 1, height - 1, the foreground value (2 bytes, 0 meaning
 * 255), a mode byte (bit 0: runs instead of bits; bits 1-2: the table's
 * capacity 100, 1 + next byte, 65535 or 2), then the pattern. */
#include <cstdint>
#include <cstring>
#include <vector>

#include "cca.h"
#include "fuzz_input.h"

namespace {

constexpr int kLinks = 10000;

/* The labelling by its rules on img (w x h), into comps and count. */
void reference_cca(std::vector<int16_t> &img, int w, int h, std::vector<CONCOM> &comps,
                   uint16_t &count) {
  std::vector<int16_t> link(kLinks, -1), trans(kLinks, -1);
  int nextfree = 0;
  /* The root of index i; the entries on the way are pointed straight at it.
   * Flattening changes no root, only the length of the way there. */
  auto root_of_index = [&](int i) {
    int r = i;
    while (link[r] != r) r = link[r];
    while (link[i] != r) {
      const int next = link[i];
      link[i] = (int16_t)r;
      i = next;
    }
    return r;
  };
  auto root = [&](int16_t v) { return v - 1 < 0 ? -1 : root_of_index(v - 1); };
  count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int16_t &p = img[(size_t)y * w + x];
      if (p == 0) continue;
      const int l = x > 0 ? root(img[(size_t)y * w + x - 1]) : -1;
      const int a = y > 0 ? root(img[(size_t)(y - 1) * w + x]) : -1;
      if (l < 0 && a < 0) {
        link[nextfree] = (int16_t)nextfree;
        ++nextfree;
        p = (int16_t)nextfree;
        if (nextfree > kLinks - 1) return; /* link table full */
      } else if (a < 0 || l == a) {
        p = (int16_t)(l + 1);
      } else if (l < 0) {
        p = (int16_t)(a + 1);
      } else {
        link[l] = (int16_t)a;
        p = (int16_t)(a + 1);
      }
    }
  for (int i = 0; i < kLinks; ++i) {
    if (link[i] == -1) continue;
    const int r = root_of_index(i);
    if (trans[r] == -1) {
      const int c = count;
      comps[c] = CONCOM{0, 0, 0, (uint16_t)w, 0, (uint16_t)h, 0};
      trans[r] = (int16_t)c;
      count = (uint16_t)(c + 1);
      if (count == comps.size()) return; /* too many objects */
    }
    trans[i] = trans[r];
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int16_t &p = img[(size_t)y * w + x];
      if (p == 0) continue;
      const int c = trans[p - 1];
      p = (int16_t)(c + 1);
      CONCOM &cc = comps[c];
      cc.area += 1;
      cc.com_x += x;
      cc.com_y += y;
      if (y < cc.top) cc.top = (uint16_t)y;
      if (y > cc.bottom) cc.bottom = (uint16_t)y;
      if (x < cc.left) cc.left = (uint16_t)x;
      if (x > cc.right) cc.right = (uint16_t)x;
    }
  for (int c = 0; c < count; ++c) {
    comps[c].com_x /= comps[c].area;
    comps[c].com_y /= comps[c].area;
  }
}

void compare(const CONCOM &a, const CONCOM &b, int c) {
  const uint32_t fa[] = {a.area, a.com_x, a.com_y, a.left, a.right, a.top, a.bottom};
  const uint32_t fb[] = {b.area, b.com_x, b.com_y, b.left, b.right, b.top, b.bottom};
  const char *names[] = {"area", "com_x", "com_y", "left", "right", "top", "bottom"};
  for (int i = 0; i < 7; ++i)
    if (fa[i] != fb[i]) mismatch(names[i], fa[i], fb[i], c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ByteReader in{data, size};
  const int w = 1 + in.byte(), h = 1 + in.byte();
  int16_t fg = (int16_t)in.u16();
  if (fg == 0) fg = 255;
  const uint8_t mode = in.byte();
  const int capacities[] = {100, 1 + in.byte(), 65535, 2};
  const int capacity = capacities[(mode >> 1) & 3];

  GS16IMAGE *img = create_GS16IMAGE((uint16_t)w, (uint16_t)h);
  CCAOBJS *cco = create_CCAOBJS(capacity);
  fill_pattern(in, (size_t)w * h, mode & 1, [&](size_t i, bool on) { img->gs[i] = on ? fg : 0; });
  /* Entries past the count must keep what they held. */
  memset(cco->comps, 0xA5, sizeof(CONCOM) * capacity);
  cco->count = 0x5A5A;

  std::vector<int16_t> ref(img->gs, img->gs + (size_t)w * h);
  std::vector<CONCOM> ref_comps(cco->comps, cco->comps + capacity);
  uint16_t ref_count = 0;
  reference_cca(ref, w, h, ref_comps, ref_count);
  cca_GS16IMAGE(img, cco);

  if (cco->count != ref_count) mismatch("count", cco->count, ref_count, 0);
  for (int c = 0; c < capacity; ++c) compare(cco->comps[c], ref_comps[c], c);
  for (size_t i = 0; i < ref.size(); ++i)
    if (img->gs[i] != ref[i]) mismatch("label", img->gs[i], ref[i], (long)i);
  free_CCAOBJS(cco);
  free_GS16IMAGE(img);
  return 0;
}
