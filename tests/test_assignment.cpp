/* The minimum-cost assignment against every possible matching of small
 * matrices, forbidden pairs included. */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "assignment.h"

namespace {

// Pairs starts at -1 so the first complete matching replaces it, even one with no pairs at all, as
// in a matrix without rows.
struct Best {
  int pairs = -1;
  double cost = 0;
};

/* Tries every matching of rows r.. to unused columns: the most pairs, then
 * the least cost. */
void search(const std::vector<double> &cost, int rows, int cols, int r, std::vector<char> &used,
            int pairs, double total, Best *best) {
  if (r == rows) {
    // More pairs win whatever they cost; cost counts only between equal pair counts. The 1e-9
    // margin keeps rounding in the sums from passing as an improvement.
    if (pairs > best->pairs || (pairs == best->pairs && total < best->cost - 1e-9))
      *best = Best{pairs, total};
    return;
  }
  search(cost, rows, cols, r + 1, used, pairs, total, best); /* row r left alone */
  for (int c = 0; c < cols; c++) {
    const double v = cost[r * cols + c];
    if (used[c] || v >= ASSIGN_FORBIDDEN) continue;
    used[c] = 1;
    search(cost, rows, cols, r + 1, used, pairs + 1, total + v, best);
    // The column is given back before the next one is tried, so the caller's used comes back
    // unchanged.
    used[c] = 0;
  }
}

TEST(Assignment, MatchesExhaustiveSearch) {
  std::mt19937 rng(31);
  std::uniform_real_distribution<double> value(0, 10);
  std::uniform_int_distribution<int> size(0, 5), coin(0, 3);
  for (int round = 0; round < 3000; round++) {
    const int rows = size(rng), cols = size(rng);
    std::vector<double> cost(rows * cols);
    // About a quarter of the cells are forbidden and the rest are whole numbers from 0 to 9, so
    // equal-cost matchings are common. That is why the total cost is compared below and not the
    // chosen columns.
    for (double &c : cost) c = coin(rng) == 0 ? ASSIGN_FORBIDDEN : std::floor(value(rng));
    std::vector<int> got(rows, -7);
    const int pairs = assign_minimum_cost(cost.data(), rows, cols, got.data());
    Best best;
    std::vector<char> used(cols, 0);
    search(cost, rows, cols, 0, used, 0, 0, &best);
    ASSERT_EQ(pairs, best.pairs) << "round " << round;
    double total = 0;
    int made = 0;
    std::vector<char> taken(cols, 0);
    for (int r = 0; r < rows; r++) {
      if (got[r] < 0) continue;
      // This bound must hold before got[r] indexes taken and cost.
      ASSERT_LT(got[r], cols);
      ASSERT_FALSE(taken[got[r]]) << "column used twice";
      taken[got[r]] = 1;
      ASSERT_LT(cost[r * cols + got[r]], ASSIGN_FORBIDDEN) << "forbidden pair made";
      total += cost[r * cols + got[r]];
      made++;
    }
    ASSERT_EQ(made, pairs);
    ASSERT_NEAR(total, best.cost, 1e-9) << "round " << round;
  }
}

TEST(Assignment, SmallCases) {
  struct Case {
    int rows, cols;
    std::vector<double> cost;
    std::vector<int> want;
  } cases[] = {
      {2, 2, {1, 2, 2, 1}, {0, 1}},
      {2, 2, {2, 1, 1, 2}, {1, 0}},
      /* the cheapest pair alone would leave the other row unmatched */
      {2, 2, {0, 1, 5, ASSIGN_FORBIDDEN}, {1, 0}},
      {1, 3, {4, 2, 9}, {1}},
      {3, 1, {4, 2, 9}, {-1, 0, -1}},
      {2, 2, {ASSIGN_FORBIDDEN, ASSIGN_FORBIDDEN, ASSIGN_FORBIDDEN, ASSIGN_FORBIDDEN}, {-1, -1}},
      {0, 3, {}, {}},
  };
  for (const Case &c : cases) {
    // The fill value -7 differs from the -1 expected for an unmatched row, so an entry the call
    // leaves unwritten fails the comparison.
    std::vector<int> got(c.rows, -7);
    assign_minimum_cost(c.cost.data(), c.rows, c.cols, got.data());
    EXPECT_EQ(got, c.want) << c.rows << "x" << c.cols;
  }
}

}  // namespace
