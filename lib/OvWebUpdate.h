#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "platform/TObject.h"

// The update server's address, "scheme://host[:port]/", fixed by the build: packages are fetched
// below it.
extern const char UpdateBaseURL[];
// UpdateBaseURL + "webupdate.php3?": the query text of a check is appended to it directly.
extern const char UpdateCheckURL[];

// One check with the update server for the newest version of this program, on a worker thread of
// its own so that the caller never waits on the network. The worker describes the workstation in
// the query, POSTs it and reads the answer's name=value lines into the result: the `version`
// value, "BLOCKED" when `blocked` is "1", or "UNKNOWN" when there is no usable answer. The
// callback then runs on the main thread (through the service host's queue) exactly once, whatever
// happened on the worker, unless the owner has gone by then: a check that outlives its owner is
// dropped without calling back. Nobody holds the check; it frees itself after the callback.
class TOvWebUpdate1Thread : public TObject {
 public:
  OV_CLASS_NAME(TOvWebUpdate1Thread)
  using TResultCallback = std::function<void(const std::string& result)>;

  // Starts a check at once and returns; the check works through platform's HTTP client, system
  // facts and clock, and completes through its service host. userNameOverride is sent as the
  // user name unless empty. owner stands for the object the callback belongs to: the callback
  // runs only while it is alive, which the main thread checks before calling; release it on the
  // main thread. checkURL replaces UpdateCheckURL (tests point it at a server of their own).
  // Throws Exception when platform lacks any of those four.
  static void Create(const TPlatform& platform, const std::string& userNameOverride,
                     TResultCallback callback, std::weak_ptr<const void> owner,
                     std::string checkURL = UpdateCheckURL);

  // The query text of a check: "ck=" + the tick count of clock, then "&" + name + "=" + value for
  // each of sys, cname, own, company, un, hds, exe, id, appver whose value is not empty (the
  // workstation's from system). Blanks in values become "-"; "#" and control characters, which
  // the request line cannot carry, become "%" + two hexadecimal digits; nothing else is escaped
  // ("&" and "=" included).
  static std::string QueryText(ISystemInfo& system, IClock& clock,
                               const std::string& userNameOverride);
  // The result for the body of an answer: "BLOCKED", the version, or "UNKNOWN" when the version
  // is missing or empty.
  static std::string ResultOf(const std::string& answer);

 private:
  TOvWebUpdate1Thread(const TPlatform& platform, const std::string& userNameOverride,
                      TResultCallback callback, std::weak_ptr<const void> owner,
                      std::string checkURL);

  TPlatform FPlatform;
  std::string FUserNameOverride;
  TResultCallback FCallback;
  std::weak_ptr<const void> FOwner;
  std::string FCheckURL;
  std::string FResult = "UNKNOWN";

  void Execute();
  static void Start(std::shared_ptr<TOvWebUpdate1Thread> check);
  static void Finish(const std::shared_ptr<TOvWebUpdate1Thread>& check, uint64_t id);
};

// Waits for every update check that is still running. Call it once the main thread no longer
// delivers completions and before the platform's objects go; a check still waiting for the server
// holds it up to its time-outs. Completions already queued stay in the main thread's queue.
void JoinUpdateChecks();
