#include "lib/OvWebUpdate.h"

#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/OvBuildInfo.h"
#include "lib/OvLib.h"
#include "lib/OvLog.h"
#include "lib/OvStrings.h"
#include "platform/Exception.h"
#include "platform/Platform.h"

const char UpdateBaseURL[] = DOCKRELAY_UPDATE_BASE_URL;
const char UpdateCheckURL[] = DOCKRELAY_UPDATE_BASE_URL "webupdate.php3?";

namespace {

// Each wait for data from the update server ends after this many seconds.
constexpr unsigned DataTimeoutSeconds = 90;

// The worker threads of the checks that have not been joined yet, by check number. A check's
// completion joins its own worker on the main thread; JoinUpdateChecks joins the rest.
struct TRunningChecks {
  std::mutex Lock;
  uint64_t LastId = 0;
  std::map<uint64_t, std::thread> Threads;

  void JoinAll() {
    std::map<uint64_t, std::thread> threads;
    {
      std::lock_guard lock(Lock);
      threads.swap(Threads);
    }
    for (auto& [id, thread] : threads) thread.join();
  }
  // A check still running at process exit is waited for rather than left to touch freed memory.
  ~TRunningChecks() { JoinAll(); }
};

TRunningChecks& RunningChecks() {
  static TRunningChecks checks;
  return checks;
}

// "host[:port]" of "scheme://host[:port]/path?query".
std::string HostOf(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  const size_t end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A query value as the request line can carry it: "#" would end the query there and a control
// character makes the address unusable, so those bytes go as "%" + two upper-case hexadecimal
// digits. Everything else is sent as it is.
std::string RequestLineSafe(const std::string& value) {
  static const char Hex[] = "0123456789ABCDEF";
  std::string result;
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '#' || byte < 0x20 || byte == 0x7F) {
      result += '%';
      result += Hex[byte >> 4];
      result += Hex[byte & 15];
    } else {
      result += c;
    }
  }
  return result;
}

}  // namespace

TOvWebUpdate1Thread::TOvWebUpdate1Thread(const TPlatform& platform,
                                         const std::string& userNameOverride,
                                         TResultCallback callback, std::weak_ptr<const void> owner,
                                         std::string checkURL)
    : FPlatform(platform),
      FUserNameOverride(userNameOverride),
      FCallback(std::move(callback)),
      FOwner(std::move(owner)),
      FCheckURL(std::move(checkURL)) {}

void TOvWebUpdate1Thread::Create(const TPlatform& platform, const std::string& userNameOverride,
                                 TResultCallback callback, std::weak_ptr<const void> owner,
                                 std::string checkURL) {
  if (!platform.Http || !platform.ServiceHost || !platform.System || !platform.Clock)
    throw Exception(
        "The update check needs an HTTP client, a service host, the system and a clock");
  Start(std::shared_ptr<TOvWebUpdate1Thread>(new TOvWebUpdate1Thread(
      platform, userNameOverride, std::move(callback), std::move(owner), std::move(checkURL))));
}

void TOvWebUpdate1Thread::Start(std::shared_ptr<TOvWebUpdate1Thread> check) {
  TRunningChecks& running = RunningChecks();
  std::lock_guard lock(running.Lock);
  const uint64_t id = ++running.LastId;
  IServiceHost* host = check->FPlatform.ServiceHost;
  try {
    // The worker hands its reference on with the completion, so the check is freed on the main
    // thread (or with the queue), never under the worker's feet.
    running.Threads.emplace(
        id, std::thread([check, id, host]() mutable {
          check->Execute();
          host->PostToMainThread([check = std::move(check), id] { Finish(check, id); });
        }));
  } catch (const std::system_error&) {
    // No thread to run the check on: the callback still gets its one call, with "UNKNOWN".
    host->PostToMainThread([check, id] { Finish(check, id); });
  }
}

void TOvWebUpdate1Thread::Finish(const std::shared_ptr<TOvWebUpdate1Thread>& check, uint64_t id) {
  std::thread worker;
  {
    TRunningChecks& running = RunningChecks();
    std::lock_guard lock(running.Lock);
    auto found = running.Threads.find(id);
    if (found != running.Threads.end()) {
      worker = std::move(found->second);
      running.Threads.erase(found);
    }
  }
  // The worker's last step was to queue this call, so it has ended or is about to.
  if (worker.joinable()) worker.join();
  std::shared_ptr<const void> owner = check->FOwner.lock();
  if (!owner) return;
  try {
    check->FCallback(check->FResult);
  } catch (...) {
  }
}

void TOvWebUpdate1Thread::Execute() {
  std::string query;
  try {
    query = QueryText(*FPlatform.System, *FPlatform.Clock, FUserNameOverride);
  } catch (...) {
    // A description that cannot be collected ends the check quietly with "UNKNOWN".
    return;
  }
  try {
    THttpRequest request;
    request.Method = "POST";
    request.Url = FCheckURL + query;
    request.Headers = {{"Host", HostOf(FCheckURL)},
                       {"User-Agent", "Mozilla/3.0 (compatible; webupdate1thread; " +
                                          AppInfo.AppId + "/" + AppInfo.AppVersion + "; d9)"}};
    request.DataTimeoutSeconds = DataTimeoutSeconds;
    const THttpResponse response = FPlatform.Http->Send(request);
    // Whatever body arrived is read, error pages included; no answer reads as no lines.
    FResult = ResultOf(response.Complete ? response.Body : std::string());
  } catch (const std::exception& e) {
    LogException(e, "wu1thread");
  }
}

std::string TOvWebUpdate1Thread::QueryText(ISystemInfo& system, IClock& clock,
                                           const std::string& userNameOverride) {
  std::vector<std::pair<const char*, std::string>> pairs;
  auto add = [&pairs](const char* name, const std::string& value) {
    std::string text = RequestLineSafe(ReplaceAll(value, " ", "-"));
    if (!text.empty()) pairs.emplace_back(name, std::move(text));
  };
  add("sys", system.OSVersionText() + "-" + system.ProductType());
  add("cname", system.ComputerName());
  add("own", system.RegisteredOwner());
  add("company", system.RegisteredOrganization());
  add("un", userNameOverride.empty() ? system.UserName() : userNameOverride);
  add("hds", system.VolumeSerial());
  add("exe", AppInfo.AppExeName);
  add("id", AppInfo.AppId);
  add("appver", AppInfo.AppVersion);

  std::string query = "ck=" + std::to_string(clock.TickCount());
  for (const auto& [name, value] : pairs) query += std::string("&") + name + "=" + value;
  return query;
}

std::string TOvWebUpdate1Thread::ResultOf(const std::string& answer) {
  TStringList lines;
  lines.SetText(answer);
  // Only lines with an "=" are name=value pairs; the first line of a name wins.
  auto value = [&lines](const std::string& name) -> std::optional<std::string> {
    for (const std::string& line : lines.Lines) {
      const size_t equals = line.find('=');
      if (equals != std::string::npos && SameTextAscii(line.substr(0, equals), name))
        return line.substr(equals + 1);
    }
    return std::nullopt;
  };
  if (value("blocked") == "1") return "BLOCKED";
  std::string version = value("version").value_or("");
  return version.empty() ? "UNKNOWN" : version;
}

void JoinUpdateChecks() {
  RunningChecks().JoinAll();
}
