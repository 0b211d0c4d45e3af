#include "platform/win/PipeDesktop.h"

// After windows.h, which it needs.
#include <sddl.h>

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/DesktopMessage.h"

namespace {

// Room for a few hundred records in the pipe itself before a write has to wait for the reader.
constexpr DWORD PipeBufferSize = 16384;
// Records an agent may leave unread beyond the one being written before it is dropped.
constexpr size_t MaxUnread = 32;
// WaitForMultipleObjects waits for 64 handles at most: the wake event, the connection and one
// write per agent.
constexpr size_t MaxAgents = MAXIMUM_WAIT_OBJECTS - 2;

// Protected from inheritance: the system and administrators have full access, interactive users
// (whoever signed in at a console or by remote desktop) may read and nothing else, so no user can
// create an instance of the name and speak for the service.
constexpr char PipeSecurity[] = "D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GR;;;IU)";

std::string TrayRecord(int index) {
  TDesktopMessage message;
  message.Kind = TDesktopMessage::TKind::Tray;
  message.TrayIndex = index;
  return EncodeDesktopMessage(message);
}

}  // namespace

// One connected agent and the records on their way to it; the front record is being written
// while Writing holds, and must stay where it is until the write completes.
struct TPipeDesktop::TAgent {
  HANDLE Pipe;
  OVERLAPPED Overlapped{};
  std::deque<std::string> Queue;
  bool Writing = false;

  explicit TAgent(HANDLE pipe) : Pipe(pipe) {
    Overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~TAgent() {
    if (Writing) {
      CancelIoEx(Pipe, &Overlapped);
      DWORD written = 0;
      GetOverlappedResult(Pipe, &Overlapped, &written, TRUE);
    }
    DisconnectNamedPipe(Pipe);
    CloseHandle(Pipe);
    if (Overlapped.hEvent) CloseHandle(Overlapped.hEvent);
  }
  TAgent(const TAgent&) = delete;
  TAgent& operator=(const TAgent&) = delete;

  // Writes queued records until one has to wait; false when the agent is gone.
  bool Pump() {
    while (!Writing && !Queue.empty()) {
      const std::string& record = Queue.front();
      const auto size = static_cast<DWORD>(record.size());
      DWORD written = 0;
      if (WriteFile(Pipe, record.data(), size, &written, &Overlapped)) {
        if (written != size) return false;
        Queue.pop_front();
        continue;
      }
      if (GetLastError() != ERROR_IO_PENDING) return false;
      Writing = true;
    }
    return true;
  }

  // After its event fired: false when the write failed.
  bool Completed() {
    DWORD written = 0;
    const bool done = GetOverlappedResult(Pipe, &Overlapped, &written, FALSE) != 0;
    Writing = false;
    if (!done || written != Queue.front().size()) return false;
    Queue.pop_front();
    return Pump();
  }
};

TPipeDesktop::TPipeDesktop(const std::string& pipeName) : FPipeName(pipeName) {
  FWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!FWake) return;
  FFirstInstance = CreateInstance(true);
  if (FFirstInstance == INVALID_HANDLE_VALUE) return;
  try {
    FWriter = std::thread(&TPipeDesktop::WriterLoop, this);
    FServing = true;
  } catch (const std::system_error&) {
    CloseHandle(FFirstInstance);
  }
}

TPipeDesktop::~TPipeDesktop() {
  {
    std::lock_guard lock(FLock);
    FEnding = true;
  }
  if (FWriter.joinable()) {
    SetEvent(FWake);
    FWriter.join();
  }
  if (FWake) CloseHandle(FWake);
}

void TPipeDesktop::SetTrayIcon(int index) {
  Publish(TrayRecord(index), index);
}

void TPipeDesktop::ShowAlert(const TDesktopAlert& alert) {
  TDesktopMessage message;
  message.Kind = TDesktopMessage::TKind::Alert;
  message.Alert = alert;
  Publish(EncodeDesktopMessage(message), -1);
}

