// svcupdate's unpack of a 20 MB password-protected package of a few hundred files, made with
// `zip -P`, beside `unzip -P -o` of the same package over the same kind of installation; with a
// key, the signature check of the package is part of svcupdate's run. Both in wall time: unzip
// works in a child process, and both wait for the disk.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "lib/OvLog.h"
#include "platform/Platform.h"
#include "platform/fake/FakePlatform.h"
#include "platform/linux/FileSystem.h"
#include "updater/ServiceUpdater.h"
#include "updater/UpdateSignature.h"

namespace fs = std::filesystem;

namespace {

constexpr int PackageFiles = 300;
// Each file is three quarters bytes that do not compress (as machine code nearly does) and one
// quarter text, so that the package comes to about 20 MB.
constexpr size_t FileBytes = 84 * 1024;
constexpr char AppId[] = "dalwendockrelay3";
constexpr char Password[] = "6382";

void WriteFile(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The package, made once per process, and a program folder for svcupdate and one for unzip.
struct TPackage {
  fs::path Dir = fs::temp_directory_path() / ("unpack_bench_" + std::to_string(::getpid()));
  fs::path Program = Dir / "program";
  fs::path UnzipTarget = Dir / "unzip";
  fs::path Package = Dir / "pkg.zip";

  TPackage() {
    fs::remove_all(Dir);
    const fs::path stage = Dir / "stage";
    fs::create_directories(stage);
    fs::create_directories(Program);
    fs::create_directories(UnzipTarget);
    std::mt19937_64 random(6382);
    const std::string text =
        "The quick brown fox jumps over the lazy dog; a program's strings and tables.\n";
    for (int i = 0; i < PackageFiles; ++i) {
      std::string data;
      data.reserve(FileBytes);
      while (data.size() < FileBytes * 3 / 4) {
        const uint64_t word = random();
        data.append(reinterpret_cast<const char*>(&word), sizeof word);
      }
      while (data.size() < FileBytes) data += text;
      data.resize(FileBytes);
      char name[32];
      std::snprintf(name, sizeof name, "file%03d.bin", i);
      WriteFile(stage / name, data);
    }
    const std::string command =
        "cd '" + stage.string() + "' && zip -q -P " + Password + " '" + Package.string() + "' *";
    if (std::system(command.c_str()) != 0) std::abort();
    fs::remove_all(stage);
  }
  ~TPackage() { fs::remove_all(Dir); }

  static TPackage& Instance() {
    static TPackage package;
    return package;
  }
};

void CheckInstalled(benchmark::State& state, const fs::path& folder) {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    files += entry.path().extension() == ".bin";
  if (files != PackageFiles) state.SkipWithError("not every file was installed");
}

// Writes out what the run before left to the disk (the files it replaced, freed), outside the
// time: an update starts on a settled disk, not right after another one.
void Settle(benchmark::State& state) {
  state.PauseTiming();
  ::sync();
  state.ResumeTiming();
}

// The argument is 1 when svcupdate is built with a key: the package's signature is checked first.
void BM_SvcUpdateUnpack(benchmark::State& state) {
  const TPackage& package = TPackage::Instance();
  const bool signedPackage = state.range(0) != 0;
  TFakePlatform platform;
  TLinuxFileSystem files;
  platform.System.Facts.ExePath = (package.Program / "svcupdate").string();
  TPlatform seams = platform.Seams();
  seams.Files = &files;
  // The session log goes through the real file system.
  Platform().Files = &files;
  LogFileName = (package.Dir / "svcupdate.olog").string();
  const TKeyPair pair = MakeKeyPair();
  TWUServiceUpdater updater(AppId, "QuillonDockRelay", seams,
                            signedPackage ? ParsePublicKey(HexOf(pair.Public)) : std::nullopt);
  const std::string bytes = ReadFile(package.Package);
  fs::copy_file(package.Package, updater.ArchiveFileName(), fs::copy_options::overwrite_existing);
  if (signedPackage) WriteFile(updater.SignatureFileName(), SignDetached(bytes, pair.Secret));
  for (auto _ : state) {
    Settle(state);
    if (signedPackage) updater.VerifyPackage();
    updater.UnpackPackage();
  }
  CheckInstalled(state, package.Program);
  LogFileName.clear();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// The argument is 1 when unzip's files are then written through to the disk as well (`sync`), as
// svcupdate's are before they take their places: the same work, done to the same end.
void BM_Unzip(benchmark::State& state) {
  const TPackage& package = TPackage::Instance();
  const bool durable = state.range(0) != 0;
  const std::string command = "unzip -q -P " + std::string(Password) + " -o '" +
                              package.Package.string() + "' -d '" + package.UnzipTarget.string() +
                              "'" + (durable ? " && sync" : "");
  for (auto _ : state) {
    Settle(state);
    if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
  }
  CheckInstalled(state, package.UnzipTarget);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(fs::file_size(package.Package)));
}

}  // namespace

// Each run installs over the installation of the run before, as an update does.
BENCHMARK(BM_SvcUpdateUnpack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Unzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
