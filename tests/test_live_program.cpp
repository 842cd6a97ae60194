/* The program on live and unusual sources, headless: a phone video stored
 * sideways with a rotation flag, a walk piped into standard input, a walk
 * streamed over loopback TCP at its own pace, two people streamed one after
 * the other, a sender that stalls or never sends, and SIGTERM while a read
 * waits or a long classification runs. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_video_util.h"
#include "testutil.h"

namespace {

using Clock = std::chrono::steady_clock;
using video_test::seconds_since;
using video_test::StalledServer;
const std::map<std::string, std::string> kHeadless = {{"SDL_VIDEODRIVER", "dummy"}};

/* Small walks (320 x 240, closing and opening of radius 2) and the
 * database of the first person, shared by the tests. */
class LiveProgram : public ::testing::Test {
 protected:
  static TempDir *dir;
  static void SetUpTestSuite() {
    dir = new TempDir;
    const std::vector<std::pair<std::string, std::vector<std::string>>> make = {
        {"s1w1.mp4", {"1", "1", "--size", "320x240"}},
        {"s1w2.mp4", {"1", "2", "--size", "320x240"}},
        {"s2w1.mp4", {"2", "1", "--size", "320x240"}},
        /* person 2, then person 1 eight seconds later, the other way */
        {"two.mp4", {"2", "2", "--size", "320x240", "--also", "1:3:dir=rtl,delay=8"}},
    };
    for (const auto &[name, args] : make) ASSERT_NO_FATAL_FAILURE(link_walk(args, *dir / name));
  }
  static void TearDownTestSuite() { delete dir; }

  TempDir work;
  void SetUp() override {
    copy_file(FONT_BMP, work / "font1.bmp");
    write_file(work / "settings.txt", "morphradius 2\n");
  }
  RunResult ambulo(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {AMBULO_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, work.path, kHeadless, 120);
  }
  /* Runs a shell command line in the work folder, headless. */
  RunResult shell(const std::string &line) {
    return run_command({"sh", "-c", line}, work.path, kHeadless, 120);
  }
  void enrol_both() {
    ASSERT_EQ(ambulo({"add", "1", dir->path + "/s1w1.mp4"}).status, 0);
    ASSERT_EQ(ambulo({"add", "2", dir->path + "/s2w1.mp4"}).status, 0);
    ASSERT_EQ(read_file(work / "avdb.bin").size(), 2 * kRecordBytes);
  }
  /* The mpeg-ts stream of a walk, as a sender of a live source sends it
   * (at the video's own pace with realtime). */
  static std::string to_ts(const std::string &video, bool realtime = false) {
    return std::string("ffmpeg -nostdin -loglevel error") + (realtime ? " -re" : "") + " -i " +
           dir->path + "/" + video + " -c copy -bsf:v dump_extra -f mpegts";
  }
};
TempDir *LiveProgram::dir = nullptr;

/* A phone's sideways video with the flag that turns it upright gives the
 * very record of the upright video: stored lossless in 4:4:4, the turned
 * pictures hold the same samples. */
