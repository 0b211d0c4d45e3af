// Moves from one file system to another, where a rename cannot work and every file is copied and
// flushed to disk: the source lies in memory (/dev/shm, as fast as a recorder can ever be read),
// the target on the disk (/var/tmp). Measured in wall time, since the flushes are waits:
// - MoveAll of 20 files of 50 MB beside `cp` followed by `sync` on the same files;
// - DockRelay's ReadRecorder of a recorder holding 500 files of 1 MB (its metadata file and scribe
//   id included) beside MoveAll of the same files from the same folder into the same queue.
// Both sides of a pair are prepared alike, a freshly written source and an empty target, since on
// a virtual machine the speed of a copy into the page cache depends on what the memory was used
// for just before. bench/run prints the ratios.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/fileMover.h"
#include "errorreport/OvErrorUploader.h"
#include "lib/OvLog.h"
#include "platform/Platform.h"
#include "platform/linux/Drives.h"
#include "service/SvcMain.h"

namespace fs = std::filesystem;

namespace {

constexpr int LargeFiles = 20;
constexpr int64_t LargeSize = 50 << 20;
constexpr int RecorderFiles = 500;
constexpr int64_t RecorderFileSize = 1 << 20;

// A folder of its own below parent, removed with everything in it when the object goes.
class TWorkFolder {
 public:
  explicit TWorkFolder(const std::string& parent) {
    std::string name = parent + "/dockrelay-bench-XXXXXX";
    if (!mkdtemp(name.data())) {
      std::perror(name.c_str());
      std::exit(1);
    }
    FPath = name;
  }
  ~TWorkFolder() {
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;
  // The path of name inside the folder; name "x/" gives the path of a folder, ending in "/".
  std::string Path(const std::string& name) const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// The two sides of every move, made by main before the platform exists: the registry folders
// live on the disk side, so the service reads its settings from there and never from the machine.
struct TBenchFolders {
  TWorkFolder Memory{"/dev/shm"};
  TWorkFolder Disk{"/var/tmp"};
};
TBenchFolders* Folders = nullptr;

bool SameFileSystem(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev;
}

// Pseudo-random bytes, which no file system can keep as holes or compress.
const std::string& Pattern() {
  static const std::string pattern = [] {
    std::string bytes(1 << 20, '\0');
    uint32_t state = 2463534242u;
    for (char& byte : bytes) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      byte = static_cast<char>(state);
    }
    return bytes;
  }();
  return pattern;
}

void WriteFileOfSize(const std::string& path, int64_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (int64_t left = size; left > 0;) {
    const int64_t chunk = std::min<int64_t>(left, static_cast<int64_t>(Pattern().size()));
    out.write(Pattern().data(), chunk);
    left -= chunk;
  }
  if (!out.flush()) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// Makes folder hold count files "REC00000.DSS"... of size bytes, and nothing else.
void FillFolder(const std::string& folder, int count, int64_t size) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  char name[32];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "REC%05d.DSS", i);
    WriteFileOfSize(folder + name, size);
  }
}

void EmptyFolder(const std::string& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

// The number of files in folder with this extension (".DSS"); -1 when one of them does not have
// expectedSize bytes.
int CountFiles(const std::string& folder, const std::string& extension,
               std::optional<int64_t> expectedSize = std::nullopt) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != extension) continue;
    if (expectedSize && static_cast<int64_t>(entry.file_size()) != *expectedSize) return -1;
    ++count;
  }
  return count;
}

// The session log of a run, emptied before each timed move so no move ever archives it.
void StartLog() {
  LogFileName = Folders->Disk.Path("bench.olog");
  LogShowTime = true;
  std::ofstream(LogFileName, std::ios::binary | std::ios::trunc);
}

// Times one move. The dirty pages of the preparation are written out first, so each timed move
// finds the disk idle, as its competitor does.
void TimeMove(benchmark::State& state, const std::function<void()>& move) {
  StartLog();
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  move();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  state.SetIterationTime(elapsed.count());
}

