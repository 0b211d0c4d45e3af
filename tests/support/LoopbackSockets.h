#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// The socket calls of the loopback HTTP server, one implementation per platform (POSIX sockets,
// Winsock). A socket is held as an integer wide enough for both; NoSocket is none.
using TSocket = intptr_t;
inline constexpr TSocket NoSocket = -1;

// A TCP socket listening on 127.0.0.1 at a free port, which port receives. Throws
// std::runtime_error when it cannot be made.
TSocket ListenOnLoopback(unsigned short& port);
// The next connection of listener, or NoSocket.
TSocket AcceptConnection(TSocket listener);
// A socket that turns readable once SignalStop has been called on it. Throws std::runtime_error
// when it cannot be made.
TSocket MakeStopSignal();
void SignalStop(TSocket stop);
// Waits up to timeoutMs (-1: without limit) until socket is readable; false when stop was
// signalled or the time ran out first.
bool WaitReadable(TSocket stop, TSocket socket, int timeoutMs);
// Receives up to size bytes: the count, 0 when the peer has closed, negative on an error.
long ReceiveSome(TSocket socket, char* buffer, size_t size);
// Sends all of data; stops quietly when the peer has gone.
void SendAll(TSocket socket, const std::string& data);
void CloseSocket(TSocket socket);

// A loopback port that nothing listens on (it was free a moment ago).
inline unsigned short FreeLoopbackPort() {
  unsigned short port = 0;
  CloseSocket(ListenOnLoopback(port));
  return port;
}
