// Windows of other processes: finding them, posting to them, and what the
// channel refuses. The peers are real processes (channel_peer) sharing a
// fresh endpoint directory with the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "channel/channel.h"
#include "channel/protocol.h"
#include "child_process.h"
#include "layer_session.h"
#include "winlayer/channel.h"

namespace {

using winlayer::channel::Reply;
using winlayer::channel::Request;
using winlayer::channel::RequestKind;

constexpr const char* kPeerClass = "Channel Peer";
constexpr const char* kPeerTitle = "Peer Window";
constexpr UINT kDestroyRequest = WM_USER + 1;
constexpr UINT kHoldRequest = WM_USER + 2;
constexpr std::chrono::milliseconds kLineWait{10000};

// A peer process, its standard output read line by line.
class Process : public support::ChildProcess {
 public:
  Process(std::vector<std::string> arguments, const std::string& runtimeDirectory)
      : ChildProcess(support::ChildSetup{.command = std::move(arguments),
                                         .environment = {"XDG_RUNTIME_DIR=" + runtimeDirectory},
                                         .pipeOutput = true}) {}

  std::optional<std::string> line() { return ChildProcess::line(kLineWait); }

  // Its exit code, once it has ended; -1 when a signal ended it.
  int wait() { return ChildProcess::wait().exitCode.value_or(-1); }

  void kill9() {
    signal(SIGKILL);
    ChildProcess::wait();
  }

  // Stops it, and returns once every thread of it has stopped: a stop
  // signal only starts that, and a request may still be answered meanwhile.
  void stop() {
    signal(SIGSTOP);
    int status = 0;
    ASSERT_EQ(waitpid(pid(), &status, WUNTRACED), pid());
    ASSERT_TRUE(WIFSTOPPED(status));
  }
};

// The 0x prefix matters: the peer parses numbers with strtoull in base 0, which would read bare
// digits as decimal.
std::string Hex(std::uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// The same form the peer's find command prints, so the two compare as text; a null window becomes
// "0x0".
std::string HandleText(HWND hwnd) { return Hex(reinterpret_cast<std::uintptr_t>(hwnd)); }

// A remote handle without its process: what a request to that process's
// endpoint names the window by.
std::uint64_t LocalPart(HWND hwnd) {
  using namespace winlayer::channel;
  return reinterpret_cast<std::uintptr_t>(hwnd) &
         ((std::uint64_t{1} << (kWindowBits + kLifeBits)) - 1);
}

// A connection to an endpoint that sends nothing; -1 when it cannot be made.
int Hold(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  int connection = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(connection);
    return -1;
  }
  return connection;
}

// The line the peer writes for a message its loop takes.
std::string MessageLine(UINT message, WPARAM wParam, LPARAM lParam) {
  // Must match the format in the peer's Serve, which has no 0x prefix: WM_COMMAND with 1003 and 0
  // gives "111 3eb 0".
  char text[64];
  std::snprintf(text, sizeof(text), "%x %llx %llx", message,
                static_cast<unsigned long long>(wParam), static_cast<unsigned long long>(lParam));
  return text;
}

// Sends one record to an endpoint; the reply, if one comes.
std::optional<Reply> SendRecord(const std::string& path, const void* bytes, std::size_t size) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  int connection = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  std::optional<Reply> reply;
  Reply received{};
  pollfd wait{connection, POLLIN, 0};
  if (connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      send(connection, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size) &&
      poll(&wait, 1, static_cast<int>(kLineWait.count())) > 0 &&
      recv(connection, &received, sizeof(received), 0) == sizeof(received)) {
    reply = received;
  }
  close(connection);
  return reply;
}

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/channel-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    directory_ = runtime_ + "/winlayer";
    winlayer::UseChannelDirectory(directory_);
  }

  void TearDown() override {
    winlayer::CloseChannel();
    std::filesystem::remove_all(runtime_);
    if (!publicCopy_.empty()) {
      std::filesystem::remove_all(publicCopy_);
    }
  }

  // Copies the peer to a place another user can reach, once per test; later calls return the same
  // copy. The directory needs its own chmod because mkdtemp creates it with mode 0700.
  std::string PeerForOthers() {
    if (publicCopy_.empty()) {
      char pattern[] = "/tmp/channel-peer-XXXXXX";
      EXPECT_NE(mkdtemp(pattern), nullptr);
      publicCopy_ = pattern;
      chmod(publicCopy_.c_str(), 0755);
      std::filesystem::copy_file(CHANNEL_PEER, publicCopy_ + "/channel_peer");
      chmod((publicCopy_ + "/channel_peer").c_str(), 0755);
    }
    return publicCopy_ + "/channel_peer";
  }

  // A peer with a window of the peer class, ready to be found.
  std::unique_ptr<Process> StartPeer(const char* title = kPeerTitle) {
    auto peer = std::make_unique<Process>(
        std::vector<std::string>{CHANNEL_PEER, "serve", kPeerClass, title}, runtime_);
    // The peer writes "ready" after creating its window, so a search made once this returns can't
    // come too early.
    EXPECT_EQ(peer->line(), "ready");
    return peer;
  }

  // What a short-lived peer command writes, as another user when asked
  // (the peer then runs from a copy that user may run, wherever the build
  // is).
  std::string Run(std::vector<std::string> arguments, bool asNobody = false) {
    // The peer's path goes in first, and the words put before it afterwards push it back: runuser
    // -u nobody -- env XDG_RUNTIME_DIR=... channel_peer find ...
    arguments.insert(arguments.begin(), asNobody ? PeerForOthers() : CHANNEL_PEER);
    if (asNobody) {
      arguments.insert(arguments.begin(),
                       {"runuser", "-u", "nobody", "--", "env", "XDG_RUNTIME_DIR=" + runtime_});
    }
    Process process(arguments, runtime_);
    // A text no peer command prints, so silence shows up as a failed comparison.
    std::string text = process.line().value_or("(nothing)");
    process.wait();
    return text;
  }

  std::string EndpointOf(const Process& process) const {
    return directory_ + "/" + std::to_string(process.pid());
  }

  support::LayerSession layer_;
  std::string runtime_;
  std::string directory_;
  std::string publicCopy_;
};

