/* projection_train — learning a projection: for each band a whitened
 * principal component analysis, then a linear discriminant analysis in its
 * space (Eigen's symmetric eigensolver for both), the bands learned on
 * threads of their own. */
#include "projection_train.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>

#include "avdb_distance.h"

namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

/* Principal directions whose variance is below this share of the largest
 * are noise (the data has no more directions than samples less one). */
constexpr double kLeastVariance = 1e-10;
/* Within-class variances are floored at this share of the largest, so that
 * a direction in which every person's walks agree exactly stays finite. */
constexpr double kVarianceFloor = 1e-6;
/* A discriminant direction along which the people's means spread less than
 * this share of their walks' own spread tells nobody apart. */
constexpr double kLeastSeparation = 1e-9;

/* One band's result: its mean and its matrix, inputs x dims. */
struct Band {
  VectorXd mean;
  MatrixXd w;
};

/* The grid g shifted right by dx columns (left for dx < 0), zeros shifted in. */
void shifted(const SIGNATURE_GRID &g, int dx, SIGNATURE_GRID *out) {
  for (int y = 0; y < GRID_SIZE; y++)
    for (int x = 0; x < GRID_SIZE; x++) {
      const int from = x - dx;
      out->cell[y * GRID_SIZE + x] =
          from >= 0 && from < GRID_SIZE ? g.cell[y * GRID_SIZE + from] : 0.0f;
    }
}

/* The whitened principal directions of the centred rows of xc: a matrix of
 * inputs x k columns (k up to `most`), each direction divided by its
 * standard deviation, so that xc times it has unit variance in every
 * column. Takes the eigenvectors of the smaller of the covariance (inputs x
 * inputs) and the Gram matrix (samples x samples). */
MatrixXd whitened_pca(const MatrixXd &xc, int most) {
  const Eigen::Index n = xc.rows(), d = xc.cols();
  VectorXd values;
  MatrixXd vectors;
  const bool gram = n < d;
  if (gram) {
    MatrixXd g = MatrixXd::Zero(n, n);
    g.selfadjointView<Eigen::Lower>().rankUpdate(xc);
    Eigen::SelfAdjointEigenSolver<MatrixXd> eig(g.selfadjointView<Eigen::Lower>());
    values = eig.eigenvalues(); /* n times the covariance's */
    vectors = eig.eigenvectors();
  } else {
    MatrixXd c = MatrixXd::Zero(d, d);
    c.selfadjointView<Eigen::Lower>().rankUpdate(xc.transpose());
    Eigen::SelfAdjointEigenSolver<MatrixXd> eig(c.selfadjointView<Eigen::Lower>());
    values = eig.eigenvalues();
    vectors = eig.eigenvectors();
  }
  /* Ascending: the largest come last. */
  const Eigen::Index m = values.size();
  const double largest = m > 0 ? values(m - 1) : 0;
  int k = 0;
  while (k < most && k < m && largest > 0 && values(m - 1 - k) > kLeastVariance * largest) k++;
  MatrixXd p(d, k);
  for (int j = 0; j < k; j++) {
    const double ev = values(m - 1 - j); /* the sum of squares along the direction */
    if (gram) /* the direction xc^T u / sqrt(ev), divided by sqrt(ev / n) */
      p.col(j) = xc.transpose() * vectors.col(m - 1 - j) * (std::sqrt((double)n) / ev);
    else
      p.col(j) = vectors.col(m - 1 - j) / std::sqrt(ev / n);
  }
  return p;
}

/* The discriminant directions of the rows of z (whitened, centred), rows
 * labelled 0 .. people - 1: a k x dims matrix, dims up to min(people - 1,
 * k), the direction of the largest ratio of between- to within-person
 * variance first; none along which the people do not differ. */
MatrixXd discriminants(const MatrixXd &z, const std::vector<int> &label, int people) {
  const Eigen::Index n = z.rows(), k = z.cols();
  MatrixXd means = MatrixXd::Zero(people, k);
  VectorXd count = VectorXd::Zero(people);
  for (Eigen::Index i = 0; i < n; i++) {
    means.row(label[i]) += z.row(i);
    count(label[i]) += 1;
  }
  for (int c = 0; c < people; c++) means.row(c) /= count(c);
  const VectorXd overall = z.colwise().mean().transpose();

  MatrixXd within_dev(n, k);
  for (Eigen::Index i = 0; i < n; i++) within_dev.row(i) = z.row(i) - means.row(label[i]);
  MatrixXd sw = MatrixXd::Zero(k, k);
  sw.selfadjointView<Eigen::Lower>().rankUpdate(within_dev.transpose(), 1.0 / n);
  MatrixXd between_dev(people, k);
  for (int c = 0; c < people; c++)
    between_dev.row(c) = (means.row(c) - overall.transpose()) * std::sqrt(count(c) / n);
  MatrixXd sb = between_dev.transpose() * between_dev;

  Eigen::SelfAdjointEigenSolver<MatrixXd> ew(sw.selfadjointView<Eigen::Lower>());
  VectorXd lambda = ew.eigenvalues();
  const double floor = kVarianceFloor * std::max(lambda.maxCoeff(), 0.0);
  if (floor <= 0) return MatrixXd(k, 0); /* no person's walks differ at all */
  for (Eigen::Index j = 0; j < k; j++) lambda(j) = std::max(lambda(j), floor);
  const MatrixXd h = ew.eigenvectors() * lambda.cwiseSqrt().cwiseInverse().asDiagonal();

  const MatrixXd m = h.transpose() * sb * h;
  Eigen::SelfAdjointEigenSolver<MatrixXd> eb(m);
  int dims = 0;
  while (dims < people - 1 && dims < k && eb.eigenvalues()(k - 1 - dims) > kLeastSeparation) dims++;
  MatrixXd v(k, dims);
  for (int j = 0; j < dims; j++) v.col(j) = eb.eigenvectors().col(k - 1 - j);
  return h * v;
}

