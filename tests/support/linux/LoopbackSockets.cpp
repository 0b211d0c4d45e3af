#include "tests/support/LoopbackSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

TSocket ListenOnLoopback(unsigned short& port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // errno is read before close, which could overwrite it.
    const std::string reason = std::strerror(errno);
    if (listener >= 0) close(listener);
    throw std::runtime_error("Loopback HTTP server cannot listen: " + reason);
  }
  port = ntohs(address.sin_port);
  return listener;
}

TSocket AcceptConnection(TSocket listener) {
  // Returns -1 on failure, which equals NoSocket.
  return accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
}

TSocket MakeStopSignal() {
  const int stop = eventfd(0, EFD_CLOEXEC);
  if (stop < 0) throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  return stop;
}

void SignalStop(TSocket stop) {
  const uint64_t one = 1;
  (void)!write(static_cast<int>(stop), &one, sizeof one);
}

bool WaitReadable(TSocket stop, TSocket socket, int timeoutMs) {
  pollfd fds[] = {{static_cast<int>(stop), POLLIN, 0}, {static_cast<int>(socket), POLLIN, 0}};
  for (;;) {
    // An interrupted poll is retried with the full timeout again.
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // True only when socket is ready and stop is not; a hang-up or error on socket also counts as
    // ready, and ReceiveSome then reports it.
    return ready > 0 && !(fds[0].revents & POLLIN);
  }
}

long ReceiveSome(TSocket socket, char* buffer, size_t size) {
  for (;;) {
    const ssize_t n = recv(static_cast<int>(socket), buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void SendAll(TSocket socket, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    const ssize_t n =
        send(static_cast<int>(socket), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client has gone
    sent += static_cast<size_t>(n);
  }
}

void CloseSocket(TSocket socket) {
  close(static_cast<int>(socket));
}
