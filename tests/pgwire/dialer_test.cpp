// The default dialer on loopback sockets that the test owns.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "pgwire/dialer.h"

namespace velk::pgwire {
namespace {

using namespace std::chrono_literals;

// Runs TcpDialer against real loopback sockets and checks the hook it calls with a new socket, how
// a hook's refusal ends the dial, and the two time limits on a connect that gets no answer. Each
// test opens its own listener, which binds port 0 so that the kernel picks a free port, and reads
// that port back before dialing it. No test calls accept: the kernel completes a handshake by
// itself while the listen queue has room, which the first test relies on and the last one
// prevents.
struct Listener {
  int fd = -1;
  std::uint16_t port = 0;
  explicit Listener(int backlog) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd); }
};

TEST(TcpDialer, TriesEachResolvedAddressThroughTheHook) {
  Listener listener(4);  // IPv4 loopback only
  std::vector<std::string> networks;
  TcpDialer dialer(8s, [&](std::string_view network, const sockaddr* addr, socklen_t, int fd) {
    EXPECT_GE(fd, 0);
    EXPECT_EQ(addr->sa_family, network == "tcp6" ? AF_INET6 : AF_INET);
    networks.emplace_back(network);
    return Status{};
  });
  // "localhost" may resolve to ::1 first, where nothing listens; the dialer goes on.
  auto fd = dialer.dial(Context().withTimeout(5s), "localhost", listener.port);
  ASSERT_TRUE(fd) << fd.error().message();
  ::close(*fd);
  ASSERT_FALSE(networks.empty());
  // The listener is on IPv4 alone, so whatever was tried before, the address that connected must
  // be the last one the hook saw.
  EXPECT_EQ(networks.back(), "tcp4");
}

TEST(TcpDialer, HookFailureEndsTheDial) {
  Listener listener(4);
  TcpDialer dialer(8s, [](std::string_view, const sockaddr*, socklen_t, int) -> Status {
    return fail(errNetwork, "无法设置套接字。");
  });
  auto fd = dialer.dial(Context().withTimeout(5s), "127.0.0.1", listener.port);
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().message(), "无法设置套接字。");
}

TEST(TcpDialer, UnansweredConnectEndsAtTheDialTimeout) {
  // A listener that never accepts, with its queue filled: further SYNs go unanswered.
  Listener listener(0);
  std::vector<int> fillers;
  // A backlog of 0 can still let a connection in, so eight are started to fill the queue. They are
  // non-blocking because the later ones would hang here, and their results do not matter.
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(listener.port);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  auto start = SteadyClock::now();
  auto fd = TcpDialer(300ms).dial(Context().withTimeout(5s), "127.0.0.1", listener.port);
  auto took = SteadyClock::now() - start;
  // The caller's own deadline, when it comes first, is reported as such.
  auto early = TcpDialer(5s).dial(Context().withTimeout(200ms), "127.0.0.1", listener.port);
  // Closed before the assertions, since a failing ASSERT returns from the test at once.
  for (int f : fillers) ::close(f);
  ASSERT_FALSE(fd);
  EXPECT_TRUE(isError(fd.error(), errNetworkTimeout)) << fd.error().message();
  // The lower bound leaves 50 ms of slack under the 300 ms limit. The upper one is far below the
  // context's 5 s, so passing it shows that the dial timeout ended the wait.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  ASSERT_FALSE(early);
  EXPECT_TRUE(isError(early.error(), errDeadlineExceeded)) << early.error().message();
}

}  // namespace
}  // namespace velk::pgwire
