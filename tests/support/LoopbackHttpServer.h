#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/LoopbackSockets.h"

// What the server does with one request, once it has read it whole.
struct TLoopbackAnswer {
  enum class TAction {
    Respond,  // an HTTP/1.0 response with Status, Content-Length and Body, then close
    SendRaw,  // Body verbatim (a broken or hand-made response), then close
    Hang,     // nothing: the connection stays open until the client gives up or the server goes
    Close,    // close at once without a byte
  };
  TAction Action = TAction::Respond;
  int Status = 200;
  std::string Body;
};

inline TLoopbackAnswer Respond(int status, std::string body = {}) {
  return {TLoopbackAnswer::TAction::Respond, status, std::move(body)};
}
inline TLoopbackAnswer SendRaw(std::string bytes) {
  return {TLoopbackAnswer::TAction::SendRaw, 0, std::move(bytes)};
}
inline TLoopbackAnswer Hang() {
  return {TLoopbackAnswer::TAction::Hang, 0, {}};
}
inline TLoopbackAnswer CloseAtOnce() {
  return {TLoopbackAnswer::TAction::Close, 0, {}};
}

// An HTTP server on 127.0.0.1 (a free port) for tests. It serves one connection at a time on a
// thread of its own, records each request byte for byte (request line, header fields and the body
// that Content-Length announces) and answers from a script, then with the standing answer (at
// first 200 with an empty body). Safe to use from any thread; the destructor stops the thread and
// drops hanging connections.
class TLoopbackHttpServer {
 public:
  TLoopbackHttpServer();
  ~TLoopbackHttpServer();
  TLoopbackHttpServer(const TLoopbackHttpServer&) = delete;
  TLoopbackHttpServer& operator=(const TLoopbackHttpServer&) = delete;

  unsigned short Port() const { return FPort; }
  // "http://127.0.0.1:" + port, without a trailing "/".
  std::string Url() const;

  // Queues answers behind those not yet given.
  void Script(std::vector<TLoopbackAnswer> answers);
  void SetStandingAnswer(TLoopbackAnswer answer);

  // The requests received so far, in order.
  std::vector<std::string> Requests() const;
  // Waits until at least count requests have arrived; false when timeout passed first.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  void Serve();
  void HandleConnection(TSocket connection);
  // Reads one request; false when the server is stopping.
  bool ReadRequest(TSocket connection, std::string& request);

  TSocket FListener = NoSocket;
  TSocket FStop = NoSocket;  // wakes the thread to end
  unsigned short FPort = 0;
  std::vector<TSocket> FHanging;  // server thread only

  mutable std::mutex FLock;
  mutable std::condition_variable FArrived;
  std::deque<TLoopbackAnswer> FScript;
  TLoopbackAnswer FStanding;
  std::vector<std::string> FRequests;

  std::thread FThread;
};