TEST_F(LiveProgram, ARotatedVideoGivesTheUprightRecord) {
  const std::string walk = dir->path + "/s1w1.mp4";
  /* 4:4:4 before turning, so that no chroma is resampled across a turn. */
  const std::vector<std::string> lossless = {"-c:v", "libx264", "-qp", "0"};
  auto ffmpeg = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"});
    RunResult r = run_command(args, work.path);
    ASSERT_EQ(r.status, 0) << r.err;
  };
  std::vector<std::string> upright = {"-i", walk, "-vf", "format=yuv444p"};
  upright.insert(upright.end(), lossless.begin(), lossless.end());
  upright.push_back("upright.mp4");
  ASSERT_NO_FATAL_FAILURE(ffmpeg(upright));
  ASSERT_EQ(ambulo({"add", "1", "upright.mp4"}).status, 0);
  const std::string want = read_file(work / "avdb.bin");
  ASSERT_EQ(want.size(), kRecordBytes) << "no gait cycle in the upright walk";

  const struct {
    const char *filter;
    int flag;
  } turns[] = {{"transpose=clock", 90}, {"transpose=cclock", 270}, {"hflip,vflip", 180}};
  for (const auto &t : turns) {
    SCOPED_TRACE(t.flag);
    std::vector<std::string> stored = {"-i", walk, "-vf",
                                       std::string("format=yuv444p,") + t.filter};
    stored.insert(stored.end(), lossless.begin(), lossless.end());
    stored.push_back("stored.mp4");
    ASSERT_NO_FATAL_FAILURE(ffmpeg(stored));
    ASSERT_NO_FATAL_FAILURE(ffmpeg({"-i", "stored.mp4", "-c", "copy", "-metadata:s:v:0",
                                    "rotate=" + std::to_string(t.flag), "phone.mp4"}));
    std::remove((work / "avdb.bin").c_str());
    RunResult r = ambulo({"add", "1", "phone.mp4"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string got = read_file(work / "avdb.bin");
    ASSERT_EQ(got.size(), kRecordBytes) << "no gait cycle in the turned walk";
    EXPECT_TRUE(got.substr(64) == want.substr(64)) << "the records differ";
  }
}

/* "-" reads standard input: a walk piped in is classified. */
TEST_F(LiveProgram, AWalkPipedIntoStandardInput) {
  ASSERT_NO_FATAL_FAILURE(enrol_both());
  RunResult r = shell(to_ts("s1w2.mp4") + " - | " + AMBULO_BIN + " classify -");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(answers(r.out), std::vector<int>{1}) << r.out;
}

/* A live source that brought nobody by its end says so, in its status too:
 * the first second of a walk, before the walker comes in, piped in. */
TEST_F(LiveProgram, AStreamWithNobodyInItEndsWithStatusTwo) {
  ASSERT_NO_FATAL_FAILURE(enrol_both());
  const std::string first_second = "ffmpeg -nostdin -loglevel error -i " + dir->path +
                                   "/s1w2.mp4 -t 1 -c copy -bsf:v dump_extra -f mpegts - | ";
  const struct {
    const char *command, *line;
  } cases[] = {{" classify -", "ambulo: nobody walked in view; nobody classified\n"},
               {" add 3 -", "ambulo: nobody walked in view; nothing stored\n"}};
  for (const auto &c : cases) {
    RunResult r = shell(first_second + AMBULO_BIN + c.command);
    EXPECT_EQ(r.status, 2) << c.command << "\n" << r.err;
    const size_t at = r.err.rfind("ambulo: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(at), c.line) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(work / "avdb.bin").size(), 2 * kRecordBytes) << "something was stored";
}

/* A walk streamed over loopback TCP at its own pace. */
TEST_F(LiveProgram, AWalkStreamedOverTcp) {
  ASSERT_NO_FATAL_FAILURE(enrol_both());
  const int port = 20000 + getpid() % 20000;
  const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
  char hex[8];
  snprintf(hex, sizeof hex, "%04X", port);
  /* The sender listens; the program connects once it does. */
  RunResult r = shell(to_ts("s1w2.mp4", true) + " '" + url + "?listen=1' & " +
                      "for i in $(seq 100); do grep -q ':" + hex +
                      " 00000000:0000 0A' /proc/net/tcp && break; sleep 0.05; done; " + AMBULO_BIN +
                      " classify " + url + "; status=$?; wait; exit $status");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(answers(r.out), std::vector<int>{1}) << r.out;
}

/* On a live source the detector starts again after every result: two
 * people who walk by one after the other are both classified. With
 * "original 1" a run gives one result, whether the video comes from a
 * file or through a pipe (the rules are settled before the source opens). */
TEST_F(LiveProgram, TwoPeopleStreamedOneAfterTheOther) {
  ASSERT_NO_FATAL_FAILURE(enrol_both());
  RunResult r = shell(to_ts("two.mp4") + " - | " + AMBULO_BIN + " classify -");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(answers(r.out), (std::vector<int>{2, 1})) << r.out;
  write_file(work / "settings.txt", "morphradius 2\noriginal 1\n");
  const RunResult file = ambulo({"classify", dir->path + "/two.mp4"});
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_EQ(answers(file.out).size(), 1u) << file.out;
  const RunResult piped = shell(to_ts("two.mp4") + " - | " + AMBULO_BIN + " classify -");
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(answers(piped.out), answers(file.out)) << piped.out;
}

/* The program in a child process, its output in files. */
struct Program {
  pid_t pid = -1;
  Program(const std::vector<std::string> &argv, const std::string &cwd) {
    pid = fork();
    if (pid != 0) return;
    if (chdir(cwd.c_str()) != 0) _exit(126);
    FILE *out = freopen("out.txt", "w", stdout), *err = freopen("err.txt", "w", stderr);
    if (!out || !err) _exit(126);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  /* The exit status once it ended within `limit` seconds, -1 otherwise
   * (then it is killed). */
  int wait_for(double limit) {
    const auto t0 = Clock::now();
    while (seconds_since(t0) < limit) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  ~Program() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

/* The first part of a walk as MPEG-TS. */
std::string first_part(const std::string &video, const std::string &cwd) {
  RunResult r = run_command({"sh", "-c",
                             "ffmpeg -nostdin -loglevel error -i " + video +
                                 " -t 2 -c copy -bsf:v dump_extra -f mpegts -"},
                            cwd);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

/* A stream that stops sending ends the run after the "timeout" setting's
 * seconds, with a message naming the source and status -1. */
TEST_F(LiveProgram, AStalledStreamEndsInTimeWithStatusMinusOne) {
  write_file(work / "settings.txt", "morphradius 2\ntimeout 2\n");
  StalledServer sender(first_part(dir->path + "/s1w2.mp4", work.path));
  Program p({AMBULO_BIN, "classify", sender.url()}, work.path);
  const int status = p.wait_for(30);
  const double after = seconds_since(sender.stalled());
  EXPECT_EQ(status, 255) << read_file(work / "err.txt");
  const std::string quoted = '"' + sender.url() + '"';
  EXPECT_NE(read_file(work / "err.txt").find(quoted), std::string::npos)
      << read_file(work / "err.txt");
  EXPECT_GE(after, 2.0);
  EXPECT_LT(after, 6.0) << "the timeout took too long";
  RecordProperty("stall_to_exit_s", std::to_string(after));
}

/* "timeout" holds while a live source is being opened too: a stream that
 * never sends its first byte ends the run after that many seconds, with a
 * message naming it and status -1. */
TEST_F(LiveProgram, AStreamThatSendsNothingEndsInTimeWhileItOpens) {
  write_file(work / "settings.txt", "morphradius 2\ntimeout 1\n");
  StalledServer silent("");
  const auto t0 = Clock::now();
  Program p({AMBULO_BIN, "classify", silent.url()}, work.path);
  const int status = p.wait_for(30);
  const double took = seconds_since(t0);
  EXPECT_EQ(status, 255) << read_file(work / "err.txt");
  EXPECT_NE(read_file(work / "err.txt").find('"' + silent.url() + '"'), std::string::npos)
      << read_file(work / "err.txt");
  EXPECT_GE(took, 1.0);
  EXPECT_LT(took, 5.0) << "the timeout took too long";
}

/* SIGTERM while a read waits ends the run within a second, released as at
 * the end of a video (and, in the sanitizer build, no leak): the status
 * says, as at any end, that nobody was classified. */
TEST_F(LiveProgram, SigtermEndsTheRunWithinASecondWhileAReadWaits) {
  StalledServer sender(first_part(dir->path + "/s1w2.mp4", work.path));
  Program p({AMBULO_BIN, "classify", sender.url()}, work.path);
  const auto t0 = Clock::now();
  while (!sender.sent() && seconds_since(t0) < 20)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(700)); /* into the waiting read */
  ASSERT_EQ(p.wait_for(0), -1) << "the run ended before the signal: "
                               << read_file(work / "err.txt");
  const auto signalled = Clock::now();
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  const int status = p.wait_for(10);
  const double took = seconds_since(signalled);
  EXPECT_EQ(status, 2) << read_file(work / "err.txt");
  EXPECT_NE(read_file(work / "err.txt").find("ambulo: nobody walked in view; nobody classified\n"),
            std::string::npos)
      << read_file(work / "err.txt");
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(read_file(work / "err.txt").find("Sanitizer"), std::string::npos);
  RecordProperty("sigterm_to_exit_s", std::to_string(took));
}

/* SIGTERM during a long classification (a folder of silhouettes against a
 * gallery of 400 records, whose scale alone takes seconds) ends the run
 * within a second, with no answer and the status of what was done: nobody
 * was classified. */
TEST_F(LiveProgram, SigtermEndsALongClassificationWithinASecond) {
  const std::string masks = work / "walk";
  ASSERT_NO_FATAL_FAILURE(link_masks({"1", "1", "--size", "160x120"}, masks));
  write_file(work / "settings.txt", "verbose 1\n"); /* "end of db reached": compared from now */
  ASSERT_EQ(ambulo({"add", "1", masks}).status, 0);
  const std::string record = read_file(work / "avdb.bin");
  ASSERT_EQ(record.size(), kRecordBytes);
  std::string gallery;
  for (int subject = 1; subject <= 400; subject++) {
    std::string r = record;
    for (int b = 0; b < 4; b++) r[64 + b] = (char)(subject >> (8 * b) & 0xff);
    gallery += r;
  }
  write_file(work / "avdb.bin", gallery);
  Program p({AMBULO_BIN, "classify", masks}, work.path);
  const auto t0 = Clock::now();
  while (read_file(work / "err.txt").find("end of db reached\n") == std::string::npos &&
         seconds_since(t0) < 60)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(p.wait_for(0), -1) << "the classification ended before the signal: "
                               << read_file(work / "err.txt");
  const auto signalled = Clock::now();
  ASSERT_EQ(kill(p.pid, SIGTERM), 0);
  const int status = p.wait_for(30);
  const double took = seconds_since(signalled);
  EXPECT_EQ(status, 2) << read_file(work / "err.txt");
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(read_file(work / "out.txt").find("most likely subject"), std::string::npos)
      << read_file(work / "out.txt");
  EXPECT_NE(read_file(work / "err.txt")
                .find("ambulo: stopped while walker 1 was being classified; nobody classified\n"),
            std::string::npos)
      << read_file(work / "err.txt");
  RecordProperty("sigterm_to_exit_s", std::to_string(took));
}

}  // namespace