/* A band learned from the rows of x (one sample each), centred in place. */
Band learn_band(MatrixXd *x, const std::vector<int> &label, int people, int most) {
  Band band;
  band.mean = x->colwise().mean().transpose();
  x->rowwise() -= band.mean.transpose();
  const MatrixXd p = whitened_pca(*x, most);
  if (p.cols() == 0) {
    band.w = MatrixXd(x->cols(), 0);
    return band;
  }
  band.w = p * discriminants(*x * p, label, people);
  return band;
}

double dot(const float *a, const float *b, size_t n) {
  double s = 0;
  for (size_t k = 0; k < n; k++) s += (double)a[k] * b[k];
  return s;
}

/* The grid of a walker facing the way most walks face: the mean of the
 * walks, each turned (*turned[k] = 1: its mirror image taken) to lie nearer
 * the mean before; a few rounds settle it. Walks go either way in the
 * samples or all one way; nobody says which. */
std::vector<float> facing_grid(const std::vector<const PROJECTION_SAMPLE *> &walks,
                               std::vector<int> *turned) {
  constexpr size_t n = (size_t)GRID_SIZE * GRID_SIZE;
  constexpr int kRounds = 4;
  std::vector<float> mean(n, 0.0f);
  for (int round = 0; round <= kRounds; round++) {
    if (round > 0)
      for (size_t k = 0; k < walks.size(); k++)
        (*turned)[k] = dot(mean.data(), walks[k]->mirrored.cell, n) >
                       dot(mean.data(), walks[k]->grid.cell, n);
    std::vector<double> sum(n, 0.0);
    for (size_t k = 0; k < walks.size(); k++) {
      const float *g = (*turned)[k] ? walks[k]->mirrored.cell : walks[k]->grid.cell;
      for (size_t i = 0; i < n; i++) sum[i] += g[i];
    }
    for (size_t i = 0; i < n; i++) mean[i] = walks.empty() ? 0.0f : (float)(sum[i] / walks.size());
  }
  return mean;
}

std::string options_out_of_range(const PROJECTION_OPTIONS &o) {
  if (o.pca_dims < 1 || o.pca_dims > PROJECTION_INPUTS)
    return "the principal directions must be 1 to " + std::to_string(PROJECTION_INPUTS) + ", not " +
           std::to_string(o.pca_dims);
  if (o.shifts < 0 || o.shifts > GRID_SIZE / 2)
    return "the shifts must be 0 to " + std::to_string(GRID_SIZE / 2) + ", not " +
           std::to_string(o.shifts);
  if (o.mirrored != 0 && o.mirrored != 1) return "mirrored must be 0 or 1";
  return "";
}

}  // namespace

namespace {

/* The scale of the walks through p, as a gallery of them would have it
 * (avdb_distance.h's gallery_scale): the median over the walks of each
 * one's distance to the nearest walk of another person, each walk
 * projected as a classification projects it (turned to face p's way). */
long kept_scale(const PROJECTION *p, const std::vector<const PROJECTION_SAMPLE *> &walks) {
  const size_t n = walks.size();
  const size_t dims = (size_t)embedding_size_PROJECTION(p);
  std::vector<float> e(n * dims);
  for (size_t k = 0; k < n; k++) {
    const PROJECTION_SAMPLE &s = *walks[k];
    const int turned = turned_PROJECTION(p, &s.grid, &s.mirrored);
    project_GRID(p, turned ? &s.mirrored : &s.grid, e.data() + k * dims);
  }
  std::vector<long> nearest(n, -1);
  auto rows = [&](size_t first, size_t step) {
    for (size_t i = first; i < n; i += step)
      for (size_t j = 0; j < n; j++) {
        if (walks[j]->person == walks[i]->person) continue;
        const long d = std::lround(projected_distance(p, e.data() + i * dims, e.data() + j * dims) *
                                   avdb::PROJECTED_SCALE);
        if (nearest[i] < 0 || d < nearest[i]) nearest[i] = d;
      }
  };
  const size_t jobs = std::max<size_t>(1, std::min<size_t>(std::thread::hardware_concurrency(), 16));
  std::vector<std::thread> threads;
  for (size_t t = 1; t < jobs; t++) threads.emplace_back(rows, t, jobs);
  rows(0, jobs);
  for (std::thread &th : threads) th.join();
  std::vector<long> known;
  for (long d : nearest)
    if (d >= 0) known.push_back(d);
  if (known.empty()) return -1;
  const size_t mid = (known.size() - 1) / 2; /* of an even count the lower one */
  std::nth_element(known.begin(), known.begin() + (long)mid, known.end());
  return known[mid];
}

}  // namespace

