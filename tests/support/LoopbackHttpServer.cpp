#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// A client that sends nothing for this long is dropped, so one stuck test cannot block the rest.
constexpr int RequestTimeoutMs = 10000;

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// The value of Content-Length in a header block, 0 when it has none.
size_t ContentLength(const std::string& head) {
  static const char Name[] = "\r\nContent-Length:";
  for (size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2))
    if (strncasecmp(head.c_str() + pos, Name, sizeof Name - 1) == 0)
      return std::strtoul(head.c_str() + pos + sizeof Name - 1, nullptr, 10);
  return 0;
}

void SendAll(int fd, const std::string& data) {
  for (size_t sent = 0; sent < data.size();) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the client has gone
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

TLoopbackHttpServer::TLoopbackHttpServer() {
  FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FStop = eventfd(0, EFD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (FListener < 0 || FStop < 0 ||
      bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(FListener, 16) != 0 ||
      getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    if (FListener >= 0) close(FListener);
    if (FStop >= 0) close(FStop);
    throw std::runtime_error("Loopback HTTP server cannot listen: " + reason);
  }
  FPort = ntohs(address.sin_port);
  FThread = std::thread([this] { Serve(); });
}

TLoopbackHttpServer::~TLoopbackHttpServer() {
  const uint64_t one = 1;
  (void)!write(FStop, &one, sizeof one);
  FThread.join();
  for (int fd : FHanging) close(fd);
  close(FListener);
  close(FStop);
}

std::string TLoopbackHttpServer::Url() const {
  return "http://127.0.0.1:" + std::to_string(FPort);
}

void TLoopbackHttpServer::Script(std::vector<TLoopbackAnswer> answers) {
  std::lock_guard lock(FLock);
  FScript.insert(FScript.end(), answers.begin(), answers.end());
}

void TLoopbackHttpServer::SetStandingAnswer(TLoopbackAnswer answer) {
  std::lock_guard lock(FLock);
  FStanding = std::move(answer);
}

std::vector<std::string> TLoopbackHttpServer::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

bool TLoopbackHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(FLock);
  return FArrived.wait_for(lock, timeout, [&] { return FRequests.size() >= count; });
}

bool TLoopbackHttpServer::WaitReadable(int fd, int timeoutMs) {
  pollfd fds[] = {{FStop, POLLIN, 0}, {fd, POLLIN, 0}};
  for (;;) {
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0 && !(fds[0].revents & POLLIN);
  }
}

void TLoopbackHttpServer::Serve() {
  while (WaitReadable(FListener, -1)) {
    const int connection = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) HandleConnection(connection);
  }
}

bool TLoopbackHttpServer::ReadRequest(int connection, std::string& request) {
  size_t headEnd = std::string::npos;
  size_t wanted = 0;
  char buffer[16384];
  while (headEnd == std::string::npos || request.size() < wanted) {
    if (!WaitReadable(connection, RequestTimeoutMs)) return false;
    const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the client stopped sending: keep what came
    request.append(buffer, static_cast<size_t>(n));
    if (headEnd == std::string::npos) {
      headEnd = request.find("\r\n\r\n");
      if (headEnd != std::string::npos)
        wanted = headEnd + 4 + ContentLength(request.substr(0, headEnd));
    }
  }
  return true;
}

void TLoopbackHttpServer::HandleConnection(int connection) {
  std::string request;
  if (!ReadRequest(connection, request)) {
    close(connection);
    return;
  }
  TLoopbackAnswer answer;
  {
    std::lock_guard lock(FLock);
    FRequests.push_back(request);
    if (FScript.empty()) {
      answer = FStanding;
    } else {
      answer = std::move(FScript.front());
      FScript.pop_front();
    }
  }
  FArrived.notify_all();
  switch (answer.Action) {
    case TLoopbackAnswer::TAction::Respond:
      SendAll(connection, "HTTP/1.0 " + std::to_string(answer.Status) + " " +
                              ReasonPhrase(answer.Status) + "\r\nContent-Type: text/plain\r\n" +
                              "Content-Length: " + std::to_string(answer.Body.size()) + "\r\n\r\n" +
                              answer.Body);
      break;
    case TLoopbackAnswer::TAction::SendRaw:
      SendAll(connection, answer.Body);
      break;
    case TLoopbackAnswer::TAction::Hang:
      FHanging.push_back(connection);
      return;
    case TLoopbackAnswer::TAction::Close:
      break;
  }
  close(connection);
}
