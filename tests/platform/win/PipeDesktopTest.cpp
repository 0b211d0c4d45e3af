// The desktop of the service in session 0, read through its real pipe by clients that play the
// tray agents: what they receive, that the name has one server only, and that an agent that does
// not read costs the service nothing.
#include "platform/win/PipeDesktop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/DesktopMessage.h"

namespace {

std::string UniquePipeName() {
  static std::atomic<int> counter{0};
  return "\\\\.\\pipe\\DockRelayPipeDesktopTest-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

TDesktopAlert GreenAlert(const std::string& message) {
  TDesktopAlert alert;
  alert.Header = "Gravador detectado";
  alert.Message = message;
  alert.BaseColour = 0x55DD55;
  alert.CaptionFrom = 0x007900;
  alert.CaptionTo = 0x004700;
  alert.BodyFrom = 0x55DD55;
  alert.BodyTo = 0x3CC43C;
  return alert;
}

// A tray agent's end of the pipe, read-only as the agents open it.
class TAgentClient {
 public:
  explicit TAgentClient(const std::string& pipeName) {
    // The next instance is made once the previous one is taken: wait for it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      FPipe = CreateFileA(pipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      if (FPipe != INVALID_HANDLE_VALUE) return;
      Sleep(10);
    } while (std::chrono::steady_clock::now() < deadline);
  }
  ~TAgentClient() {
    if (Connected()) CloseHandle(FPipe);
  }
  TAgentClient(const TAgentClient&) = delete;
  TAgentClient& operator=(const TAgentClient&) = delete;

  bool Connected() const { return FPipe != INVALID_HANDLE_VALUE; }

  // The next record; nothing once the pipe ends or a record cannot be read.
  std::optional<TDesktopMessage> Next() {
    for (;;) {
      size_t consumed = 0;
      TDesktopMessage message;
      const TDesktopDecode result = DecodeDesktopMessage(FBuffer, consumed, message);
      if (result == TDesktopDecode::Refused) return std::nullopt;
      if (result == TDesktopDecode::Message) {
        FBuffer.erase(0, consumed);
        return message;
      }
      char chunk[4096];
      DWORD got = 0;
      if (!ReadFile(FPipe, chunk, sizeof chunk, &got, nullptr)) return std::nullopt;
      FBuffer.append(chunk, got);
    }
  }

  // Bytes wait to be read; false also once the pipe has ended.
  bool HasData() const {
    DWORD available = 0;
    return PeekNamedPipe(FPipe, nullptr, 0, nullptr, &available, nullptr) && available > 0;
  }
  // The server has ended the pipe (unread records go with it).
  bool Ended() const {
    DWORD available = 0;
    return !PeekNamedPipe(FPipe, nullptr, 0, nullptr, &available, nullptr);
  }

  // The next record is the tray index index.
  void ExpectTray(int index) {
    const std::optional<TDesktopMessage> message = Next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->Kind, TDesktopMessage::TKind::Tray);
    EXPECT_EQ(message->TrayIndex, index);
  }

 private:
  HANDLE FPipe = INVALID_HANDLE_VALUE;
  std::string FBuffer;
};

TEST(PipeDesktopTest, AnAgentReceivesTheTrayIndexAtOnceThenEveryChangeAndAlertInOrder) {
  const std::string name = UniquePipeName();
  TPipeDesktop desktop(name);
  ASSERT_TRUE(desktop.Serving());
  // Changes before any agent are not kept for it, apart from the tray index they leave.
  desktop.ShowAlert(GreenAlert("before"));
  desktop.SetTrayIcon(3);
  desktop.SetTrayIcon(2);

  TAgentClient first(name);
  ASSERT_TRUE(first.Connected());
  first.ExpectTray(2);
  desktop.SetTrayIcon(1);
  desktop.ShowAlert(GreenAlert("Est\xE3o 1 gravador(es) presente(s)"));
  first.ExpectTray(1);
  const std::optional<TDesktopMessage> alert = first.Next();
  ASSERT_TRUE(alert);
  ASSERT_EQ(alert->Kind, TDesktopMessage::TKind::Alert);
  EXPECT_EQ(alert->Alert.Header, "Gravador detectado");
  EXPECT_EQ(alert->Alert.Message, "Est\xE3o 1 gravador(es) presente(s)");
  EXPECT_EQ(alert->Alert.BodyTo, 0x3CC43Cu);

  // A later agent starts from the state as it is now; both see what comes next.
  TAgentClient second(name);
  ASSERT_TRUE(second.Connected());
  second.ExpectTray(1);
  desktop.SetTrayIcon(0);
  first.ExpectTray(0);
  second.ExpectTray(0);
}

bool UnderWine() {
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(PipeDesktopTest, AProgramThatMadeThePipeFirstKeepsTheServiceFromServing) {
  const std::string name = UniquePipeName();
  const HANDLE squatter =
      CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 4096, 0, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
  TPipeDesktop refused(name);
  EXPECT_FALSE(refused.Serving());
  // Refused, it keeps the state and waits for nothing.
  refused.SetTrayIcon(3);
  refused.ShowAlert(GreenAlert("unseen"));
  CloseHandle(squatter);
  EXPECT_TRUE(TPipeDesktop(name).Serving());
}

TEST(PipeDesktopTest, OnlyTheFirstServerOfTheNameServes) {
  if (UnderWine()) {
    GTEST_SKIP() << "Wine creates further instances of a name whatever "
                    "FILE_FLAG_FIRST_PIPE_INSTANCE says";
  }
  const std::string name = UniquePipeName();
  TPipeDesktop first(name);
  TPipeDesktop second(name);
  EXPECT_TRUE(first.Serving());
  EXPECT_FALSE(second.Serving());
  // The refused one does not disturb the agents of the first.
  second.SetTrayIcon(3);
  first.SetTrayIcon(1);
  TAgentClient agent(name);
  ASSERT_TRUE(agent.Connected());
  agent.ExpectTray(1);
}

TEST(PipeDesktopTest, AnAgentThatDoesNotReadIsDroppedWhileTheOthersGetEverything) {
  const std::string name = UniquePipeName();
  TPipeDesktop desktop(name);
  ASSERT_TRUE(desktop.Serving());
  TAgentClient idle(name);
  ASSERT_TRUE(idle.Connected());
  TAgentClient reader(name);
  ASSERT_TRUE(reader.Connected());
  reader.ExpectTray(0);

  // Far more than the pipe holds, each alert read by the reading agent before the next is sent.
  constexpr int Alerts = 200;
  const std::string text(3000, 'x');
  std::atomic<int> received{0};
  std::vector<std::string> messages;
  std::thread reading([&] {
    while (received.load() < Alerts) {
      const std::optional<TDesktopMessage> message = reader.Next();
      if (!message) return;
      messages.push_back(message->Alert.Message);
      ++received;
    }
  });
  for (int index = 0; index < Alerts; ++index) {
    desktop.ShowAlert(GreenAlert(std::to_string(index) + text));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.load() <= index && std::chrono::steady_clock::now() < deadline) Sleep(1);
  }
  reading.join();
  ASSERT_EQ(messages.size(), size_t{Alerts});
  for (int index = 0; index < Alerts; ++index) {
    EXPECT_EQ(messages[static_cast<size_t>(index)], std::to_string(index) + text);
  }

  // The idle agent was cut off: what it reads now ends before the last alerts, with its pipe.
  int idleRead = 0;
  while (idle.HasData() && idle.Next()) ++idleRead;
  EXPECT_TRUE(idle.Ended());
  EXPECT_LT(idleRead, Alerts / 2);
}

}  // namespace
