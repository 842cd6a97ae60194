/* cca — 4-connected component labelling with statistics.
 *
 * cca_GS16IMAGE works in three raster passes over the image itself:
 *
 *   1. Provisional labels. Every foreground pixel whose left and upper
 *      neighbours are background opens a new label (an entry of the link
 *      table pointing at itself); otherwise it takes the root of its
 *      neighbours. When the left and upper roots differ, the left root is
 *      hung under the upper one and the pixel takes the upper root.
 *   2. Final numbering. The link entries are walked in creation order; each
 *      tree gets the next component number when its first entry is met, so
 *      components are numbered in raster order of their first pixels.
 *   3. Labels and statistics. Every pixel gets its component number + 1 and
 *      feeds area, coordinate sums and box; the sums then become the
 *      truncated centre of mass.
 *
 * Roots are found with path halving instead of re-flattening the table after
 * each merge: which label is a root depends only on the merges, so the labels
 * written are the same either way, at a fraction of the cost.
 *
 * The passes work on whole runs of foreground pixels: background is skipped
 * many samples at a time, and inside a run the left root is already known, so
 * only the upper neighbour needs a lookup, and only where it changes.
 *
 * Limits: 9999 provisional labels (the 10000th ends the call with
 * "Link-table full", count 0, the image labelled up to that pixel) and
 * max_count - 1 components (numbering the max_count-th ends the call with
 * "too many objects!", every entry freshly initialised, the image holding the
 * provisional labels).
 */
#include "cca.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pixel_kernels.h"

namespace {

constexpr int kLinkTableSize = 10000;

/* Root of link index r, halving the path on the way. */
inline int find_root(int16_t *link, int r) {
  while (link[r] != r) {
    link[r] = link[link[r]];
    r = link[r];
  }
  return r;
}

/* First non-zero sample in [p, end), or end: background is skipped many
 * samples at a time. */
inline int16_t *skip_background(int16_t *p, int16_t *end) {
  return p + pixel_kernels()->first_nonzero(p, (size_t)(end - p));
}

/* Pass 1. Returns the number of provisional labels, or -1 when the link
 * table ran full (the message is written here). */
int label_provisional(GS16IMAGE *img, int16_t *link) {
  const int w = img->w;
  int nextfree = 0;
  int16_t *row = img->gs;
  const int16_t *up = nullptr; /* the row above, none for row 0 */
  for (int y = 0; y < img->h; ++y, up = row, row += w) {
    int16_t *const end = row + w;
    int16_t *p = row;
    while ((p = skip_background(p, end)) < end) {
      int cur = -1; /* root of the run so far: the left neighbour's root */
      do {
        const int x = (int)(p - row);
        int a = -1; /* root of the upper neighbour */
        if (up && up[x]) {
          /* Same upper label as the previous pixel of this run: its root is
           * already cur, whichever way that pixel went. */
          if (cur >= 0 && x > 0 && up[x] == up[x - 1])
            a = cur;
          else
            a = find_root(link, up[x] - 1);
        }
        if (cur < 0 && a < 0) {
          link[nextfree] = (int16_t)nextfree;
          cur = nextfree++;
          *p = (int16_t)nextfree;
          if (nextfree > kLinkTableSize - 1) {
            fprintf(stderr, "cca_GS16IMAGE: Link-table full\n");
            return -1;
          }
        } else {
          if (cur < 0) {
            cur = a;
          } else if (a >= 0 && a != cur) {
            link[cur] = (int16_t)a;
            cur = a;
          }
          *p = (int16_t)(cur + 1);
        }
        ++p;
      } while (p < end && *p);
    }
  }
  return nextfree;
}

/* Pass 2: component number of every link index into trans. Returns false
 * when the table ran full (the message is written here). */
bool number_components(GS16IMAGE *img, CCAOBJS *cco, int16_t *link, int16_t *trans, int nlabels) {
  for (int i = 0; i < nlabels; ++i) trans[i] = -1;
  for (int i = 0; i < nlabels; ++i) {
    const int r = find_root(link, i);
    if (trans[r] < 0) {
      const int c = cco->count;
      CONCOM *cc = &cco->comps[c];
      cc->area = 0;
      cc->com_x = 0;
      cc->com_y = 0;
      cc->left = img->w;
      cc->right = 0;
      cc->top = img->h;
      cc->bottom = 0;
      trans[r] = (int16_t)c;
      cco->count = (uint16_t)(c + 1);
      if (cco->count == cco->max_count) {
        fprintf(stderr, "cca_GS16IMAGE: too many objects!\n");
        return false;
      }
    }
    trans[i] = trans[r];
  }
  return true;
}

/* Pass 3 and the centres of mass. */
void relabel_and_measure(GS16IMAGE *img, CCAOBJS *cco, const int16_t *trans) {
  const int w = img->w;
  int16_t *row = img->gs;
  for (int y = 0; y < img->h; ++y, row += w) {
    int16_t *const end = row + w;
    int16_t *p = row;
    while ((p = skip_background(p, end)) < end) {
      /* One stretch of pixels of the same component. */
      const int c = trans[*p - 1];
      const int16_t label = (int16_t)(c + 1);
      int16_t *const first = p;
      do {
        *p++ = label;
      } while (p < end && *p && trans[*p - 1] == c);
      const uint32_t x0 = (uint32_t)(first - row);
      const uint32_t x1 = (uint32_t)(p - row) - 1;
      const uint32_t n = x1 - x0 + 1;
      CONCOM *cc = &cco->comps[c];
      cc->area += n;
      /* Sum of x0..x1; the 32-bit sum wraps exactly as pixel-by-pixel adding would. */
      cc->com_x += (uint32_t)((uint64_t)(x0 + x1) * n / 2);
      cc->com_y += (uint32_t)y * n;
      if (x0 < cc->left) cc->left = (uint16_t)x0;
      if (x1 > cc->right) cc->right = (uint16_t)x1;
      if ((uint32_t)y < cc->top) cc->top = (uint16_t)y;
      cc->bottom = (uint16_t)y; /* raster order: every later row is lower */
    }
  }
  for (int c = 0; c < cco->count; ++c) {
    cco->comps[c].com_x /= cco->comps[c].area;
    cco->comps[c].com_y /= cco->comps[c].area;
  }
}

}  // namespace