TEST_F(ChannelTest, FindsAnotherProcessWindowByClassAndByTitle) {
  auto peer = StartPeer();
  HWND byClass = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(byClass, nullptr);
  EXPECT_TRUE(winlayer::channel::IsRemoteHandle(byClass));
  // Names compare without regard to case, as for the process's own windows.
  EXPECT_EQ(FindWindowA(nullptr, "peer window"), byClass);
  EXPECT_EQ(FindWindowA("CHANNEL PEER", kPeerTitle), byClass);
  EXPECT_EQ(FindWindowA(kPeerClass, "Another Title"), nullptr);
  EXPECT_EQ(FindWindowA("Another Class", nullptr), nullptr);
  // A third process finds the same window under the same handle.
  EXPECT_EQ(Run({"find", kPeerClass, "-"}), HandleText(byClass));
  EXPECT_EQ(Run({"find", "-", kPeerTitle}), HandleText(byClass));
}

TEST_F(ChannelTest, PostedMessagesArriveInOrderWithTheirParameters) {
  auto peer = StartPeer();
  HWND hwnd = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(hwnd, nullptr);
  // The parameters cover zero, all bits set, a negative value and values beyond 32 bits:
  // 0x123456789 would arrive as 23456789 if it were cut to 32 bits anywhere on the way.
  const struct {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  } posts[] = {
      {WM_COMMAND, 1003, 0},
      {WM_USER + 5, ~WPARAM{0}, -1},
      {WM_NULL, 0, 0},
      {WM_COMMAND, MAKEWPARAM(1001, 1), 0x123456789},
      {0xC123, 7, LPARAM{1} << 62},
  };
  for (const auto& post : posts) {
    ASSERT_TRUE(PostMessageA(hwnd, post.message, post.wParam, post.lParam)) << post.message;
  }
  // Read only after all of them were posted, so several can be waiting at once and the order of
  // the lines is the order of the queue.
  for (const auto& post : posts) {
    EXPECT_EQ(peer->line(), MessageLine(post.message, post.wParam, post.lParam));
  }
  // The peer prints the line before it dispatches the message; its WM_CLOSE handler then ends the
  // loop and Serve returns 0.
  ASSERT_TRUE(PostMessageA(hwnd, WM_CLOSE, 0, 0));
  EXPECT_EQ(peer->line(), MessageLine(WM_CLOSE, 0, 0));
  EXPECT_EQ(peer->wait(), 0);
  // An ending process takes its endpoint away.
  EXPECT_FALSE(std::filesystem::exists(EndpointOf(*peer)));
}

