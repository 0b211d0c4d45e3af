/*
 * Runs a scripted HTTP/1.0 test server on its own thread, which accepts one connection at a time
 * in Serve. HandleConnection reads a whole request through ReadRequest, then records it and takes
 * the next scripted or the standing answer under FLock. It wakes WaitForRequests callers before it
 * answers. Test threads touch only the script, the standing answer and the request list, all
 * behind FLock.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// A client that sends nothing for this long is dropped, so one stuck test cannot block the rest.
constexpr int RequestTimeoutMs = 10000;

// Only 200, 404 and 500 get their standard phrase; any other status goes out with the word Status.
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

// Compares only up to the end of prefix; a shorter text fails at its terminating zero, so it is
// never read past.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (std::tolower(static_cast<unsigned char>(*text)) !=
        std::tolower(static_cast<unsigned char>(*prefix)))
      return false;
  return true;
}

// The value of Content-Length in a header block, 0 when it has none.
size_t ContentLength(const std::string& head) {
  // The name starts with CR LF, so it matches only at the start of a field line, and the search
  // begins at the first CR LF, past the request line. For "GET / HTTP/1.1\r\nContent-Length: 5"
  // the match is at 14, and strtoul skips the blank and reads 5.
  static const char Name[] = "\r\nContent-Length:";
  for (size_t pos = head.find("\r\n"); pos != std::string::npos; pos = head.find("\r\n", pos + 2))
    if (StartsWithNoCase(head.c_str() + pos, Name))
      return std::strtoul(head.c_str() + pos + sizeof Name - 1, nullptr, 10);
  return 0;
}

}  // namespace

TLoopbackHttpServer::TLoopbackHttpServer() {
  // ListenOnLoopback fills FPort. If making the stop signal throws, the destructor will not run,
  // so the listener is closed here.
  FListener = ListenOnLoopback(FPort);
  try {
    FStop = MakeStopSignal();
  } catch (...) {
    CloseSocket(FListener);
    throw;
  }
  // The thread starts last, once both sockets it waits on exist.
  FThread = std::thread([this] { Serve(); });
}

TLoopbackHttpServer::~TLoopbackHttpServer() {
  // Wakes the server thread wherever it waits; FHanging is read here only after the join.
  SignalStop(FStop);
  FThread.join();
  for (TSocket connection : FHanging) CloseSocket(connection);
  CloseSocket(FListener);
  CloseSocket(FStop);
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

void TLoopbackHttpServer::Serve() {
  // Blocks without limit until a connection is pending or stop is signalled; a failed accept just
  // waits again.
  while (WaitReadable(FStop, FListener, -1)) {
    const TSocket connection = AcceptConnection(FListener);
    if (connection != NoSocket) HandleConnection(connection);
  }
}

bool TLoopbackHttpServer::ReadRequest(TSocket connection, std::string& request) {
  size_t headEnd = std::string::npos;
  size_t wanted = 0;
  char buffer[16384];
  // Loops until the header block is complete and wanted bytes are in. For example, a blank line
  // found at 40 with Content-Length 5 gives wanted = 40 + 4 + 5 = 49.
  while (headEnd == std::string::npos || request.size() < wanted) {
    // False on stop, or after RequestTimeoutMs with no byte; the caller then closes the connection
    // without recording anything.
    if (!WaitReadable(FStop, connection, RequestTimeoutMs)) return false;
    const long n = ReceiveSome(connection, buffer, sizeof buffer);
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

void TLoopbackHttpServer::HandleConnection(TSocket connection) {
  std::string request;
  if (!ReadRequest(connection, request)) {
    CloseSocket(connection);
    return;
  }
  TLoopbackAnswer answer;
  {
    std::lock_guard lock(FLock);
    // The request is recorded before the answer is sent, so WaitForRequests can return while the
    // response is still unsent.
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
      // Left open so the client gets no answer; the destructor closes it, and later connections
      // are served meanwhile.
      FHanging.push_back(connection);
      return;
    case TLoopbackAnswer::TAction::Close:
      break;
  }
  CloseSocket(connection);
}
