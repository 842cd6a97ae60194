/* The twelve views and the keyboard, on SDL's dummy video driver: what each
 * view puts on the window surface is what the matching drawing operation
 * gives for its working image. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image_draw.h"
#include "pipeline_constants.h"
#include "settings_text.h"
#include "views.h"
#include "sdl-2dgfx.h"
#include "testutil_ui.h"

namespace {

constexpr int W = 80, H = 60;

// Packs the surface into three bytes per pixel, so pixel (x, y) starts at 3 * (y * w + x). Rows
// are reached through the pitch, which can exceed 4 * w, and the fourth byte of each pixel is
// dropped so that it can't upset a comparison.
std::vector<Uint8> rgb_bytes(SDL_Surface *s) {
  std::vector<Uint8> v;
  for (int y = 0; y < s->h; y++)
    for (int x = 0; x < s->w; x++) {
      const Uint8 *p = (const Uint8 *)s->pixels + y * s->pitch + 4 * x;
      v.insert(v.end(), p, p + 3);
    }
  return v;
}

struct ViewFixture : ::testing::Test {
  WALK_RUN run;
  CONFIG config; /* the settings' */
  DISPLAY display;
  SDL_Surface *screen = nullptr;
  BGR16IMAGE *frame = nullptr; /* this fixture's own frame, not a decoder's */
  static void SetUpTestSuite() {
    // SDL picks its video driver inside SDL_Init, so the variable has to be set before that call.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    memset(&run, 0, sizeof run);
    memset(&display, 0, sizeof display);
    config = config_of_text("tracks 0 morphradius 1"); /* the one walker's detector and capture */
    run.config = config;
    start_FOLLOWER(&run.follower, &config.follow, nullptr, 0, 0);
    // The screen surface belongs to SDL, which releases it in SDL_Quit; TearDown therefore leaves
    // it alone.
    screen = display.screen = SDL_SetVideoMode(W, H, 32, SDL_HWSURFACE);
    ASSERT_NE(screen, nullptr) << SDL_GetError();
    ASSERT_EQ(screen->format->BytesPerPixel, 4);
    ASSERT_EQ(create_SEGMENTATION(&run.seg, W, H), 0);
    /* A background, then a few frames with a reddish block moving across. */
    run.frame = frame = create_BGR16IMAGE(W, H);
    // With left at -100 the block would span columns -100 to -89, all outside the image, so this
    // frame is pure background.
    paint(-100);
    start_SEGMENTATION(&run.seg, run.frame);
    // The left edge takes the values 10, 14, 18, 22, 26 and 30, so the last frame, which the views
    // draw, has the block in columns 30 to 41 and rows 15 to 44.
    for (int f = 0; f < 6; f++) {
      paint(10 + 4 * f);
      ASSERT_EQ(segment_frame(&run.seg, run.frame, &config.segment), 0);
    }
  }
  void TearDown() override {
    close_WALK_RUN(&run);
    free_BGR16IMAGE(frame);
  }

  // Samples are in blue, green, red order. The block is tested per pixel rather than used as an
  // index, so any left is valid, even one partly or wholly outside the image.
  void paint(int left) {
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        Sint16 *p = &frame->bgr[3 * (y * W + x)];
        bool person = x >= left && x < left + 12 && y >= 15 && y < 45;
        p[0] = person ? 4000 : 2000;
        p[1] = person ? 5000 : 12000;
        p[2] = person ? 12000 : 2500;
      }
  }

  // The 0x55 filler makes a pixel the view failed to write stand out, since it would otherwise
  // keep the colours of the view drawn before.
  std::vector<Uint8> shown(int view) {
    memset(screen->pixels, 0x55, (size_t)screen->pitch * H);
    draw_view(screen, view, &run);
    return rgb_bytes(screen);
  }
};

