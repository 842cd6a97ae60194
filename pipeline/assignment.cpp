/* assignment — the Hungarian method with row and column potentials on a
 * square matrix: the cost matrix padded with dummy rows or columns, and
 * every forbidden or dummy pair given one large cost M, larger than all
 * allowed costs together. A solution then makes as many allowed pairs as
 * there can be (each one fewer costs at least M more) and, among those, the
 * cheapest; the pairs of cost M are dropped afterwards. Costs must not be
 * negative. O(n^3) for n = max(rows, cols). */
#include "assignment.h"

#include <vector>

int assign_minimum_cost(const double *cost, int rows, int cols, int *row_to_col) {
  for (int r = 0; r < rows; r++) row_to_col[r] = -1;
  const int n = rows > cols ? rows : cols;
  if (rows == 0 || cols == 0) return 0;

  double big = 1;
  for (int i = 0; i < rows * cols; i++)
    if (cost[i] < ASSIGN_FORBIDDEN) big += cost[i];
  big *= 2;
  auto at = [&](int r, int c) { /* 1-based, padded */
                                if (r > rows || c > cols) return big;
                                const double v = cost[(r - 1) * cols + (c - 1)];
                                return v < ASSIGN_FORBIDDEN ? v : big;
  };

  /* u, v: potentials; p[c]: the row holding column c (0: none); way: the
   * previous column on the shortest augmenting path. */
  std::vector<double> u(n + 1, 0), v(n + 1, 0), minv(n + 1);
  std::vector<int> p(n + 1, 0), way(n + 1, 0);
  std::vector<char> used(n + 1);
  for (int r = 1; r <= n; r++) {
    p[0] = r;
    int c0 = 0;
    minv.assign(n + 1, 1e300);
    used.assign(n + 1, 0);
    do {
      used[c0] = 1;
      const int r0 = p[c0];
      double delta = 1e300;
      int c1 = 0;
      for (int c = 1; c <= n; c++) {
        if (used[c]) continue;
        const double cur = at(r0, c) - u[r0] - v[c];
        if (cur < minv[c]) minv[c] = cur, way[c] = c0;
        if (minv[c] < delta) delta = minv[c], c1 = c;
      }
      for (int c = 0; c <= n; c++) {
        if (used[c])
          u[p[c]] += delta, v[c] -= delta;
        else
          minv[c] -= delta;
      }
      c0 = c1;
    } while (p[c0] != 0);
    do {
      const int c1 = way[c0];
      p[c0] = p[c1];
      c0 = c1;
    } while (c0);
  }

  int pairs = 0;
  for (int c = 1; c <= cols; c++) {
    const int r = p[c];
    if (r >= 1 && r <= rows && cost[(r - 1) * cols + (c - 1)] < ASSIGN_FORBIDDEN) {
      row_to_col[r - 1] = c - 1;
      pairs++;
    }
  }
  return pairs;
}