bool AcrossFileSystems(benchmark::State& state) {
  if (!SameFileSystem(Folders->Memory.Path(""), Folders->Disk.Path(""))) return true;
  state.SkipWithError("/dev/shm and /var/tmp are one file system here: nothing is copied");
  return false;
}

// --- 20 files of 50 MB ----------------------------------------------------------------------

void BM_MoveAllAcross(benchmark::State& state) {
  if (!AcrossFileSystems(state)) return;
  const std::string origin = Folders->Memory.Path("large/");
  const std::string target = Folders->Disk.Path("large/");
  for (auto _ : state) {
    FillFolder(origin, LargeFiles, LargeSize);
    EmptyFolder(target);
    TfileMover mover(*Platform().Files, *Platform().System);
    mover.OriginFolder = origin;
    mover.TargetFolder = target;
    TimeMove(state, [&] { mover.MoveAll(); });
    if (CountFiles(target, ".DSS", LargeSize) != LargeFiles || CountFiles(origin, ".DSS") != 0)
      state.SkipWithError("not every file was moved whole");
  }
  state.SetBytesProcessed(state.iterations() * LargeFiles * LargeSize);
}

void BM_CopySync(benchmark::State& state) {
  if (!AcrossFileSystems(state)) return;
  const std::string origin = Folders->Memory.Path("large/");
  const std::string target = Folders->Disk.Path("large/");
  const std::string command = "cp -- '" + origin + "'* '" + target + "' && sync";
  for (auto _ : state) {
    // Written anew each time, as the mover's source is.
    FillFolder(origin, LargeFiles, LargeSize);
    EmptyFolder(target);
    TimeMove(state, [&] {
      if (std::system(command.c_str()) != 0) state.SkipWithError("cp or sync failed");
    });
    if (CountFiles(target, ".DSS", LargeSize) != LargeFiles)
      state.SkipWithError("not every file was copied whole");
  }
  state.SetBytesProcessed(state.iterations() * LargeFiles * LargeSize);
}

// --- a recorder of 500 files of 1 MB ----------------------------------------------------------

// ReadRecorder shows an alert and the service keeps a tray icon; here nobody looks.
class TNullDesktop : public IDesktop {
 public:
  void SetTrayIcon(int) override {}
  void ShowAlert(const TDesktopAlert&) override {}
};

// The benchmark drives the service itself, so no host runs it: ServiceStart and ReadRecorder
// reach none of these but the claim of the program folder, which nothing else shares here.
class TNullServiceHost : public IServiceHost {
 public:
  int Run(IServiceHandlers&, int, char**) override { return 0; }
  bool Interactive() override { return false; }
  bool Terminated() override { return true; }
  void ProcessRequests() override {}
  void PostToMainThread(std::function<void()>) override {}
  void SetDeviceChangeHandler(std::function<void()>) override {}
  bool ClaimProgramFolder(const std::string&) override { return true; }
};

// DockRelay started on the native platform with its local queue on the disk, and a recorder in
// memory pinned as drive E.
class TRecorderBench {
 public:
  const std::string Recorder = Folders->Memory.Path("recorder");
  const std::string Queue = Folders->Disk.Path("queue/");
  const std::string RecordingFolder = Recorder + "/VOICE/FOLDER_A/";

  TRecorderBench() : FDrives({Folders->Disk.Path("drives")}), FService(Seams()) {
    fs::create_directories(RecordingFolder);
    fs::create_directories(Folders->Disk.Path("drives"));
    fs::create_symlink(Recorder, Folders->Disk.Path("drives/e"));
    const std::string policies = "Software\\Policies\\QuillonDockRelay";
    Platform().Registry->WriteString(THKey::LocalMachine, policies, "localqueue", Queue);
    Platform().Registry->WriteString(THKey::LocalMachine, policies, "uploaderoutbox",
                                     Folders->Disk.Path("outbox/"));
    StartLog();
    bool started = false;
    FService.ServiceStart(started);
    FStarted = started && FDrives.DriveRoot('E') == Folders->Disk.Path("drives/e/");
  }
  ~TRecorderBench() { fs::remove(Folders->Disk.Path("drives/e")); }

