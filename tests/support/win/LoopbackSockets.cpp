/*
 * Implements the loopback socket calls with Winsock, which is started once before the first socket
 * is made. The stop signal is a UDP socket that sends a datagram to itself, and WaitReadable polls
 * it beside the socket it waits for.
 */
#include "tests/support/LoopbackSockets.h"

#include <winsock2.h>

#include <mutex>
#include <stdexcept>

namespace {

std::once_flag Started;

void StartWinsock() {
  // If WSAStartup fails, the exception leaves the flag unset, so the next call tries again.
  std::call_once(Started, [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  });
}

SOCKET Native(TSocket socket) {
  return static_cast<SOCKET>(socket);
}

// Port stays 0, so bind lets the system pick a free port.
sockaddr_in Loopback() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

TSocket ListenOnLoopback(unsigned short& port) {
  StartWinsock();
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = Loopback();
  int length = sizeof address;
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The error is read before closesocket, which could replace it.
    const int error = WSAGetLastError();
    if (listener != INVALID_SOCKET) closesocket(listener);
    throw std::runtime_error("Loopback HTTP server cannot listen: error " + std::to_string(error));
  }
  port = ntohs(address.sin_port);
  return static_cast<TSocket>(listener);
}

TSocket AcceptConnection(TSocket listener) {
  const SOCKET connection = accept(Native(listener), nullptr, nullptr);
  // Maps Winsock's failure value to NoSocket.
  return connection == INVALID_SOCKET ? NoSocket : static_cast<TSocket>(connection);
}

// Winsock has no event descriptor to poll beside sockets: the signal is a UDP socket on loopback
// that SignalStop sends a datagram to.
TSocket MakeStopSignal() {
  // The datagram socket binds to a free loopback port so that SignalStop can find its own address.
  StartWinsock();
  const SOCKET stop = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in address = Loopback();
  if (stop == INVALID_SOCKET ||
      bind(stop, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (stop != INVALID_SOCKET) closesocket(stop);
    throw std::runtime_error("cannot make the stop signal");
  }
  return static_cast<TSocket>(stop);
}

void SignalStop(TSocket stop) {
  sockaddr_in address{};
  int length = sizeof address;
  // The socket sends to its own address; the datagram is never read, so it stays readable for
  // every later wait.
  if (getsockname(Native(stop), reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
  sendto(Native(stop), "x", 1, 0, reinterpret_cast<sockaddr*>(&address), length);
}

bool WaitReadable(TSocket stop, TSocket socket, int timeoutMs) {
  WSAPOLLFD fds[] = {{Native(stop), POLLRDNORM, 0}, {Native(socket), POLLRDNORM, 0}};
  const int ready = WSAPoll(fds, 2, timeoutMs);
  // True only when socket is ready and stop is not; a timeout gives 0 and a failure gives a
  // negative count, both false.
  return ready > 0 && !(fds[0].revents & POLLRDNORM);
}

long ReceiveSome(TSocket socket, char* buffer, size_t size) {
  // The size is narrowed to int, which the server's 16384-byte buffer fits.
  return recv(Native(socket), buffer, static_cast<int>(size), 0);
}

void SendAll(TSocket socket, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    // Winsock raises no SIGPIPE, so a closed peer only makes send fail.
    const int n = send(Native(socket), data.data() + sent, static_cast<int>(data.size() - sent), 0);
    if (n <= 0) return;  // the client has gone
    sent += static_cast<size_t>(n);
  }
}

void CloseSocket(TSocket socket) {
  closesocket(Native(socket));
}
