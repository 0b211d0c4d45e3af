// MoveAll of a queue of audio files, each with its ".meta" file, within one file system, beside
// a minimal loop that makes the same file-system calls straight against the OS and beside `mv`;
// and MoveAll of a queue ten times as long, whose cost per file must stay that of the short one.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fileMover.h"
#include "lib/OvLog.h"
#include "platform/Platform.h"
#include "platform/linux/FileSystem.h"
#include "platform/linux/Registry.h"
#include "platform/linux/SystemInfo.h"

namespace fs = std::filesystem;

namespace {

// Audio files of the queue that the mover, the minimal loop and mv move.
constexpr int AudioFiles = 2000;
// The queues of the growth pair: 2,000 and 20,000 files with the ".meta" files. The long one
// writes about 2.5 MB of log, so neither reaches the size at which the log is archived, a step
// whose cost depends on what the log held before and not on the queue.
constexpr int ShortQueue = 1000;
constexpr int LongQueue = 10000;
const char* const Companions[] = {"$$$", "$$$.meta", ".dat", ".txt", ".meta", ".err"};

// A fresh origin holding the queue, an empty target and an empty log, all in one file system.
struct TQueue {
  explicit TQueue(int recordings) : Recordings(recordings) {}

  const int Recordings;
  fs::path Dir = fs::temp_directory_path() / ("mover_bench_" + std::to_string(::getpid()));
  std::string Origin = (Dir / "origin").string() + "/";
  std::string Target = (Dir / "target").string() + "/";
  std::string Log = (Dir / "bench.olog").string();

  // Audio files and their ".meta" files.
  int64_t Files() const { return 2 * int64_t{Recordings}; }

  void Fill() {
    fs::remove_all(Dir);
    fs::create_directories(Origin);
    fs::create_directories(Target);
    std::FILE* log = std::fopen(Log.c_str(), "wb");
    if (log) std::fclose(log);
    char name[32];
    for (int i = 0; i < Recordings; ++i) {
      std::snprintf(name, sizeof name, "REC%05d.DSS", i);
      WriteSmall(Origin + name, "audio");
      WriteSmall(Origin + name + ".meta", "<meta/>");
    }
  }
  ~TQueue() { fs::remove_all(Dir); }

  static void WriteSmall(const std::string& path, const std::string& data) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (::write(fd, data.data(), data.size()) < 0) std::perror("write");
    ::close(fd);
  }
};

void CheckAllMoved(benchmark::State& state, const TQueue& queue) {
  int64_t moved = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(queue.Target)) ++moved;
  if (moved != queue.Files()) state.SkipWithError("not every file reached the target");
  if (fs::exists(queue.Log + ".0.ovz")) state.SkipWithError("the log was archived during the run");
}

// The argument is the number of audio files in the queue.
void BM_MoveAll(benchmark::State& state) {
  TQueue queue(static_cast<int>(state.range(0)));
  TLinuxFileSystem files;
  // The system facts only name the probe file of a folder check, which this run does not make.
  const std::string registryFolder = (queue.Dir / "registry").string() + "/";
  TLinuxRegistry registry(registryFolder, registryFolder);
  TLinuxSystemInfo system(registry, std::nullopt);
  // The session log still goes through the process's file system.
  IFileSystem* previousFiles = Platform().Files;
  Platform().Files = &files;
  LogFileName = queue.Log;
  for (auto _ : state) {
    state.PauseTiming();
    queue.Fill();
    TfileMover mover(files, system);
    mover.OriginFolder = queue.Origin;
    mover.TargetFolder = queue.Target;
    state.ResumeTiming();
    mover.MoveAll();
    state.PauseTiming();
    CheckAllMoved(state, queue);
    state.ResumeTiming();
  }
  LogFileName.clear();
  Platform().Files = previousFiles;
  state.SetItemsProcessed(state.iterations() * queue.Files());
}

bool Exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string WithExtension(const char* companion, const std::string& extension) {
  std::string suffix = companion;
  if (suffix.compare(0, 3, "$$$") == 0) suffix.replace(0, 3, extension);
  return suffix;
}

// The calls the mover cannot do without: list the origin, test the target names, test each
// companion at the source, append the log line, rename, and test that the source is gone.
void MinimalMoveAll(const TQueue& queue) {
  std::vector<std::string> audio;
  if (DIR* dir = ::opendir(queue.Origin.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".dss") == 0)
        audio.push_back(name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : audio) {
    const std::string extension = name.substr(name.size() - 4);
    const std::string base = name.substr(0, name.size() - 4);
    for (const char* companion : Companions)
      if (Exists(queue.Target + base + WithExtension(companion, extension))) std::abort();
    for (const char* companion : Companions) {
      const std::string source = queue.Origin + base + WithExtension(companion, extension);
      const std::string dest = queue.Target + base + WithExtension(companion, extension);
      if (!Exists(source)) continue;
      const std::string line = source + " > " + dest + "\r\n";
      int log = ::open(queue.Log.c_str(), O_WRONLY | O_APPEND);
      if (log < 0 || ::write(log, line.data(), line.size()) < 0) std::abort();
      ::close(log);
      if (::rename(source.c_str(), dest.c_str()) != 0 || Exists(source)) std::abort();
    }
  }
}

// The argument is the number of audio files in the queue.
void BM_MinimalLoop(benchmark::State& state) {
  TQueue queue(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    queue.Fill();
    state.ResumeTiming();
    MinimalMoveAll(queue);
    state.PauseTiming();
    CheckAllMoved(state, queue);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * queue.Files());
}

void BM_ShellMv(benchmark::State& state) {
  TQueue queue(AudioFiles);
  const std::string command = "mv -- '" + queue.Origin + "'* '" + queue.Target + "'";
  for (auto _ : state) {
    state.PauseTiming();
    queue.Fill();
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("mv failed");
    state.PauseTiming();
    CheckAllMoved(state, queue);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * queue.Files());
}

}  // namespace

// The mover against the minimal loop in CPU time (user + system) of this process; against mv,
// whose work is done in a child process, in wall time. The growth pairs in CPU time per file: the
// minimal loop's shows what the file system adds as its folders grow.
BENCHMARK(BM_MoveAll)->Arg(AudioFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalLoop)->Arg(AudioFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoveAll)->Arg(AudioFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShellMv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoveAll)->Arg(ShortQueue)->Arg(LongQueue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalLoop)->Arg(ShortQueue)->Arg(LongQueue)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
