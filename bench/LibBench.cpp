// The library's hot paths measured side by side with what they are built on, in one binary:
// LogLine against a plain open-check-append-close loop on the OS, and packing a full session log
// against one compress2 call on the same bytes. bench/run prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "lib/OvLog.h"
#include "lib/OvPackage.h"
#include "platform/Platform.h"

namespace {

// A log line as DockRelay writes them, without the timestamp prefix LogLine adds.
const std::string Text = "[TfileMover @140245067853328] Moving E:/VOICE/FOLDER_A/DS400017.DS2";
// Lines per file before it is emptied outside the timing, so no run reaches the archive limit.
constexpr int64_t LinesPerFile = 20000;
// The size past which the log is archived before the next line.
constexpr off_t MaxLogSize = 5000000;

class TBenchFolder {
 public:
  TBenchFolder() {
    char name[] = "/tmp/dockrelay-bench-XXXXXX";
    if (!mkdtemp(name)) std::abort();
    FPath = name;
  }
  ~TBenchFolder() { std::filesystem::remove_all(FPath); }
  std::string File(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

TNativePlatform& NativePlatform() {
  static TNativePlatform platform(std::nullopt);
  return platform;
}

void EmptyFile(const std::string& path) {
  std::ofstream(path, std::ios::binary | std::ios::trunc);
}

void EmptyEvery(benchmark::State& state, int64_t& lines, const std::string& path) {
  if (++lines % LinesPerFile) return;
  state.PauseTiming();
  EmptyFile(path);
  state.ResumeTiming();
}

void BM_LogLine(benchmark::State& state, bool showTime) {
  NativePlatform();
  TBenchFolder folder;
  LogFileName = folder.File("bench.olog");
  LogShowTime = showTime;
  EmptyFile(LogFileName);
  int64_t lines = 0;
  for (auto _ : state) {
    LogLine(Text);
    EmptyEvery(state, lines, LogFileName);
  }
  LogShowTime = false;
  LogFileName.clear();
}
BENCHMARK_CAPTURE(BM_LogLine, Plain, false);
// DockRelay's lines: each one also reads the clock and formats the timestamp.
BENCHMARK_CAPTURE(BM_LogLine, Timestamped, true);

// The calls a log line cannot do without, written directly against the OS with the line that
// BM_LogLine/Timestamped writes (a stamp of the same form): open the existing file, check its size
// against the archive limit, append, close.
void BM_RawAppend(benchmark::State& state) {
  TBenchFolder folder;
  const std::string path = folder.File("raw.olog");
  const std::string line = "Sat 26/12/12 22:17:54.123  " + Text + "\r\n";
  EmptyFile(path);
  int64_t lines = 0;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size > MaxLogSize ||
        write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      state.SkipWithError("append failed");
    if (fd >= 0 && close(fd) != 0) state.SkipWithError("close failed");
    EmptyEvery(state, lines, path);
  }
}
BENCHMARK(BM_RawAppend);

// About 5 MB of varied log text, as a full session log holds it.
std::string FullLog() {
  std::string log;
  for (int i = 0; log.size() <= 5000000; ++i) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "Tue 26/12/08 %02d:%02d:%02d.%03d  [TfileMover @%d] Moving E:/VOICE/FOLDER_%c/"
                  "DS4%05d.DS2 (%d bytes)\r\n",
                  i / 3600 % 24, i / 60 % 60, i % 60, i * 7 % 1000, 140245067 + i % 5, 'A' + i % 5,
                  i, 1000 + i * 37 % 900000);
    log += line;
  }
  return log;
}

void BM_PackageLog(benchmark::State& state) {
  NativePlatform();
  TBenchFolder folder;
  const std::string source = folder.File("bench.olog.txt");
  std::ofstream(source, std::ios::binary) << FullLog();
  for (auto _ : state) {
    TOvPackage package(folder.File("bench.olog.0.ovz"));
    package.AddFile(source);
  }
}
BENCHMARK(BM_PackageLog)->Unit(benchmark::kMillisecond);

void BM_Compress2(benchmark::State& state) {
  const std::string log = FullLog();
  std::string out(compressBound(log.size()), '\0');
  for (auto _ : state) {
    uLongf size = out.size();
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(log.data()), log.size(), 9) != Z_OK)
      state.SkipWithError("compress2 failed");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Compress2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