  bool Ready(benchmark::State& state) {
    if (!AcrossFileSystems(state)) return false;
    if (!FStarted)
      state.SkipWithError("DockRelay did not start: is recorders.sign beside service_bench?");
    return FStarted;
  }

  // A full recorder and an empty queue. The recorder keeps its scribe id file between reads.
  void Prepare() {
    FillFolder(RecordingFolder, RecorderFiles, RecorderFileSize);
    EmptyFolder(Queue);
  }

  void ReadRecorder(benchmark::State& state) {
    try {
      FService.ReadRecorder("E", "Pocket Memo");
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }

  // The file mover alone, as ReadRecorder runs it: from the drive root into the local queue.
  void MoveAll(benchmark::State& state) {
    TfileMover mover(*Platform().Files, *Platform().System);
    mover.OriginFolder = FDrives.DriveRoot('E');
    mover.TargetFolder = FService.LocalQueue();
    try {
      mover.MoveAll();
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }

  void Check(benchmark::State& state, int metaFiles) {
    if (CountFiles(Queue, ".DSS", RecorderFileSize) != RecorderFiles ||
        CountFiles(Queue, ".meta") != metaFiles || CountFiles(RecordingFolder, ".DSS") != 0)
      state.SkipWithError("the queue does not hold every recording whole");
  }

 private:
  TLinuxDrives FDrives;
  TNullDesktop FDesktop;
  TNullServiceHost FHost;
  TQuillonDockRelay FService;

  // The native platform with the pinned drives and without a desktop or a service manager.
  TPlatform Seams() {
    TPlatform seams = Platform();
    seams.Drives = &FDrives;
    seams.Desktop = &FDesktop;
    seams.ServiceHost = &FHost;
    return seams;
  }
  bool FStarted = false;
};

void BM_ReadRecorder(benchmark::State& state) {
  TRecorderBench bench;
  if (!bench.Ready(state)) return;
  for (auto _ : state) {
    bench.Prepare();
    TimeMove(state, [&] { bench.ReadRecorder(state); });
    bench.Check(state, RecorderFiles);
  }
  state.SetBytesProcessed(state.iterations() * RecorderFiles * RecorderFileSize);
}

void BM_MoverAlone(benchmark::State& state) {
  TRecorderBench bench;
  if (!bench.Ready(state)) return;
  for (auto _ : state) {
    bench.Prepare();
    TimeMove(state, [&] { bench.MoveAll(state); });
    bench.Check(state, 0);
  }
  state.SetBytesProcessed(state.iterations() * RecorderFiles * RecorderFileSize);
}

}  // namespace

// One move per repetition. On a shared machine one move often varies by 15 to 25 % from the next:
// nine repetitions, whatever bench/run asks of the other benchmarks, so that no median rests on
// two or three moves.
BENCHMARK(BM_MoveAllAcross)
    ->Iterations(1)
    ->Repetitions(9)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_CopySync)->Iterations(1)->Repetitions(9)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ReadRecorder)
    ->Iterations(1)
    ->Repetitions(9)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_MoverAlone)->Iterations(1)->Repetitions(9)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TBenchFolders folders;
  Folders = &folders;
  setenv("ORVANE_REGISTRY_LOCAL_MACHINE", folders.Disk.Path("registry-lm/").c_str(), 1);
  setenv("ORVANE_REGISTRY_CURRENT_USER", folders.Disk.Path("registry-cu/").c_str(), 1);
  {
    TNativePlatform platform(std::nullopt);
    benchmark::RunSpecifiedBenchmarks();
    // ServiceStart sent off the reports of the program folder, if there were any.
    WaitForErrorUploader();
    LogFileName.clear();
  }
  benchmark::Shutdown();
  Folders = nullptr;
  return 0;
}
