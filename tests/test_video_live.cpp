/* Live sources: a walk streamed over loopback TCP by the ffmpeg tool at its
 * own pace, piped into standard input, and senders that stall with the
 * connection or pipe left open. A stall ends in time with a message naming
 * the source; a stop request (a real SIGTERM whose handler sets the flag)
 * ends a blocked read or a blocked opening within a second. Every test that
 * could hang runs under a watchdog. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "test_video_util.h"

using namespace video_test;
using Clock = std::chrono::steady_clock;

namespace {

/* A 1.2 s walk-like stream in MPEG-TS, and its pictures decoded plainly. */
class Live : public testing::Test {
 protected:
  static TempDir *dir;
  static std::vector<Picture> *want;
  static void SetUpTestSuite() {
    dir = new TempDir;
    ffmpeg(*dir, {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:d=1.2", "-c:v", "mpeg4", "-g",
                  "5", "-f", "mpegts", "stream.ts"});
    want = new std::vector<Picture>(reference_pictures(*dir / "stream.ts"));
  }
  static void TearDownTestSuite() {
    delete want;
    delete dir;
    want = nullptr;
    dir = nullptr;
  }
  static std::string first_half() {
    const std::string ts = read_file(*dir / "stream.ts");
    return ts.substr(0, ts.size() / 2 / 188 * 188);
  }
};
TempDir *Live::dir = nullptr;
std::vector<Picture> *Live::want = nullptr;

/* A loopback TCP port nobody uses right now. */
int free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

/* Whether something listens on the loopback port (read from the kernel's
 * table, so the single connection a sender accepts is not used up). */
bool listening(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port &&
        state == "0A")
      return true;
  }
  return false;
}

