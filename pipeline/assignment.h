/* assignment — the minimum-cost assignment of rows to columns (the
 * Hungarian method), for matching the tracks of one frame to the
 * components of the next.
 *
 * cost is rows x cols, row-major. A pair whose cost is at or above
 * ASSIGN_FORBIDDEN is never made: its row (and column) stay unassigned
 * rather than take it. Among the assignments that use only allowed pairs,
 * the one with the most pairs is taken first and, among those, the one of
 * least total cost.
 */
#ifndef AMBULO_ASSIGNMENT_H
#define AMBULO_ASSIGNMENT_H

#define ASSIGN_FORBIDDEN 1e9

/* row_to_col[r] receives the column of row r, or -1. Returns the number of
 * pairs made. rows and cols may be 0; each is at most 64. */
int assign_minimum_cost(const double *cost, int rows, int cols, int *row_to_col);

#endif
