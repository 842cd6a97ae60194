/* The twelve views and the keyboard, on SDL's dummy video driver: what each
 * view puts on the window surface is what the matching drawing operation
 * gives for its working image. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ambulo.h"
#include "sdl-2dgfx.h"
#include "testutil.h"

namespace {

constexpr int W = 80, H = 60;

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
  DRIVER_STATE st;
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  }
  static void TearDownTestSuite() { SDL_Quit(); }

  void SetUp() override {
    init_DRIVER_STATE(&st);
    st.screen = SDL_SetVideoMode(W, H, 32, SDL_HWSURFACE);
    ASSERT_NE(st.screen, nullptr) << SDL_GetError();
    ASSERT_EQ(st.screen->format->BytesPerPixel, 4);
    ASSERT_TRUE(create_working_images(&st, W, H));
    st.mradius = 1;
    /* A background, then a few frames with a reddish block moving across. */
    st.srcimg = create_BGR16IMAGE(W, H);
    paint(-100);
    memcpy(st.meanimg->bgr, st.srcimg->bgr, sizeof(Sint16) * W * H * 3);
    for (int f = 0; f < 6; f++) {
      paint(10 + 4 * f);
      run_pipeline(&st);
    }
  }
  void TearDown() override { free_working_images(&st); }

  void paint(int left) {
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        Sint16 *p = &st.srcimg->bgr[3 * (y * W + x)];
        bool person = x >= left && x < left + 12 && y >= 15 && y < 45;
        p[0] = person ? 4000 : 2000;
        p[1] = person ? 5000 : 12000;
        p[2] = person ? 12000 : 2500;
      }
  }

  std::vector<Uint8> shown(int view) {
    memset(st.screen->pixels, 0x55, (size_t)st.screen->pitch * H);
    st.dimg = (Sint8)view;
    draw_view(&st);
    return rgb_bytes(st.screen);
  }
};

TEST_F(ViewFixture, ImageViewsShowTheirWorkingImage) {
  /* The images only views show, made here by the separate operations from
   * the frame and the running averages the pipeline left. */
  Bgr diff(create_BGR16IMAGE(W, H)), out(create_BGR16IMAGE(W, H)), keyed(create_BGR16IMAGE(W, H));
  abssub_BGR16IMAGE(diff.get(), st.srcimg, st.meanimg);
  sub_BGR16IMAGE(out.get(), diff.get(), st.mdiffimg);
  sqr_BGR16IMAGE(out.get(), out.get());
  chroma_key_BGR16IMAGE(keyed.get(), st.srcimg, 10012, 16383, 13106, 32767, 1638, 26214);
  struct Case {
    int view;
    const BGR16IMAGE *colour;
    const BIT32IMAGE *mask;
  } cases[] = {
      {0, st.srcimg, nullptr},   {1, st.meanimg, nullptr}, {2, diff.get(), nullptr},
      {3, st.mdiffimg, nullptr}, {4, out.get(), nullptr},  {5, nullptr, st.thrimg},
      {6, keyed.get(), nullptr}, {7, nullptr, st.minimg},  {8, nullptr, st.eroimg},
      {9, nullptr, st.dleimg2},
  };
  for (const auto &c : cases) {
    SDL_Surface *expect = make_surface(W, H, 4);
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
  ASSERT_GT(st.ccares->count, 0);
  const CONCOM c = st.ccares->comps[st.largest];
  for (int state : {0, -4, 1, 4}) {
    st.gait_cycle_state = (Sint8)state;
    SDL_Surface *expect = make_surface(W, H, 4);
    draw_lbl_GS16IMAGE(st.gsimg, expect);
    if (state > 0)
      rectangle_draw(expect, c.left, c.top, c.right, c.bottom, 0, 255, 0);
    else
      rectangle_draw(expect, c.left, c.top, c.right, c.bottom, 255, 0, 0);
    hline_draw(expect, c.com_x - 3, c.com_x + 3, c.com_y, 0, 255, 255);
    vline_draw(expect, c.com_x, c.com_y - 3, c.com_y + 3, 0, 255, 255);
    EXPECT_EQ(shown(10), rgb_bytes(expect)) << state;
    SDL_FreeSurface(expect);
  }
  /* No component: the label image alone. */
  st.ccares->count = 0;
  clear_GS16IMAGE(st.gsimg);
  std::vector<Uint8> blank = shown(10);
  EXPECT_EQ(std::count(blank.begin(), blank.end(), 0), (long)blank.size());
}

TEST_F(ViewFixture, SilhouetteViewIsBlackUntilACaptureThenFramedInYellow) {
  std::vector<Uint8> before = shown(11);
  EXPECT_EQ(std::count(before.begin(), before.end(), 0), (long)before.size());

  st.sillimg = create_GS16IMAGE(30, 40);
  for (int i = 0; i < 30 * 40; i += 3) st.sillimg->gs[i] = 255;
  SDL_Surface *expect = make_surface(W, H, 4);
  draw_GS16IMAGE(st.sillimg, expect, 0);
  rectangle_draw(expect, 0, 0, 29, 39, 255, 255, 0);
  EXPECT_EQ(shown(11), rgb_bytes(expect));
  SDL_FreeSurface(expect);
}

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
    int dimg, done;
  } cases[] = {
      {key(SDLK_1), 0, 0},      {key(SDLK_5), 4, 0},
      {key(SDLK_9), 8, 0},      {key(SDLK_0), 9, 0},
      {key(SDLK_MINUS), 10, 0}, {key(SDLK_EQUALS), 11, 0},
      {key(SDLK_KP1), 7, 0},    {key(SDLK_a), 7, 0},
      {key(SDLK_q), 7, 1},      {key(SDLK_q, KMOD_LSHIFT), 7, 1},
  };
  for (const auto &c : cases) {
    DRIVER_STATE st;
    init_DRIVER_STATE(&st);
    st.dimg = 7;
    handle_event(&st, &c.event);
    EXPECT_EQ(st.dimg, c.dimg) << c.event.key.keysym.sym;
    EXPECT_EQ(st.done, c.done) << c.event.key.keysym.sym;
  }
  DRIVER_STATE st;
  init_DRIVER_STATE(&st);
  SDL_Event quit;
  memset(&quit, 0, sizeof quit);
  quit.type = SDL_QUIT;
  handle_event(&st, &quit);
  EXPECT_EQ(st.done, 1);
  SDL_Event up = key(SDLK_q);
  up.type = SDL_KEYUP;
  init_DRIVER_STATE(&st);
  handle_event(&st, &up);
  EXPECT_EQ(st.done, 0);
}

TEST_F(ViewFixture, TheWholeQueueIsDrainedAndTheLastViewKeyWins) {
  SDL_Event events[] = {key(SDLK_3), key(SDLK_q), key(SDLK_MINUS), key(SDLK_2)};
  for (SDL_Event &e : events) ASSERT_EQ(SDL_PushEvent(&e), 0);
  drain_events(&st);
  EXPECT_EQ(st.dimg, 1);
  EXPECT_EQ(st.done, 1);
  SDL_Event left;
  EXPECT_EQ(SDL_PollEvent(&left), 0);
}

}  // namespace
