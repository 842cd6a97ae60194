/* walkgen_scene — backgrounds, timing and the people of one video (see
 * walkgen_scene.h). */
#include "walkgen_scene.h"

#include <algorithm>
#include <cmath>

namespace walkgen {
namespace {

constexpr double kOutside = 0.6; /* the body stays within this many heights of the hip */
constexpr double kHorizon = 0.5; /* where the floor recedes to, fraction of the frame height */

double smooth01(double t) {
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

/* Chroma-key green, a touch lighter at the top, a floor of slightly deeper
 * green below the ground line, and a faint darkening towards the sides.
 * Scaling all channels together keeps every pixel's hue and saturation. */
void paint_studio(std::vector<float> *rgb, int w, int h, double ground_px) {
  const Colour wall_top{36, 200, 48}, wall_low{28, 182, 40}, floor_near{24, 160, 34},
      floor_far{30, 176, 42};
  for (int y = 0; y < h; ++y) {
    Colour c0 = y < ground_px ? wall_top : floor_near, c1 = y < ground_px ? wall_low : floor_far;
    double t = y < ground_px ? y / ground_px : (y - ground_px) / (h - ground_px);
    for (int x = 0; x < w; ++x) {
      double u = (x - w / 2.0) / (w / 2.0);
      double k = 1 - 0.05 * u * u + 0.01 * std::sin(x * 0.031 + y * 0.017);
      float *px = &(*rgb)[(size_t(y) * w + x) * 3];
      px[0] = float((c0.r + (c1.r - c0.r) * t) * k);
      px[1] = float((c0.g + (c1.g - c0.g) * t) * k);
      px[2] = float((c0.b + (c1.b - c0.b) * t) * k);
    }
  }
}

}  // namespace

Scene::Scene(const SceneSetup &setup)
    : w_(setup.width),
      h_(setup.height),
      fps_(setup.fps),
      room_(setup.backdrop == Backdrop::kRoom),
      reflection_(setup.reflection),
      backdrop_(size_t(setup.width) * setup.height * 3),
      canvas_(backdrop_.size()) {
  /* Whoever enters first does so after the first person's empty stretch. */
  double early = 0;
  for (size_t i = 1; i < setup.people.size(); ++i) early = std::max(early, -setup.people[i].delay);
  for (size_t i = 0; i < setup.people.size(); ++i) {
    const PersonSetup &ps = setup.people[i];
    Subject s = make_person(ps.subject, setup.population, setup.clothes);
    Walk walk = make_walk(ps.subject, ps.walk);
    Walker p{int(i), ps.subject, s, walk, Gait(s), {}, 0, 1};
    if (i == 0) {
      p.at.px = s.scale * h_;
      p.at.ground_px = walk.ground * h_;
      p.enter = walk.lead_in + early;
    } else {
      const Walker &first = walkers_.front();
      p.depth = ps.depth;
      p.at.px = s.scale * h_ * ps.depth;
      p.at.ground_px = h_ * (kHorizon + (first.walk.ground - kHorizon) * ps.depth);
      p.enter = first.enter + ps.delay;
    }
    p.at.width = w_;
    p.at.start_x = -kOutside * p.at.px;
    p.at.x0 = p.gait.pose(walk.phase).hip.x;
    p.at.rtl = ps.rtl;
    walkers_.push_back(p);
  }
  noise_seed_ = walkers_.front().walk.noise_seed;
  std::stable_sort(walkers_.begin(), walkers_.end(),
                   [](const Walker &a, const Walker &b) { return a.depth < b.depth; });

  const PersonSetup &first = setup.people.front();
  if (room_) {
    uint64_t room = setup.room_given
                        ? setup.room
                        : (uint64_t(first.subject) << 32 | first.walk) * 0xD6E8FEB86659FD93ull;
    paint_room(&backdrop_, w_, h_, room);
  } else {
    paint_studio(&backdrop_, w_, h_, make_walk(first.subject, first.walk).ground * h_);
  }
}

double Scene::cycles_at(const Walker &p, int n) const {
  return p.walk.phase + (double(n) / fps_ - p.enter) * p.s.cadence * p.walk.pace / 2;
}

bool Scene::pose_at(const Walker &p, int n, Pose *q) const {
  if (double(n) / fps_ < p.enter) return false;
  *q = p.gait.pose(cycles_at(p, n));
  double x = p.at.along(q->hip);
  return x > -kOutside * p.at.px && x < w_ + kOutside * p.at.px;
}

int Scene::natural_frames() const {
  /* Walk on until every hip is past the far edge by the body's reach. */
  int last = 0;
  for (const Walker &p : walkers_) {
    int n = int(std::ceil(p.enter * fps_));
    while (p.at.along(p.gait.pose(cycles_at(p, n)).hip) < w_ + kOutside * p.at.px) ++n;
    last = std::max(last, n);
  }
  return last + int(std::ceil(0.6 * fps_));
}

void Scene::add_shadow(const Walker &p, const Pose &q) {
  /* A soft dark patch on the floor around the feet, as wide as they are apart. */
  Vec a = p.at.to_px(q.legs[0].end), b = p.at.to_px(q.legs[1].end);
  const double cx = (a.x + b.x) / 2, cy = p.at.ground_px;
  const double rx = std::abs(a.x - b.x) / 2 + 0.16 * p.at.px * p.s.girth, ry = 0.025 * p.at.px;
  const int x0 = std::max(0, int(cx - 1.6 * rx)), x1 = std::min(w_ - 1, int(cx + 1.6 * rx) + 1);
  const int y0 = std::max(0, int(cy - 1.6 * ry)), y1 = std::min(h_ - 1, int(cy + 1.6 * ry) + 1);
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
      double d = std::sqrt(dx * dx + dy * dy);
      if (d >= 1.6) continue;
      float k = float(1 - 0.3 * (1 - smooth01((d - 0.3) / 1.3)));
      float *px = &canvas_[(size_t(y) * w_ + x) * 3];
      px[0] *= k, px[1] *= k, px[2] *= k;
    }
}

void Scene::add_reflection(const Walker &p, const Pose &q) {
  /* The person alone, composited over black: premultiplied colour and cover. */
  layer_.assign(canvas_.size(), 0.f);
  layer_cover_.assign(size_t(w_) * h_, 0.f);
  Painter paint(layer_, w_, h_, nullptr, &layer_cover_);
  draw_figure(paint, p.s, q, p.at);
  /* Row y's centre mirrored about the floor line lies in row 2 g - y - 1/2;
   * the floor mixes in the mirrored colour, less the deeper. */
  const double g = p.at.ground_px, fade = 0.15 * p.at.px, strength = reflection_ / 100.0;
  const int y0 = std::max(0, int(std::ceil(g - 0.5))), y1 = std::min(h_ - 1, int(g + fade));
  for (int y = y0; y <= y1; ++y) {
    const double depth = y + 0.5 - g;
    const int from = int(std::floor(2 * g - y - 0.5));
    if (depth < 0 || depth >= fade || from < 0 || from >= h_) continue;
    const float a = float(strength * (1 - depth / fade));
    for (int x = 0; x < w_; ++x) {
      const size_t at = size_t(from) * w_ + x;
      const float cover = layer_cover_[at];
      if (cover <= 0) continue;
      float *px = &canvas_[(size_t(y) * w_ + x) * 3];
      const float *c = &layer_[at * 3];
      for (int k = 0; k < 3; ++k) px[k] = px[k] * (1 - a * cover) + a * c[k];
    }
  }
}

void Scene::render(int n, uint8_t *rgb, std::vector<Sighting> *seen, uint8_t *mask) {
  canvas_ = backdrop_;
  if (mask) cover_.assign(size_t(w_) * h_, 0.f);
  std::vector<Pose> poses(walkers_.size());
  std::vector<bool> in_view(walkers_.size());
  for (size_t i = 0; i < walkers_.size(); ++i) in_view[i] = pose_at(walkers_[i], n, &poses[i]);
  if (room_)
    for (size_t i = 0; i < walkers_.size(); ++i)
      if (in_view[i]) add_shadow(walkers_[i], poses[i]);
  if (reflection_ > 0)
    for (size_t i = 0; i < walkers_.size(); ++i)
      if (in_view[i]) add_reflection(walkers_[i], poses[i]);
  if (seen) seen->clear();
  for (size_t i = 0; i < walkers_.size(); ++i) {
    if (!in_view[i]) continue;
    const Walker &p = walkers_[i];
    PixelBox box;
    Painter paint(canvas_, w_, h_, seen ? &box : nullptr, mask ? &cover_ : nullptr);
    draw_figure(paint, p.s, poses[i], p.at);
    if (seen && !box.empty()) seen->push_back({p.index, p.subject, box, false});
  }
  if (seen) {
    std::sort(seen->begin(), seen->end(),
              [](const Sighting &a, const Sighting &b) { return a.person < b.person; });
    for (Sighting &a : *seen)
      for (const Sighting &b : *seen)
        if (&a != &b && a.box.overlaps(b.box)) a.overlap = true;
  }
  if (mask)
    for (size_t i = 0; i < cover_.size(); ++i) mask[i] = cover_[i] >= 0.5f ? 255 : 0;
  /* Sensor noise: up to 3 levels either way per channel. */
  Rng r(noise_seed_ ^ (uint64_t(n) * 0xD1B54A32D192ED03ull));
  for (size_t i = 0; i < canvas_.size(); i += 3) {
    uint64_t z = r.next();
    for (int c = 0; c < 3; ++c) {
      int noise = int((z >> (16 * c)) & 0xFFFF) % 7 - 3;
      rgb[i + c] = uint8_t(std::clamp(int(std::lround(canvas_[i + c])) + noise, 0, 255));
    }
  }
}

}  // namespace walkgen