void sample_of_signature(const GS16IMAGE *sig, int com_x, int person, PROJECTION_SAMPLE *s) {
  grid_of_signature(sig, com_x, 0, &s->grid);
  grid_of_signature(sig, com_x, 1, &s->mirrored);
  s->person = person;
}

PROJECTION *train_PROJECTION(std::span<const PROJECTION_SAMPLE> samples,
                             const PROJECTION_OPTIONS *o, PROJECTION_TRAINING *t) {
  *t = PROJECTION_TRAINING();
  t->why = options_out_of_range(*o);
  if (!t->why.empty()) return nullptr;

  std::map<int, int> walks; /* person -> walks */
  for (const PROJECTION_SAMPLE &s : samples) walks[s.person]++;
  std::map<int, int> label; /* person -> 0, 1, ... */
  for (const auto &[person, n] : walks) {
    if (n < 2) {
      t->left_out.push_back(person);
    } else {
      const int next = (int)label.size();
      label[person] = next;
      t->walks += n;
    }
  }
  t->people = (int)label.size();
  if (t->people < 2) {
    t->why = "a projection needs two people or more with two walks or more each; " +
             std::string(t->people == 1 ? "one has" : "none has");
    return nullptr;
  }

  /* Which way each walk faces, and the grid of a walker facing the common way. */
  std::vector<const PROJECTION_SAMPLE *> kept;
  for (const PROJECTION_SAMPLE &s : samples)
    if (label.count(s.person)) kept.push_back(&s);
  std::vector<int> turned(kept.size(), 0);
  std::vector<float> facing = facing_grid(kept, &turned);

  /* Every walk (facing the common way) and its copies, as rows of each
   * band's data. */
  std::vector<SIGNATURE_GRID> grids;
  std::vector<int> labels;
  SIGNATURE_GRID copy;
  for (size_t k = 0; k < kept.size(); k++) {
    const PROJECTION_SAMPLE &s = *kept[k];
    const int l = label.at(s.person);
    for (int m = 0; m <= o->mirrored; m++)
      for (int dx = -o->shifts; dx <= o->shifts; dx++) {
        shifted((m ^ turned[k]) ? s.mirrored : s.grid, dx, &copy);
        grids.push_back(copy);
        labels.push_back(l);
      }
  }
  t->samples = (int)grids.size();

  std::vector<Band> bands(PROJECTION_BANDS);
  auto learn = [&](int b) {
    MatrixXd x(grids.size(), PROJECTION_INPUTS);
    for (size_t i = 0; i < grids.size(); i++)
      for (int k = 0; k < PROJECTION_INPUTS; k++)
        x(i, k) = grids[i].cell[(size_t)b * PROJECTION_INPUTS + k];
    bands[b] = learn_band(&x, labels, t->people, o->pca_dims);
  };
  std::vector<std::thread> threads;
  for (int b = 1; b < PROJECTION_BANDS; b++) threads.emplace_back(learn, b);
  learn(0);
  for (std::thread &th : threads) th.join();

  /* Every band has as many dimensions as the widest; a narrower band's
   * others are 0. */
  int dims = 0;
  for (const Band &b : bands) dims = std::max(dims, (int)b.w.cols());
  if (dims == 0) {
    t->why = "the people's walks are all alike: nothing tells them apart";
    return nullptr;
  }
  PROJECTION_INFO info;
  info.dims = dims;
  info.people = t->people;
  info.walks = t->walks;
  info.shifts = o->shifts;
  info.mirrored = o->mirrored;
  std::vector<float> means((size_t)PROJECTION_BANDS * PROJECTION_INPUTS);
  std::vector<float> matrices((size_t)PROJECTION_BANDS * PROJECTION_INPUTS * dims, 0.0f);
  for (int b = 0; b < PROJECTION_BANDS; b++)
    for (int i = 0; i < PROJECTION_INPUTS; i++) {
      means[(size_t)b * PROJECTION_INPUTS + i] = (float)bands[b].mean(i);
      float *row = &matrices[((size_t)b * PROJECTION_INPUTS + i) * dims];
      for (Eigen::Index j = 0; j < bands[b].w.cols(); j++) row[j] = (float)bands[b].w(i, j);
    }
  PROJECTION *p = make_PROJECTION(&info, means.data(), matrices.data(), facing.data(), &t->why);
  if (!p) return nullptr;
  /* The scale its people's walks give, kept for galleries too small to
   * have one of their own. */
  info.scale = (int)std::min<long>(kept_scale(p, kept), 2 * (long)avdb::PROJECTED_SCALE);
  PROJECTION *kept_p = make_PROJECTION(&info, means.data(), matrices.data(), facing.data(), &t->why);
  free_PROJECTION(p);
  t->scale = info.scale;
  return kept_p;
}