bool wait_listening(int port, double seconds) {
  const auto t0 = Clock::now();
  while (seconds_since(t0) < seconds) {
    if (listening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

/* Standard input replaced by fd while alive. */
struct StdinFrom {
  int saved;
  explicit StdinFrom(int fd) : saved(dup(0)) {
    dup2(fd, 0);
    close(fd);
  }
  ~StdinFrom() {
    dup2(saved, 0);
    close(saved);
  }
};

/* A pipe whose write end a thread feeds with `bytes`, then closes (end of
 * stream) or, when hold is set, keeps open without writing until destroyed. */
class PipeWriter {
 public:
  PipeWriter(std::string bytes, bool hold) : bytes_(std::move(bytes)), hold_(hold) {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    read_end = p[0];
    write_end_ = p[1];
    thread_ = std::thread([this] {
      size_t off = 0;
      while (off < bytes_.size()) {
        const ssize_t n = write(write_end_, bytes_.data() + off, bytes_.size() - off);
        if (n <= 0) break;
        off += (size_t)n;
      }
      while (hold_ && !quit_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      close(write_end_);
    });
  }
  ~PipeWriter() {
    quit_ = true;
    thread_.join();
  }
  int read_end = -1;

 private:
  std::string bytes_;
  bool hold_;
  int write_end_ = -1;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

/* SIGTERM sets the stop flag while alive, as the driver's handler does. */
volatile sig_atomic_t g_stop = 0;
void on_term(int) { __atomic_store_n(&g_stop, 1, __ATOMIC_RELAXED); }

struct TermHandler {
  struct sigaction old;
  TermHandler() {
    __atomic_store_n(&g_stop, 0, __ATOMIC_RELAXED);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_term;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, &old);
  }
  ~TermHandler() { sigaction(SIGTERM, &old, nullptr); }
};

/* Sends SIGTERM to this process after a delay; when() is the moment. */
class LateSignal {
 public:
  explicit LateSignal(int ms) {
    thread_ = std::thread([this, ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      {
        std::lock_guard<std::mutex> lock(m_);
        at_ = Clock::now();
      }
      kill(getpid(), SIGTERM);
    });
  }
  ~LateSignal() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  Clock::time_point when() {
    join();
    return at_;
  }

 private:
  std::mutex m_;
  Clock::time_point at_;
  std::thread thread_;
};

bool is_prefix(const std::vector<Picture> &got, const std::vector<Picture> &all) {
  if (got.size() > all.size()) return false;
  for (size_t i = 0; i < got.size(); ++i)
    if (!(got[i] == all[i])) return false;
  return true;
}

/* ---- streams that arrive whole ----------------------------------------- */

TEST_F(Live, LoopbackTcpStreamAtItsOwnPace) {
  Watchdog guard(60, "the loopback TCP stream");
  for (int queue : {0, 2}) {
    SCOPED_TRACE("queue " + std::to_string(queue));
    const int port = free_port();
    const std::string url = "tcp://127.0.0.1:" + std::to_string(port);
    Child sender({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-i", *dir / "stream.ts", "-c",
                  "copy", "-f", "mpegts", url + "?listen=1"},
                 -1);
    ASSERT_GT(sender.pid, 0);
    ASSERT_TRUE(wait_listening(port, 10)) << "the sender never listened";
    Source s(url, options(0, queue, 5));
    ASSERT_EQ(s.opened, 0);
    EXPECT_EQ(s.vid.live, 1);
    EXPECT_EQ(first_difference(s.all(), *want), "");
    EXPECT_EQ(s.vid.end, VIDEO_END_STREAM);
    EXPECT_EQ(sender.wait_for(10), 0);
  }
}

TEST_F(Live, StandardInputPipedFromTheTool) {
  Watchdog guard(60, "standard input from a pipe");
  for (int queue : {0, 2}) {
    SCOPED_TRACE("queue " + std::to_string(queue));
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    Child sender({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", *dir / "stream.ts", "-c",
                  "copy", "-f", "mpegts", "-"},
                 p[1]);
    close(p[1]);
    ASSERT_GT(sender.pid, 0);
    StdinFrom in(p[0]);
    Source s("-", options(0, queue, 5));
    ASSERT_EQ(s.opened, 0);
    EXPECT_EQ(s.vid.live, 1);
    EXPECT_EQ(first_difference(s.all(), *want), "");
    EXPECT_EQ(s.vid.end, VIDEO_END_STREAM);
    EXPECT_EQ(sender.wait_for(10), 0);
  }
}

/* Standard input from a file: an MP4 keeps its index at the end, which only
 * a seek reaches; such input is no live source. */
/* A live source that breaks off has ended: half a stream piped into
 * standard input gives the pictures it holds and ends as a stream does,
 * never as damaged. */
TEST_F(Live, AStreamThatBreaksOffHasEnded) {
  Watchdog guard(60, "half a stream piped in");
  const std::string ts = read_file(*dir / "stream.ts");
  PipeWriter writer(ts.substr(0, ts.size() / 2 + 97), false); /* inside a packet */
  StdinFrom in(writer.read_end);
  close(writer.read_end);
  StderrCapture err(*dir / ".err");
  Source s("-", options(0, 0, 5));
  ASSERT_EQ(s.opened, 0);
  EXPECT_EQ(s.vid.live, 1);
  const std::vector<Picture> got = s.all();
  const std::string said = err.finish();
  EXPECT_GT(got.size(), 5u);
  EXPECT_NE(s.vid.end, VIDEO_END_DAMAGED) << said;
  EXPECT_EQ(said.find(" is damaged"), std::string::npos) << said;
}

TEST_F(Live, StandardInputFromAFileSeeks) {
  Watchdog guard(30, "standard input from a file");
  ffmpeg(*dir, {"-i", *dir / "stream.ts", "-c", "copy", "stream.mp4"});
  const std::vector<Picture> mp4 = reference_pictures(*dir / "stream.mp4");
  ASSERT_EQ(mp4.size(), want->size());
  StdinFrom in(open((*dir / "stream.mp4").c_str(), O_RDONLY));
  Source s("-", options(1, 0, 5));
  ASSERT_EQ(s.opened, 0);
  EXPECT_EQ(s.vid.live, 0);
  EXPECT_EQ(first_difference(s.all(), mp4), "");
}

/* ---- senders that stall ------------------------------------------------- */

struct Stall {
  const char *name;
  bool pipe; /* standard input instead of TCP */
  int queue;
};
const Stall kStalls[] = {
    {"TCP, no thread", false, 0},
    {"TCP, queue of two", false, 2},
    {"pipe, no thread", true, 0},
    {"pipe, queue of two", true, 2},
};

/* The sender keeps the connection but sends nothing more: after the timeout
 * (1 s here) the pictures received so far have come, then the end, with one
 * message naming the source. */
TEST_F(Live, StalledSenderEndsAfterTheTimeoutWithAMessage) {
  Watchdog guard(60, "stalled senders with a timeout");
  for (const Stall &st : kStalls) {
    SCOPED_TRACE(st.name);
    std::unique_ptr<StalledServer> server;
    std::unique_ptr<PipeWriter> writer;
    std::unique_ptr<StdinFrom> in;
    std::string name = "-";
    if (st.pipe) {
      writer = std::make_unique<PipeWriter>(first_half(), true);
      in = std::make_unique<StdinFrom>(writer->read_end);
    } else {
      server = std::make_unique<StalledServer>(first_half());
      name = server->url();
    }
    StderrCapture err(*dir / "stderr.txt");
    const auto t0 = Clock::now();
    Source s(name, options(1, st.queue, 1));
    std::vector<Picture> got;
    if (s.opened == 0) got = s.all();
    const double took = seconds_since(t0);
    const std::string text = err.finish();
    ASSERT_EQ(s.opened, 0) << text;
    EXPECT_EQ(s.vid.end, VIDEO_END_TIMEOUT);
    EXPECT_GE(got.size(), 5u);
    EXPECT_LT(got.size(), want->size());
    EXPECT_TRUE(is_prefix(got, *want)) << "the pictures received are the stream's first";
    EXPECT_GE(took, 1.0) << "ended before the timeout";
    /* One timeout, not two: the demuxer's buffered packets after the first
     * must not start a second wait. */
    EXPECT_LT(took, 1.9) << "the timeout did not end the wait in time";
    const std::string line = "ambulo: no data from \"" + name + "\" for 1 s\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << "said once";
    EXPECT_EQ(take_picture(&s.vid), nullptr);
  }
}

/* A sender that connects and sends nothing at all: the opening itself ends
 * after the timeout. */
TEST_F(Live, SilentSenderFailsTheOpeningAfterTheTimeout) {
  Watchdog guard(30, "a silent sender with a timeout");
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "TCP");
    std::unique_ptr<StalledServer> server;
    std::unique_ptr<PipeWriter> writer;
    std::unique_ptr<StdinFrom> in;
    std::string name = "-";
    if (pipe) {
      writer = std::make_unique<PipeWriter>("", true);
      in = std::make_unique<StdinFrom>(writer->read_end);
    } else {
      server = std::make_unique<StalledServer>("");
      name = server->url();
    }
    VIDEO_HANDLE vid;
    VIDEO_OPTIONS o = options(1, 2, 1);
    StderrCapture err(*dir / "stderr.txt");
    const auto t0 = Clock::now();
    const int ret = open_video_source(&vid, name.c_str(), &o);
    const double took = seconds_since(t0);
    const std::string text = err.finish();
    EXPECT_LT(ret, 0);
    EXPECT_EQ(vid.end, VIDEO_END_TIMEOUT);
    EXPECT_EQ(vid.pFormatCtx, nullptr);
    EXPECT_EQ(vid.reader, nullptr);
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 1.9);
    EXPECT_NE(text.find("ambulo: cannot open video \"" + name + "\": no data for 1 s\n"),
              std::string::npos)
        << text;
    destroy_video_input(&vid);
  }
}

/* No timeout: only the stop request ends the wait. SIGTERM arrives while
 * every picture received has been taken and the read blocks; the taking
 * ends within a second of it, and so does the destruction. */
TEST_F(Live, SigtermEndsABlockedReadWithinASecond) {
  Watchdog guard(60, "SIGTERM during blocked reads");
  for (const Stall &st : kStalls) {
    SCOPED_TRACE(st.name);
    std::unique_ptr<StalledServer> server;
    std::unique_ptr<PipeWriter> writer;
    std::unique_ptr<StdinFrom> in;
    std::string name = "-";
    if (st.pipe) {
      writer = std::make_unique<PipeWriter>(first_half(), true);
      in = std::make_unique<StdinFrom>(writer->read_end);
    } else {
      server = std::make_unique<StalledServer>(first_half());
      name = server->url();
    }
    TermHandler handler;
    Source s(name, options(1, st.queue, 0, &g_stop));
    ASSERT_EQ(s.opened, 0);
    LateSignal term(600);
    const std::vector<Picture> got = s.all();
    const auto ended = Clock::now();
    const double after = std::chrono::duration<double>(ended - term.when()).count();
    EXPECT_EQ(s.vid.end, VIDEO_END_STOP);
    EXPECT_GE(after, 0.0) << "ended before the signal";
    EXPECT_LT(after, 1.0) << "the stop request took too long";
    EXPECT_GE(got.size(), 5u);
    EXPECT_TRUE(is_prefix(got, *want));
    const auto t0 = Clock::now();
    destroy_video_input(&s.vid);
    EXPECT_LT(seconds_since(t0), 1.0) << "destruction waited on the blocked read";
  }
}

/* A stop request while the opening waits for the first bytes. */
TEST_F(Live, SigtermEndsABlockedOpeningWithinASecond) {
  Watchdog guard(30, "SIGTERM during a blocked opening");
  for (bool pipe : {false, true}) {
    SCOPED_TRACE(pipe ? "pipe" : "TCP");
    std::unique_ptr<StalledServer> server;
    std::unique_ptr<PipeWriter> writer;
    std::unique_ptr<StdinFrom> in;
    std::string name = "-";
    if (pipe) {
      writer = std::make_unique<PipeWriter>("", true);
      in = std::make_unique<StdinFrom>(writer->read_end);
    } else {
      server = std::make_unique<StalledServer>("");
      name = server->url();
    }
    TermHandler handler;
    VIDEO_HANDLE vid;
    VIDEO_OPTIONS o = options(1, 2, 0, &g_stop);
    StderrCapture err(*dir / "stderr.txt");
    LateSignal term(400);
    const int ret = open_video_source(&vid, name.c_str(), &o);
    const double after = std::chrono::duration<double>(Clock::now() - term.when()).count();
    const std::string text = err.finish();
    EXPECT_LT(ret, 0);
    EXPECT_EQ(vid.end, VIDEO_END_STOP);
    EXPECT_GE(after, 0.0);
    EXPECT_LT(after, 1.0);
    EXPECT_NE(text.find("ambulo: cannot open video \"" + name + "\": stopped\n"), std::string::npos)
        << text;
    destroy_video_input(&vid);
  }
}

}  // namespace
