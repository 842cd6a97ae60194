/* The program in a real X window: a private X server (Xvfb), keys typed
 * through the XTEST extension with xdotool, and the window's contents read
 * back with xwd. Skipped only where no X server can be started. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testutil_ui.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

/* A child process with its standard output and error in files; killed and
 * reaped at scope end at the latest. It also dies with the test program. */
class Child {
 public:
  /* `fd3`, when not -1, becomes the child's file descriptor 3. */
  Child(const std::vector<std::string> &argv, const std::string &cwd,
        const std::map<std::string, std::string> &env, const std::vector<std::string> &unset,
        const std::string &out_path, const std::string &err_path, int fd3 = -1) {
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (fd3 != -1) dup2(fd3, 3);
    for (const auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    for (const auto &k : unset) unsetenv(k.c_str());
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    dprintf(2, "cannot run %s: %s\n", args[0], strerror(errno));
    _exit(127);
  }
  ~Child() { stop(); }
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;

  /* The exit status (0..255, or 128 + signal) once the child has ended. */
  std::optional<int> status() {
    if (pid_ > 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) != pid_) return std::nullopt;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
    }
    return status_;
  }

  /* Waits up to `limit` for the child to end by itself. */
  std::optional<int> wait_for(Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (!status() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return status();
  }

  /* Asks the child to end, then forces it; reaps it either way. */
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (wait_for(3s)) return;
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = 128 + SIGKILL;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

/* A private X server on the first free display number, which Xvfb picks and
 * reports itself once it accepts connections. */
struct XServer {
  std::string display; /* ":N", or empty with `failure` saying why */
  std::string failure;
  std::unique_ptr<Child> proc;

  explicit XServer(const TempDir &dir) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      failure = "pipe2 failed";
      return;
    }
    proc = std::make_unique<Child>(
        std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"},
        dir.path, std::map<std::string, std::string>{}, std::vector<std::string>{},
        dir / "xvfb.out", dir / "xvfb.err", fds[1]);
    close(fds[1]);
    std::string number;
    const auto deadline = Clock::now() + 30s;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p = {fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break; /* Xvfb ended, or could not be run at all */
      number.append(buf, size_t(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      proc.reset();
      failure =
          "Xvfb is not installed or could not start a display: " + read_file(dir / "xvfb.err");
      return;
    }
    display = ":" + number.substr(0, number.find('\n'));
    /* A client must get through the handshake, too. */
    RunResult r;
    while (Clock::now() < deadline) {
      r = run_command({"xdotool", "getmouselocation"}, dir.path, {{"DISPLAY", display}}, 30);
      if (r.status == 0 || r.status == 127) return; /* 127: no xdotool, which the tests report */
      std::this_thread::sleep_for(50ms);
    }
    proc.reset();
    failure = "Xvfb started on " + display + " but accepts no clients: " + r.err;
    display.clear();
  }
};

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb &) const = default;
};
constexpr Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0},
    kCyan{0, 255, 255}, kYellow{255, 255, 0};
/* The label colours, label & 7 = 0..7. */
constexpr Rgb kLabelColours[8] = {{0, 0, 255},   {0, 128, 255}, {0, 255, 255}, {0, 255, 0},
                                  {128, 255, 0}, {255, 255, 0}, {255, 0, 0},   {255, 0, 255}};

/* A window's contents, rows top first. */
struct Shot {
  int w = 0, h = 0;
  std::vector<Rgb> px;
  const Rgb &at(int x, int y) const { return px[size_t(y) * w + x]; }
  size_t count(const std::function<bool(const Rgb &)> &pred) const {
    size_t n = 0;
    for (const Rgb &p : px) n += pred(p);
    return n;
  }
};