TEST_F(ViewFixture, ImageViewsShowTheirWorkingImage) {
  /* The images only views show, made here by the separate operations from
   * the frame and the running averages the pipeline left. */
  Bgr diff(create_BGR16IMAGE(W, H)), out(create_BGR16IMAGE(W, H)), keyed(create_BGR16IMAGE(W, H));
  abssub_BGR16IMAGE(diff.get(), run.frame, run.seg.background);
  sub_BGR16IMAGE(out.get(), diff.get(), run.seg.mean_difference);
  for (int i = 0; i < 3 * W * H; i++) /* only a rise above the mean counts */
    if (out->bgr[i] < 0) out->bgr[i] = 0;
  // Squaring loses the sign, so the clamp has to come first: a fall of 300 below the mean would
  // otherwise look like a rise of 300.
  sqr_BGR16IMAGE(out.get(), out.get());
  using namespace pipeline;
  chroma_key_BGR16IMAGE(keyed.get(), run.frame, kKeyHueStart, kKeyHueEnd, kKeySatStart, kKeySatEnd,
                        kKeyValStart, kKeyValEnd);
  struct Case {
    int view;
    const BGR16IMAGE *colour;
    const BIT32IMAGE *mask;
  } cases[] = {
      {0, run.frame, nullptr},           {1, run.seg.background, nullptr},
      {2, diff.get(), nullptr},          {3, run.seg.mean_difference, nullptr},
      {4, out.get(), nullptr},           {5, nullptr, run.seg.motion_mask},
      {6, keyed.get(), nullptr},         {7, nullptr, run.seg.foreground_mask},
      {8, nullptr, run.seg.closed_mask}, {9, nullptr, run.seg.final_mask},
  };
  for (const auto &c : cases) {
    SDL_Surface *expect = make_surface(W, H, 4);
    // The 6 fits samples that hold a byte v as v << 6; the silhouettes in the later tests hold 0
    // or 255 and are drawn with 0.
    if (c.colour) draw_BGR16IMAGE(c.colour, expect, 6);
    if (c.mask) draw_BIT32IMAGE(c.mask, expect);
    EXPECT_EQ(shown(c.view), rgb_bytes(expect)) << "view " << c.view;
    SDL_FreeSurface(expect);
  }
  /* The masks are not trivially blank, so the comparison means something. */
  std::vector<Uint8> mask = shown(9);
  EXPECT_NE(std::count(mask.begin(), mask.end(), 255), 0);
  EXPECT_NE(std::count(mask.begin(), mask.end(), 0), 0);
}

TEST_F(ViewFixture, LabelViewBoxesTheWalkerRedWhileWaitingGreenWhileCapturing) {
  ASSERT_GT(run.seg.components->count, 0);
  // A copy, taken once the assertion above has shown that there is a component to index.
  const CONCOM c = run.seg.components->comps[run.seg.largest];
  // Zero and negative states count as waiting, positive ones as capturing; two of each are tried.
  for (int state : {0, -4, 1, 4}) {
    run.follower.one.capture.gait.state = (Sint8)state;
    SDL_Surface *expect = make_surface(W, H, 4);
    draw_lbl_GS16IMAGE(run.seg.labels, expect);
    if (state > 0)
      rectangle_draw(expect, c.left, c.top, c.right, c.bottom, 0, 255, 0);
    else
      rectangle_draw(expect, c.left, c.top, c.right, c.bottom, 255, 0, 0);
    // The cross goes on after the box, so its colour wins wherever the two overlap.
    hline_draw(expect, c.com_x - 3, c.com_x + 3, c.com_y, 0, 255, 255);
    vline_draw(expect, c.com_x, c.com_y - 3, c.com_y + 3, 0, 255, 255);
    EXPECT_EQ(shown(10), rgb_bytes(expect)) << state;
    SDL_FreeSurface(expect);
  }
  /* No component: the label image alone. */
  run.seg.components->count = 0;
  // The count, the index of the largest component and the label image describe the same result, so
  // all three are changed together; -1 stands for no largest component.
  run.seg.largest = -1;
  clear_GS16IMAGE(run.seg.labels);
  std::vector<Uint8> blank = shown(10);
  EXPECT_EQ(std::count(blank.begin(), blank.end(), 0), (long)blank.size());
}

TEST_F(ViewFixture, SilhouetteViewIsBlackUntilACaptureThenFramedInYellow) {
  std::vector<Uint8> before = shown(11);
  EXPECT_EQ(std::count(before.begin(), before.end(), 0), (long)before.size());

  run.follower.one.capture.silhouette = create_GS16IMAGE(30, 40);
  // The width 30 is a multiple of 3, so this lights whole columns 0, 3, up to 27.
  for (int i = 0; i < 30 * 40; i += 3) run.follower.one.capture.silhouette->gs[i] = 255;
  SDL_Surface *expect = make_surface(W, H, 4);
  draw_GS16IMAGE(run.follower.one.capture.silhouette, expect, 0);
  // The corners are inclusive: a 30 by 40 silhouette ends at column 29 and row 39. The frame is
  // drawn last and covers the silhouette's edge pixels.
  rectangle_draw(expect, 0, 0, 29, 39, 255, 255, 0);
  EXPECT_EQ(shown(11), rgb_bytes(expect));
  SDL_FreeSurface(expect);
}

/* With every walker followed, the silhouette view shows the first walker's
 * that has one, and the label view's box turns green while any walker's
 * cycle is captured. */