void TPipeDesktop::Publish(std::string record, int trayIndex) {
  {
    std::lock_guard lock(FLock);
    if (trayIndex >= 0) FTrayIndex = trayIndex;
    if (!FServing) return;
    FOutbox.push_back(std::move(record));
  }
  SetEvent(FWake);
}

HANDLE TPipeDesktop::CreateInstance(bool first) const {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(PipeSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return INVALID_HANDLE_VALUE;
  }
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  const DWORD openMode =
      PIPE_ACCESS_OUTBOUND | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  const HANDLE pipe =
      CreateNamedPipeA(FPipeName.c_str(), openMode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                       PIPE_UNLIMITED_INSTANCES, PipeBufferSize, 0, 0, &security);
  LocalFree(descriptor);
  return pipe;
}

void TPipeDesktop::WriterLoop() {
  std::vector<std::unique_ptr<TAgent>> agents;
  HANDLE listening = FFirstInstance;
  OVERLAPPED connect{};
  connect.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool connecting = false;

  // Gives the published records to the agents connected; called under FLock.
  const auto handOut = [&] {
    for (const auto& agent : agents) {
      agent->Queue.insert(agent->Queue.end(), FOutbox.begin(), FOutbox.end());
    }
    FOutbox.clear();
  };
  // A new agent starts from the tray index as it is now: what was published before goes to the
  // agents before it, in the same step.
  const auto accept = [&] {
    auto agent = std::make_unique<TAgent>(listening);
    listening = INVALID_HANDLE_VALUE;
    {
      std::lock_guard lock(FLock);
      handOut();
      agent->Queue.push_back(TrayRecord(FTrayIndex));
    }
    if (agent->Overlapped.hEvent) agents.push_back(std::move(agent));
  };
  // Keeps one instance waiting for the next agent while there is room for one.
  const auto listen = [&] {
    while (!connecting && connect.hEvent && agents.size() < MaxAgents) {
      if (listening == INVALID_HANDLE_VALUE) listening = CreateInstance(false);
      if (listening == INVALID_HANDLE_VALUE) return;
      if (!ConnectNamedPipe(listening, &connect)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
          connecting = true;
          return;
        }
        if (error != ERROR_PIPE_CONNECTED) {
          CloseHandle(listening);
          listening = INVALID_HANDLE_VALUE;
          return;
        }
      }
      accept();
    }
  };

  for (;;) {
    {
      std::lock_guard lock(FLock);
      if (FEnding) break;
      handOut();
    }
    listen();
    std::erase_if(agents, [](const std::unique_ptr<TAgent>& agent) {
      return agent->Queue.size() > MaxUnread + 1 || !agent->Pump();
    });

    std::vector<HANDLE> events = {FWake};
    if (connecting) events.push_back(connect.hEvent);
    for (const auto& agent : agents) {
      if (agent->Writing) events.push_back(agent->Overlapped.hEvent);
    }
    WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, INFINITE);

    if (connecting && WaitForSingleObject(connect.hEvent, 0) == WAIT_OBJECT_0) {
      connecting = false;
      DWORD unused = 0;
      if (GetOverlappedResult(listening, &connect, &unused, FALSE)) {
        accept();
      } else {
        // The agent went before it was served: the next instance waits afresh.
        CloseHandle(listening);
        listening = INVALID_HANDLE_VALUE;
      }
    }
    std::erase_if(agents, [](const std::unique_ptr<TAgent>& agent) {
      return agent->Writing && WaitForSingleObject(agent->Overlapped.hEvent, 0) == WAIT_OBJECT_0 &&
             !agent->Completed();
    });
  }

  agents.clear();
  if (connecting) {
    CancelIoEx(listening, &connect);
    DWORD unused = 0;
    GetOverlappedResult(listening, &connect, &unused, TRUE);
  }
  if (listening != INVALID_HANDLE_VALUE) CloseHandle(listening);
  if (connect.hEvent) CloseHandle(connect.hEvent);
}