std::string describe(const Rgb &p) {
  return "(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

/* Decodes an X window dump (XWD version 7) of a true-colour window at 24 or
 * 32 bits a pixel. Returns what is wrong with it, or "" on success. */
std::string decode_xwd(const std::string &d, Shot *shot) {
  auto field = [&](int i) {
    const auto *p = reinterpret_cast<const unsigned char *>(d.data()) + 4 * i;
    return (Uint32(p[0]) << 24) | (Uint32(p[1]) << 16) | (Uint32(p[2]) << 8) | p[3];
  };
  if (d.size() < 100) return "xwd: only " + std::to_string(d.size()) + " bytes";
  const Uint32 header = field(0), version = field(1), format = field(2), w = field(4), h = field(5),
               lsb_first = field(7) == 0, bpp = field(11), line = field(12),
               masks[3] = {field(14), field(15), field(16)}, colours = field(19);
  if (version != 7 || format != 2 || (bpp != 24 && bpp != 32) || w > 8192 || h > 8192)
    return "xwd: unexpected layout";
  for (Uint32 m : masks)
    if (std::popcount(m) != 8) return "xwd: not 8 bits a colour";
  const size_t start = size_t(header) + size_t(colours) * 12;
  if (d.size() < start + size_t(line) * h) return "xwd: pixel data cut short";
  shot->w = int(w);
  shot->h = int(h);
  shot->px.assign(size_t(w) * h, {});
  for (Uint32 y = 0; y < h; y++)
    for (Uint32 x = 0; x < w; x++) {
      const auto *p =
          reinterpret_cast<const unsigned char *>(d.data()) + start + y * line + x * (bpp / 8);
      Uint32 v = 0;
      for (Uint32 i = 0; i < bpp / 8; i++)
        v |= Uint32(p[i]) << (8 * (lsb_first ? i : bpp / 8 - 1 - i));
      int c[3];
      for (int k = 0; k < 3; k++) c[k] = int((v & masks[k]) >> std::countr_zero(masks[k]));
      shot->px[size_t(y) * w + x] = {c[0], c[1], c[2]};
    }
  return "";
}

/* ---- what each view must look like; each returns the problem, or "" ---- */

bool backdrop_green(const Rgb &p) { return p.g >= 100 && p.g >= p.r + 60 && p.g >= p.b + 60; }

std::string frame_problem(const Shot &s) {
  const size_t green = s.count(backdrop_green);
  if (green * 2 < s.px.size()) return std::to_string(green) + " backdrop-green pixels";
  return "";
}

std::string colours_outside(const Shot &s, const std::vector<Rgb> &allowed) {
  for (const Rgb &p : s.px)
    if (std::find(allowed.begin(), allowed.end(), p) == allowed.end())
      return "colour " + describe(p) + " in the picture";
  return "";
}

std::string black_white_only(const Shot &s) { return colours_outside(s, {kBlack, kWhite}); }

std::string mask_problem(const Shot &s) {
  if (std::string e = black_white_only(s); !e.empty()) return e;
  const size_t white = s.count([](const Rgb &p) { return p == kWhite; });
  if (white < 200 || white * 2 > s.px.size()) return std::to_string(white) + " white pixels";
  return "";
}

std::string label_colours_only(const Shot &s) {
  std::vector<Rgb> allowed(std::begin(kLabelColours), std::end(kLabelColours));
  allowed.push_back(kBlack);
  return colours_outside(s, allowed);
}

/* The outline of the bounding box of all pixels of colour c, if there is
 * one: x1, y1, x2, y2. */
std::optional<std::array<int, 4>> outline(const Shot &s, const Rgb &c) {
  int x1 = s.w, y1 = s.h, x2 = -1, y2 = -1;
  for (int y = 0; y < s.h; y++)
    for (int x = 0; x < s.w; x++)
      if (s.at(x, y) == c) {
        x1 = std::min(x1, x), x2 = std::max(x2, x);
        y1 = std::min(y1, y), y2 = std::max(y2, y);
      }
  if (x2 - x1 < 4 || y2 - y1 < 4) return std::nullopt;
  for (int x = x1; x <= x2; x++)
    if (!(s.at(x, y1) == c) || !(s.at(x, y2) == c)) return std::nullopt;
  for (int y = y1; y <= y2; y++)
    if (!(s.at(x1, y) == c) || !(s.at(x2, y) == c)) return std::nullopt;
  return std::array<int, 4>{x1, y1, x2, y2};
}

/* Label colours only, a red or green box round some labelled pixels, and
 * inside it the cyan plus sign of the centre of mass, 7 pixels each way. */
std::string labels_problem(const Shot &s) {
  if (std::string e = label_colours_only(s); !e.empty()) return e;
  auto box = outline(s, kRed);
  if (!box) box = outline(s, kGreen);
  if (!box) return "no red or green box";
  const auto [x1, y1, x2, y2] = *box;
  for (int y = y1 + 4; y <= y2 - 4; y++)
    for (int x = x1 + 4; x <= x2 - 4; x++) {
      bool plus = true;
      for (int d = -3; d <= 3; d++)
        plus = plus && s.at(x + d, y) == kCyan && s.at(x, y + d) == kCyan;
      if (plus) return "";
    }
  return "no cyan cross inside the box";
}

/* Black everywhere but a yellow frame at the top-left corner holding a
 * black-and-white silhouette. */
std::string silhouette_problem(const Shot &s) {
  int w = 0, h = 0;
  while (w < s.w && s.at(w, 0) == kYellow) w++;
  while (h < s.h && s.at(0, h) == kYellow) h++;
  if (w < 10 || h < 10 || w == s.w || h == s.h)
    return "no yellow frame at the top-left (" + std::to_string(w) + "x" + std::to_string(h) + ")";
  size_t white = 0;
  for (int y = 0; y < s.h; y++)
    for (int x = 0; x < s.w; x++) {
      const Rgb &p = s.at(x, y);
      const bool edge = ((x == 0 || x == w - 1) && y < h) || ((y == 0 || y == h - 1) && x < w);
      const bool inside = x < w && y < h && !edge;
      white += inside && p == kWhite;
      if (edge ? !(p == kYellow) : !(p == kBlack || (inside && p == kWhite)))
        return describe(p) + " at (" + std::to_string(x) + "," + std::to_string(y) + ")";
    }
  if (white < 100) return std::to_string(white) + " white pixels in the frame";
  return "";
}

constexpr int kFrameW = 640, kFrameH = 480;

/* The X server, the walk and a one-record database, shared by the suite. */
class Window : public ::testing::Test {
 protected:
  struct Shared {
    TempDir dir;
    XServer x{dir};
    std::string setup_failure;
  };
  static Shared *shared;

  static void SetUpTestSuite() {
    shared = new Shared;
    if (shared->x.display.empty()) return;
    const TempDir &d = shared->dir;
    /* At 50 frames a second the crossing takes twice as many frames as at
     * the default rate, which leaves time for the keys while the person is
     * in view. Classify needs a database for the end of the cycle: one
     * record from a quick headless enrolment of a small walk. */
    link_walk({"1", "2", "--size", "640x480", "--fps", "50"}, d / "walk.mp4");
    link_walk({"1", "1", "--size", "320x240"}, d / "small.mp4");
    if (!file_exists(d / "walk.mp4") || !file_exists(d / "small.mp4")) {
      shared->setup_failure = "walkgen could not render the walks";
      return;
    }
    copy_file(FONT_BMP, d / "font1.bmp");
    RunResult r = run_command({AMBULO_BIN, "add", "1", "small.mp4"}, d.path,
                              {{"SDL_VIDEODRIVER", "dummy"}}, 120);
    if (r.status != 0 || read_file(d / "avdb.bin").size() != 76 + 2 * 256 * 256)
      shared->setup_failure = "enrolment failed: " + r.err;
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }

  TempDir work;
  std::unique_ptr<Child> ambulo;
  std::string window;

  void SetUp() override {
    if (shared->x.display.empty()) GTEST_SKIP() << shared->x.failure;
    ASSERT_EQ(shared->setup_failure, "");
    copy_file(FONT_BMP, work / "font1.bmp");
    copy_file(shared->dir / "avdb.bin", work / "avdb.bin");
    /* The views as they are, without the overlay; its own test turns it on. */
    write_file(work / "settings.txt", "overlay 0\nverbose 1\n");
  }

  RunResult x_tool(const std::vector<std::string> &argv) {
    return run_command(argv, work.path, {{"DISPLAY", shared->x.display}}, 30);
  }

  std::string err() { return read_file(work / "ambulo.err"); }
  std::string out() { return read_file(work / "ambulo.out"); }

  /* Starts `ambulo classify` in a window and waits for it to appear. */
  void start_classify() {
    ambulo = std::make_unique<Child>(
        std::vector<std::string>{AMBULO_BIN, "classify", shared->dir / "walk.mp4"}, work.path,
        std::map<std::string, std::string>{{"DISPLAY", shared->x.display}},
        std::vector<std::string>{"SDL_VIDEODRIVER"}, work / "ambulo.out", work / "ambulo.err");
    const auto deadline = Clock::now() + 30s;
    RunResult search;
    while (Clock::now() < deadline && !ambulo->status()) {
      search = x_tool({"xdotool", "search", "--name", "^Pedana$"});
      if (search.status == 0 && !search.out.empty()) {
        window = search.out.substr(0, search.out.find('\n'));
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(window.empty()) << "no window titled Pedana (xdotool: " << search.status << " "
                                 << search.err << "); ambulo's errors:\n"
                                 << err();
    RunResult r = x_tool({"xdotool", "windowfocus", "--sync", window});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  void key(const std::string &name) {
    RunResult r = x_tool({"xdotool", "key", name});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  /* The window's contents, or the problem in getting them. */
  std::string grab(Shot *shot) {
    RunResult r = x_tool({"xwd", "-silent", "-id", window});
    if (r.status != 0) return "xwd: " + r.err;
    return decode_xwd(r.out, shot);
  }

  /* Grabs the window until `problem` finds nothing wrong; the views change
   * at the video's pace. Returns the last problem, "" on success. */
  std::string await_view(const std::function<std::string(const Shot &)> &problem, Shot *shot) {
    const auto deadline = Clock::now() + 20s;
    std::string last = "no picture";
    while (Clock::now() < deadline) {
      if (ambulo->status()) return "ambulo ended (" + last + "):\n" + err();
      if (last = grab(shot); last.empty() && (last = problem(*shot)).empty()) return "";
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }
};
Window::Shared *Window::shared = nullptr;

TEST_F(Window, KeysChooseTheViews) {
  ASSERT_NO_FATAL_FAILURE(start_classify());
  Shot shot;
  /* At start-up the window, of the video's size, shows the frames. */
  ASSERT_EQ(await_view(frame_problem, &shot), "");
  EXPECT_EQ(shot.w, kFrameW);
  EXPECT_EQ(shot.h, kFrameH);

  struct View {
    const char *key, *what;
    std::string (*settled)(const Shot &); /* once the view shows what it should */
    std::string (*always)(const Shot &);  /* in every later picture of the view */
  };
  /* Keys 6 and minus need the person in view, equals a capture under way;
   * key 1 then brings the frames back. */
  const View views[] = {
      {"6", "motion mask", mask_problem, black_white_only},
      {"minus", "labels", labels_problem, label_colours_only},
      {"equal", "silhouette", silhouette_problem, silhouette_problem},
      {"1", "frame", frame_problem, frame_problem},
  };
  for (const View &v : views) {
    SCOPED_TRACE(std::string("key ") + v.key + ", " + v.what);
    ASSERT_NO_FATAL_FAILURE(key(v.key));
    ASSERT_EQ(await_view(v.settled, &shot), "");
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(grab(&shot), "");
    EXPECT_EQ(v.always(shot), "");
  }

  ASSERT_NO_FATAL_FAILURE(key("q"));
  EXPECT_EQ(ambulo->wait_for(30s), 2) << err(); /* quit before anyone was classified */
}

/* The overlay: a black band across the top holding light text, the view
 * below it; "o" takes it away and brings it back. */
std::string overlay_problem(const Shot &s) {
  int band = 0; /* rows without backdrop: black and text */
  for (; band < s.h / 4; band++) {
    bool backdrop = false;
    for (int x = 0; x < s.w && !backdrop; x++) backdrop = backdrop_green(s.at(x, band));
    if (backdrop) break;
  }
  if (band < 8) return "no band across the top (" + std::to_string(band) + " rows)";
  size_t black = 0, text = 0;
  for (int y = 0; y < band; y++)
    for (int x = 0; x < s.w; x++) {
      const Rgb &p = s.at(x, y);
      black += p == kBlack;
      text += p.r + p.g + p.b > 400;
    }
  if (black * 2 < (size_t)band * s.w) return "the band is not black";
  if (text < 50) return "no text in the band";
  Shot below = s;
  below.px.erase(below.px.begin(), below.px.begin() + (size_t)band * s.w);
  below.h -= band;
  return frame_problem(below);
}

std::string no_band(const Shot &s) {
  for (int x = 0; x < s.w; x++)
    if (!(s.at(x, 0) == kBlack)) return frame_problem(s);
  return "the top row is still black";
}

TEST_F(Window, OverlayShowsWhatIsHappeningAndOTogglesIt) {
  write_file(work / "settings.txt", "overlay 1\nverbose 1\n");
  ASSERT_NO_FATAL_FAILURE(start_classify());
  Shot shot;
  ASSERT_EQ(await_view(overlay_problem, &shot), "");
  EXPECT_EQ(shot.w, kFrameW);
  ASSERT_NO_FATAL_FAILURE(key("o"));
  ASSERT_EQ(await_view(no_band, &shot), "");
  ASSERT_NO_FATAL_FAILURE(key("o"));
  ASSERT_EQ(await_view(overlay_problem, &shot), "");
  ASSERT_NO_FATAL_FAILURE(key("q"));
  EXPECT_EQ(ambulo->wait_for(30s), 2) << err(); /* quit before anyone was classified */
}

TEST_F(Window, QEndsTheRunAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_classify());
  ASSERT_NO_FATAL_FAILURE(key("q"));
  EXPECT_EQ(ambulo->wait_for(30s), 2) << err(); /* quit before anyone was classified */
  /* Played on, the walk would start a capture (see the silhouette view
   * above) and be classified; stopped at once, neither happens. */
  EXPECT_NE(err().find("main: main loop entry\n"), std::string::npos) << err();
  EXPECT_EQ(err().find(" compos = "), std::string::npos) << err();
  EXPECT_EQ(out(), "");
}

}  // namespace
