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
void reference_cca(std::vector<Sint16> &img, int w, int h, std::vector<CONCOM> &comps,
                   Uint16 &count) {
  std::vector<Sint16> link(kLinks, -1), trans(kLinks, -1);
  int nextfree = 0;
  /* The root of index i; the entries on the way are pointed straight at it.
   * Flattening changes no root, only the length of the way there. */
  auto root_of_index = [&](int i) {
    int r = i;
    while (link[r] != r) r = link[r];
    while (link[i] != r) {
      const int next = link[i];
      link[i] = (Sint16)r;
      i = next;
    }
    return r;
  };
  auto root = [&](Sint16 v) { return v - 1 < 0 ? -1 : root_of_index(v - 1); };
  count = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Sint16 &p = img[(size_t)y * w + x];
      if (p == 0) continue;
      const int l = x > 0 ? root(img[(size_t)y * w + x - 1]) : -1;
      const int a = y > 0 ? root(img[(size_t)(y - 1) * w + x]) : -1;
      if (l < 0 && a < 0) {
        link[nextfree] = (Sint16)nextfree;
        ++nextfree;
        p = (Sint16)nextfree;
        if (nextfree > kLinks - 1) return; /* link table full */
      } else if (a < 0 || l == a) {
        p = (Sint16)(l + 1);
      } else if (l < 0) {
        p = (Sint16)(a + 1);
      } else {
        link[l] = (Sint16)a;
        p = (Sint16)(a + 1);
      }
    }
  for (int i = 0; i < kLinks; ++i) {
    if (link[i] == -1) continue;
    const int r = root_of_index(i);
    if (trans[r] == -1) {
      const int c = count;
      comps[c] = CONCOM{0, 0, 0, (Uint16)w, 0, (Uint16)h, 0};
      trans[r] = (Sint16)c;
      count = (Uint16)(c + 1);
      if (count == comps.size()) return; /* too many objects */
    }
    trans[i] = trans[r];
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      Sint16 &p = img[(size_t)y * w + x];
      if (p == 0) continue;
      const int c = trans[p - 1];
      p = (Sint16)(c + 1);
      CONCOM &cc = comps[c];
      cc.area += 1;
      cc.com_x += x;
      cc.com_y += y;
      if (y < cc.top) cc.top = (Uint16)y;
      if (y > cc.bottom) cc.bottom = (Uint16)y;
      if (x < cc.left) cc.left = (Uint16)x;
      if (x > cc.right) cc.right = (Uint16)x;
    }
  for (int c = 0; c < count; ++c) {
    comps[c].com_x /= comps[c].area;
    comps[c].com_y /= comps[c].area;
  }
}

void compare(const CONCOM &a, const CONCOM &b, int c) {
  const Uint32 fa[] = {a.area, a.com_x, a.com_y, a.left, a.right, a.top, a.bottom};
  const Uint32 fb[] = {b.area, b.com_x, b.com_y, b.left, b.right, b.top, b.bottom};
  const char *names[] = {"area", "com_x", "com_y", "left", "right", "top", "bottom"};
  for (int i = 0; i < 7; ++i)
    if (fa[i] != fb[i]) mismatch(names[i], fa[i], fb[i], c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ByteReader in{data, size};
  const int w = 1 + in.byte(), h = 1 + in.byte();
  Sint16 fg = (Sint16)in.u16();
  if (fg == 0) fg = 255;
  const uint8_t mode = in.byte();
  const int capacities[] = {100, 1 + in.byte(), 65535, 2};
  const int capacity = capacities[(mode >> 1) & 3];

  GS16IMAGE *img = create_GS16IMAGE((Uint16)w, (Uint16)h);
  CCAOBJS *cco = create_CCAOBJS(capacity);
  fill_pattern(in, (size_t)w * h, mode & 1, [&](size_t i, bool on) { img->gs[i] = on ? fg : 0; });
  /* Entries past the count must keep what they held. */
  memset(cco->comps, 0xA5, sizeof(CONCOM) * capacity);
  cco->count = 0x5A5A;

  std::vector<Sint16> ref(img->gs, img->gs + (size_t)w * h);
  std::vector<CONCOM> ref_comps(cco->comps, cco->comps + capacity);
  Uint16 ref_count = 0;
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
