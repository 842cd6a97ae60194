/* projection_ptr — a projection owned for as long as a test holds it. */
#ifndef AMBULO_TESTS_PROJECTION_PTR_H
#define AMBULO_TESTS_PROJECTION_PTR_H

#include <memory>

#include "projection.h"

struct ProjectionFree {
  void operator()(PROJECTION *p) const { free_PROJECTION(p); }
};
using Projection = std::unique_ptr<PROJECTION, ProjectionFree>;

#endif
