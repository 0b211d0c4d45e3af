#pragma once
#include <poll.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/IServiceHost.h"
#include "platform/linux/Desktop.h"

// The main thread of a test or the demo: posted work and watched descriptors are served only while
// RunUntil runs, so the caller decides when the main thread does its work. Not a service host: the
// service side of IServiceHost does nothing here.
class TTestMainLoop : public IServiceHost {
 public:
  int Run(IServiceHandlers&, int, char**) override { return 0; }
  bool Interactive() override { return false; }
  bool Terminated() override { return false; }
  void ProcessRequests() override {}
  void SetDeviceChangeHandler(std::function<void()>) override {}
  bool ClaimProgramFolder(const std::string&) override { return true; }

  void PostToMainThread(std::function<void()> work) override {
    std::lock_guard lock(FLock);
    FPosted.push_back(std::move(work));
  }

  TWatchFd WatchFd() {
    return [this](int fd, short events, std::function<void()> onReady) {
      const int id = ++FLastWatch;
      FWatches[id] = {fd, events, std::move(onReady)};
      return std::function<void()>([this, id] { FWatches.erase(id); });
    };
  }

  size_t WatchCount() const { return FWatches.size(); }

  // Serves posted work and ready descriptors until done() holds; false when limit passed first.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      RunPosted();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::vector<pollfd> fds;
      std::vector<int> ids;
      for (const auto& [id, watch] : FWatches) {
        fds.push_back({watch.Fd, watch.Events, 0});
        ids.push_back(id);
      }
      if (poll(fds.data(), fds.size(), 10) <= 0) continue;
      for (size_t i = 0; i < fds.size(); ++i) {
        const auto watch = FWatches.find(ids[i]);
        // A callback may end its own watch or another one: call a copy, skip ended ones.
        if (fds[i].revents == 0 || watch == FWatches.end()) continue;
        const auto onReady = watch->second.OnReady;
        onReady();
      }
    }
  }

  // Runs what was posted so far, and what that posts in turn.
  void RunPosted() {
    for (;;) {
      std::deque<std::function<void()>> posted;
      {
        std::lock_guard lock(FLock);
        posted.swap(FPosted);
      }
      if (posted.empty()) return;
      for (auto& work : posted) work();
    }
  }

 private:
  struct TWatch {
    int Fd;
    short Events;
    std::function<void()> OnReady;
  };
  std::mutex FLock;
  std::deque<std::function<void()>> FPosted;
  std::map<int, TWatch> FWatches;
  int FLastWatch = 0;
};