CCAOBJS *create_CCAOBJS(int max_count) {
  const uint16_t n = (uint16_t)max_count;
  if (n == 0) {
    fprintf(stderr, "create_CCAOBJS: passed max_count=%d\n", (int)n);
    return nullptr;
  }
  CCAOBJS *cco = static_cast<CCAOBJS *>(calloc(1, sizeof(CCAOBJS)));
  if (!cco) {
    perror("create_CCAOBJS: malloc1 failed");
    return nullptr;
  }
  cco->count = 0;
  cco->max_count = n;
  cco->comps = static_cast<CONCOM *>(calloc(n, sizeof(CONCOM)));
  if (!cco->comps) {
    perror("create_CCAOBJS: malloc2 failed");
    free(cco);
    return nullptr;
  }
  return cco;
}

void free_CCAOBJS(CCAOBJS *cco) {
  if (!cco) return;
  free(cco->comps);
  free(cco);
}

int cca_GS16IMAGE(GS16IMAGE *img, CCAOBJS *cco) {
  if (!cco) {
    fprintf(stderr, "cca_GS16IMAGE: passed cco == NULL\n");
    return CCA_BAD_ARGUMENT;
  }
  if (!cco->comps) {
    fprintf(stderr, "cca_GS16IMAGE: passed cco->comps == NULL\n");
    return CCA_BAD_ARGUMENT;
  }
  if (!img) {
    fprintf(stderr, "cca_GS16IMAGE: passed img == NULL\n");
    return CCA_BAD_ARGUMENT;
  }
  if (!img->gs) {
    fprintf(stderr, "cca_GS16IMAGE: passed img->gs == NULL\n");
    return CCA_BAD_ARGUMENT;
  }

  /* The link table and the translation table. Only the entries of labels
   * actually created are ever read, so neither needs clearing here. */
  int16_t *link = static_cast<int16_t *>(malloc(2 * kLinkTableSize * sizeof(int16_t)));
  if (!link) {
    perror("cca_GS16IMAGE: malloc 1 failed");
    return CCA_NO_MEMORY;
  }
  int16_t *trans = link + kLinkTableSize;

  cco->count = 0;
  int status = CCA_DONE;
  const int nlabels = label_provisional(img, link);
  if (nlabels < 0)
    status = CCA_LINK_TABLE_FULL;
  else if (!number_components(img, cco, link, trans, nlabels))
    status = CCA_TOO_MANY_OBJECTS;
  else
    relabel_and_measure(img, cco, trans);
  free(link);
  return status;
}