TEST_F(ChannelTest, MessagesWhoseParametersMayBePointersAreRefused) {
  auto peer = StartPeer();
  HWND hwnd = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(hwnd, nullptr);
  for (UINT message : {UINT{WM_CREATE}, UINT{WM_NCCREATE}, UINT{WM_ACTIVATE}, UINT{WM_KEYDOWN},
                       UINT{WM_SYSCOMMAND}, UINT{WM_USER - 1}}) {
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(hwnd, message, 0, 0x1234)) << message;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY)) << message;
  }
  // The endpoint refuses them too when a process skips that check.
  std::string window = Hex(LocalPart(hwnd));
  EXPECT_EQ(Run({"raw-post", EndpointOf(*peer), window, Hex(WM_CREATE)}), "answered");
  ASSERT_TRUE(PostMessageA(hwnd, WM_NULL, 1, 2));
  EXPECT_EQ(peer->line(), MessageLine(WM_NULL, 1, 2));
}

TEST_F(ChannelTest, PostingToAWindowThatHasGoneFails) {
  auto peer = StartPeer();
  HWND hwnd = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(PostMessageA(hwnd, kDestroyRequest, 0, 0));
  EXPECT_EQ(peer->line(), MessageLine(kDestroyRequest, 0, 0));
  // Waiting for this line removes a race: the first line comes before the dispatch, when the
  // window still exists.
  EXPECT_EQ(peer->line(), "destroyed");
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(hwnd, WM_COMMAND, 1002, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(FindWindowA(kPeerClass, nullptr), nullptr);

  // A window whose process has ended.
  auto ended = StartPeer("Ending");
  // Both peers share a class, so the title is what tells this window apart.
  HWND endedWindow = FindWindowA(nullptr, "Ending");
  ASSERT_NE(endedWindow, nullptr);
  ASSERT_TRUE(PostMessageA(endedWindow, WM_CLOSE, 0, 0));
  ASSERT_EQ(ended->wait(), 0);
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(endedWindow, WM_COMMAND, 1002, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(ChannelTest, MalformedRecordsAreDroppedUnanswered) {
  auto peer = StartPeer();
  HWND hwnd = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(hwnd, nullptr);
  Request post{};
  post.magic = winlayer::channel::kRequestMagic;
  post.kind = RequestKind::Post;
  post.window = LocalPart(hwnd);
  post.message = WM_COMMAND;
  post.wParam = 1005;
  ASSERT_TRUE(SendRecord(EndpointOf(*peer), &post, sizeof(post)));
  EXPECT_EQ(peer->line(), MessageLine(WM_COMMAND, 1005, 0));

  std::vector<std::pair<std::string, std::vector<char>>> records;
  auto add = [&records](const std::string& name, const Request& request, std::size_t size) {
    std::vector<char> bytes(size, 'x');
    std::memcpy(bytes.data(), &request, std::min(size, sizeof(request)));
    records.emplace_back(name, bytes);
  };
  add("short", post, 12);
  add("one byte too long", post, sizeof(post) + 1);
  add("oversized", post, 60000);
  Request changed = post;
  changed.magic = 0x12345678;
  add("wrong magic", changed, sizeof(post));
  changed = post;
  changed.kind = static_cast<RequestKind>(9);
  add("unknown kind", changed, sizeof(post));
  changed = post;
  changed.window = 0;
  add("thread message", changed, sizeof(post));
  changed = post;
  changed.window |= std::uint64_t{1} << 50;
  add("another process's handle", changed, sizeof(post));
  Request find{};
  find.magic = winlayer::channel::kRequestMagic;
  find.kind = RequestKind::Find;
  find.names = winlayer::channel::kHasClassName;
  std::memset(find.className, 'A', sizeof(find.className));
  add("unterminated class name", find, sizeof(find));
  find.className[0] = '\0';
  find.names = 0x80;
  add("unknown names", find, sizeof(find));
  for (const auto& [name, bytes] : records) {
    EXPECT_FALSE(SendRecord(EndpointOf(*peer), bytes.data(), bytes.size())) << name;
  }
  // None reached the queue, and the endpoint still answers.
  ASSERT_TRUE(PostMessageA(hwnd, WM_NULL, 3, 4));
  EXPECT_EQ(peer->line(), MessageLine(WM_NULL, 3, 4));
}

TEST_F(ChannelTest, AnotherUserCanNeitherFindNorPost) {
  if (geteuid() != 0 || system("command -v runuser >/dev/null") != 0) {
    GTEST_SKIP() << "needs root and runuser";
  }
  auto peer = StartPeer();
  HWND hwnd = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(hwnd, nullptr);
  std::string handle = HandleText(hwnd);
  EXPECT_EQ(Run({"find", kPeerClass, "-"}, true), "0x0");
  EXPECT_EQ(Run({"post", handle, Hex(WM_COMMAND), "1000", "0"}, true),
            "error " + std::to_string(ERROR_INVALID_WINDOW_HANDLE));
  // With the directories opened up to others, the user's own processes no
  // longer trust them, and the endpoint answers nobody but its user.
  std::string endpoint = EndpointOf(*peer);
  ASSERT_EQ(chmod(runtime_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(directory_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(endpoint.c_str(), 0777), 0);
  EXPECT_EQ(Run({"find", kPeerClass, "-"}, true), "0x0");
  std::string window = Hex(LocalPart(hwnd));
  EXPECT_EQ(Run({"raw-post", endpoint, window, Hex(WM_COMMAND)}, true), "unanswered");
  EXPECT_EQ(Run({"raw-post", endpoint, window, Hex(WM_NULL)}), "answered");
  EXPECT_EQ(peer->line(), MessageLine(WM_NULL, 0, 0));
}

TEST_F(ChannelTest, EndpointsOfAKilledProcessAreCleanedUp) {
  auto peer = StartPeer();
  // Taken before kill9(), which clears the pid this path is built from.
  std::string endpoint = EndpointOf(*peer);
  peer->kill9();
  ASSERT_TRUE(std::filesystem::exists(endpoint));
  // What is not an endpoint stays.
  std::string other = directory_ + "/12345";
  std::fclose(std::fopen(other.c_str(), "w"));
  // The search itself does the removing: the endpoint was still there just before it.
  EXPECT_EQ(FindWindowA(kPeerClass, nullptr), nullptr);
  EXPECT_FALSE(std::filesystem::exists(endpoint));
  EXPECT_TRUE(std::filesystem::exists(other));
}

// Connections that send nothing, as many as a client may hold, keep nobody
// else out: each waits apart, for a short while.
TEST_F(ChannelTest, HeldConnectionsKeepNoOtherClientOut) {
  auto peer = StartPeer();
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) {
    held.push_back(Hold(EndpointOf(*peer)));
    ASSERT_GE(held.back(), 0) << i;
  }
  HWND hwnd = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(PostMessageA(hwnd, WM_NULL, 5, 6));
  EXPECT_EQ(peer->line(), MessageLine(WM_NULL, 5, 6));
  for (int connection : held) {
    close(connection);
  }
}

// A peer that takes no more messages: its queue fills at 10,000 and then a
// post fails as on Windows; a stopped one does not answer, which tells a
// finder the window may be there.
TEST_F(ChannelTest, AFullQueueAndAStoppedProcessAreToldApart) {
  auto peer = StartPeer();
  HWND hwnd = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(hwnd, nullptr);
  ASSERT_TRUE(PostMessageA(hwnd, kHoldRequest, 0, 0));
  EXPECT_EQ(peer->line(), MessageLine(kHoldRequest, 0, 0));
  EXPECT_EQ(peer->line(), "holding");
  for (int i = 0; i < 10000; ++i) {
    ASSERT_TRUE(PostMessageA(hwnd, WM_NULL, 0, 0)) << i;
  }
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(hwnd, WM_NULL, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));

  peer->stop();
  SetLastError(0);
  EXPECT_EQ(FindWindowA(kPeerClass, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(hwnd, WM_NULL, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  kill(peer->pid(), SIGCONT);
}

// A handle names one life of a process: another process that gets the same
// id (each the first in a fresh process id namespace) is not reached by it.
TEST_F(ChannelTest, AHandleDoesNotReachALaterProcessOfTheSameId) {
  if (geteuid() != 0 || system("unshare --pid --fork --kill-child true 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs root and unshare";
  }
  auto first = std::make_unique<Process>(
      std::vector<std::string>{"unshare", "--pid", "--fork", "--kill-child", CHANNEL_PEER, "serve",
                               kPeerClass, kPeerTitle},
      runtime_);
  ASSERT_EQ(first->line(), "ready");
  HWND old = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(old, nullptr);
  first.reset();
  Process second(
      {"unshare", "--pid", "--fork", "--kill-child", CHANNEL_PEER, "serve", kPeerClass, kPeerTitle},
      runtime_);
  ASSERT_EQ(second.line(), "ready");
  HWND now = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(now, nullptr);
  ASSERT_EQ(winlayer::channel::IsRemoteHandle(now), true);
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(old, WM_NULL, 7, 8));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  ASSERT_TRUE(PostMessageA(now, WM_NULL, 9, 10));
  EXPECT_EQ(second.line(), MessageLine(WM_NULL, 9, 10));
}

// An ending process removes its own endpoint, never a file that has taken
// its name meanwhile.
TEST_F(ChannelTest, AnEndingProcessRemovesOnlyItsOwnEndpoint) {
  auto peer = StartPeer();
  HWND hwnd = FindWindowA(kPeerClass, nullptr);
  ASSERT_NE(hwnd, nullptr);
  std::string endpoint = EndpointOf(*peer);
  std::string moved = endpoint + ".moved";
  ASSERT_EQ(rename(endpoint.c_str(), moved.c_str()), 0);
  std::fclose(std::fopen(endpoint.c_str(), "w"));
  EXPECT_EQ(Run({"raw-post", moved, Hex(LocalPart(hwnd)), Hex(WM_CLOSE)}), "answered");
  EXPECT_EQ(peer->line(), MessageLine(WM_CLOSE, 0, 0));
  EXPECT_EQ(peer->wait(), 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(endpoint));
}

// Without XDG_RUNTIME_DIR the endpoints are in winlayer-UID in TMPDIR, which
// another user may make first (TMPDIR here as /tmp is: open to all, sticky):
// whatever they put there, the user's programs find each other still, in
// the user's ~/.cache. Where no directory is private, the program says so.
TEST_F(ChannelTest, AnotherUsersTakingOfTheDirectoryKeepsNoProgramApart) {
  if (geteuid() != 0 || system("command -v runuser >/dev/null") != 0) {
    GTEST_SKIP() << "needs root and runuser";
  }
  std::string shared = runtime_ + "/tmp";
  std::string home = runtime_ + "/home";
  ASSERT_EQ(mkdir(shared.c_str(), 0), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  std::string taken = shared + "/winlayer-" + std::to_string(geteuid());
  const struct {
    const char* kind;
    std::string make;  // run as nobody
  } takings[] = {
      {"directory", "mkdir -m 0777 " + taken},
      {"link", "ln -s " + home + " " + taken},
      {"file", "touch " + taken},
      {"fifo", "mkfifo " + taken},
  };
  for (const auto& taking : takings) {
    std::filesystem::remove_all(home + "/.cache");
    ASSERT_EQ(system(("runuser -u nobody -- sh -c '" + taking.make + "'").c_str()), 0)
        << taking.kind;
    std::vector<std::string> user = {
        "env", "-u", "XDG_RUNTIME_DIR", "TMPDIR=" + shared, "HOME=" + home, CHANNEL_PEER};
    std::vector<std::string> serve = user;
    serve.insert(serve.end(), {"serve", kPeerClass, kPeerTitle});
    Process peer(serve, runtime_);
    ASSERT_EQ(peer.line(), "ready") << taking.kind;
    std::vector<std::string> find = user;
    find.insert(find.end(), {"find", kPeerClass, "-"});
    Process finder(find, runtime_);
    std::optional<std::string> found = finder.line();
    ASSERT_TRUE(found) << taking.kind;
    EXPECT_NE(*found, "0x0") << taking.kind;
    finder.wait();
    ASSERT_EQ(system(("rm -rf " + taken).c_str()), 0);
  }

  // Nowhere private: a line on stderr.
  std::string script = "exec env -u XDG_RUNTIME_DIR TMPDIR=" + shared + " HOME=/nonexistent " +
                       CHANNEL_PEER + " serve Lonely Lonely 2>&1";
  ASSERT_EQ(system(("runuser -u nobody -- mkdir -m 0777 " + taken).c_str()), 0);
  Process lonely({"sh", "-c", script}, runtime_);
  std::optional<std::string> said = lonely.line();
  ASSERT_TRUE(said);
  EXPECT_NE(said->find("winlayer: other programs cannot reach this one's windows"),
            std::string::npos)
      << *said;
  EXPECT_EQ(lonely.line(), "ready");
}

}  // namespace