TEST_F(ViewFixture, WithEveryWalkerFollowedTheViewsShowTheWalkers) {
  config = config_of_text("tracks 1 morphradius 1");
  // SetUp already started a follower for the single walker, so it is released before the same
  // structure is started again with the new settings.
  free_FOLLOWER(&run.follower);
  run.config = config;
  start_FOLLOWER(&run.follower, &config.follow, nullptr, 0, 0);
  // Two tracks are faked, and only the second gets a silhouette, so the view has to pass over
  // track 0 to find it.
  run.follower.tracker.count = 2;
  run.follower.tracker.tracks[1].capture.silhouette = create_GS16IMAGE(20, 30);
  for (int i = 0; i < 20 * 30; i += 2) run.follower.tracker.tracks[1].capture.silhouette->gs[i] = 255;
  SDL_Surface *expect = make_surface(W, H, 4);
  draw_GS16IMAGE(run.follower.tracker.tracks[1].capture.silhouette, expect, 0);
  rectangle_draw(expect, 0, 0, 19, 29, 255, 255, 0);
  EXPECT_EQ(shown(11), rgb_bytes(expect));
  SDL_FreeSurface(expect);

  ASSERT_GE(run.seg.largest, 0);
  const CONCOM c = run.seg.components->comps[run.seg.largest];
  for (int state : {0, 2}) {
    run.follower.tracker.tracks[0].capture.gait.state = (Sint8)state;
    const std::vector<Uint8> v = shown(10);
    // The offset follows the packing of rgb_bytes: a box with top 15 and left 30 would have its
    // corner at 3 * (15 * 80 + 30) = 3690, with blue, green and red at +0, +1 and +2.
    const Uint8 *corner = &v[3 * (c.top * W + c.left)];
    EXPECT_EQ(corner[1], state > 0 ? 255 : 0) << state; /* green while capturing */
    EXPECT_EQ(corner[2], state > 0 ? 0 : 255) << state; /* red while waiting */
  }
}

// Views run from 0 to 11, so 12 is the first number past the end and the filler must survive
// untouched.
TEST_F(ViewFixture, OtherViewNumbersDrawNothing) {
  std::vector<Uint8> v = shown(12);
  EXPECT_EQ(std::count(v.begin(), v.end(), 0x55), (long)v.size());
}

SDL_Event key(SDLKey sym, SDLMod mod = KMOD_NONE) {
  SDL_Event e;
  memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  return e;
}

TEST(Keyboard, KeysChooseViewsAndQuit) {
  struct Case {
    SDL_Event event;
    int view, done;
  } cases[] = {
      {key(SDLK_1), 0, 0},      {key(SDLK_5), 4, 0},
      {key(SDLK_9), 8, 0},      {key(SDLK_0), 9, 0},
      {key(SDLK_MINUS), 10, 0}, {key(SDLK_EQUALS), 11, 0},
      {key(SDLK_KP1), 7, 0},    {key(SDLK_a), 7, 0},
      {key(SDLK_q), 7, 1},      {key(SDLK_q, KMOD_LSHIFT), 7, 1},
  };
  for (const auto &c : cases) {
    DISPLAY d = {};
    // The start is view 7, which no key in the table selects, so a 7 afterwards means the key left
    // the view alone, as the keypad digit and the letters do.
    d.view = VIEW_FOREGROUND;
    handle_event(&d, &c.event);
    EXPECT_EQ(d.view, c.view) << c.event.key.keysym.sym;
    EXPECT_EQ(d.done, c.done) << c.event.key.keysym.sym;
  }
  DISPLAY d = {};
  SDL_Event quit;
  memset(&quit, 0, sizeof quit);
  quit.type = SDL_QUIT;
  handle_event(&d, &quit);
  EXPECT_EQ(d.done, 1);
  SDL_Event up = key(SDLK_q);
  up.type = SDL_KEYUP;
  // The quit event above set done, so the state is cleared before checking that releasing q does
  // nothing.
  d = DISPLAY{};
  handle_event(&d, &up);
  EXPECT_EQ(d.done, 0);
}

// The keys ask for view 2, quit, view 10 and view 1 in turn. The quit in the middle must not stop
// the draining, or the view would stay at 2 and events would be left over.
TEST_F(ViewFixture, TheWholeQueueIsDrainedAndTheLastViewKeyWins) {
  SDL_Event events[] = {key(SDLK_3), key(SDLK_q), key(SDLK_MINUS), key(SDLK_2)};
  for (SDL_Event &e : events) ASSERT_EQ(SDL_PushEvent(&e), 0);
  drain_events(&display);
  EXPECT_EQ(display.view, VIEW_BACKGROUND);
  EXPECT_EQ(display.done, 1);
  SDL_Event left;
  EXPECT_EQ(SDL_PollEvent(&left), 0);
}

}  // namespace
