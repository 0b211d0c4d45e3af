// The unpacking of real ZIP archives, made when the tests are built, into a real program folder
// through the platform's own file system.
#include "tests/updater/UnpackTest.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "lib/OvLog.h"
#include "tests/support/UpdateTestSupport.h"
#include "tests/updater/UnpackPackages.h"
#include "updater/ServiceUpdater.h"

// ProgramFolder reads the executable's path through the system facts each time it is called.
// Setting the path here, after FUpdater is built, still makes FProgram the folder the updater
// unpacks into. The archive is kept there too, as FProgram + "dalwendockrelay3.zip".
UnpackTest::UnpackTest() {
  FPlatform.System.Facts.ExePath = FProgram + "svcupdate";
  // The program folder starts empty inside the sandbox, so every listing holds only what a test
  // puts there.
  EXPECT_TRUE(FFiles.ForceDirectories(FProgram));
  SessionLogBegin();
}

UnpackTest::~UnpackTest() {
  SessionLogEnd();
}

// The updater keeps only the address of files, so files must outlive any updater built from these
// seams. Every other seam stays the fake platform's.
TPlatform UnpackTest::UpdaterSeams(IFileSystem& files) {
  TPlatform seams = FPlatform.Seams();
  seams.Files = &files;
  return seams;
}

std::string UnpackTest::Installed(const std::string& name) const {
  return FProgram + name;
}

std::string UnpackTest::LogText() {
  return FPlatform.Files.ReadFile(LogFileName);
}

// ArchiveFileName also throws for an invalid application id. Here it is dalwendockrelay3.zip in
// the program folder, which UnpackPackage then opens from disk.
void UnpackTest::Deliver(std::string_view package) {
  WriteWholeFile(FUpdater.ArchiveFileName(), std::string(package));
}

// Lists only the top level, so temporaries beside a target and folders such as logs show up, but
// nothing inside logs does.
std::set<std::string> UnpackTest::ProgramFolderNames() {
  std::set<std::string> names;
  for (const TDirEntry& entry : FFiles.ListFolder(FProgram)) names.insert(entry.Name);
  return names;
}

namespace {

// Folder entries are skipped and stored folders are dropped from names. Each file lands in the
// program folder under its last path component, and dockrelay is replaced where it stands.
TEST_F(UnpackTest, InstallsEveryEntryUnderItsBareNameWithItsTime) {
  WriteWholeFile(Installed("dockrelay"), "old program");
  Deliver(LayoutPackage);

  FUpdater.UnpackPackage();

  EXPECT_EQ(ProgramFolderNames(),
            (std::set<std::string>{"dalwendockrelay3.zip", "dockrelay", "readme.txt", "top.txt"}));
  EXPECT_EQ(ReadWholeFile(Installed("dockrelay")), "new program");
  EXPECT_EQ(ReadWholeFile(Installed("readme.txt")), "read me");
  EXPECT_EQ(ReadWholeFile(Installed("top.txt")), "top");
  // ZIP keeps local times to two seconds; 06 is even, so the time comes back exactly.
  EXPECT_EQ(FFiles.LastWriteTime(Installed("dockrelay")), EncodeDateTime(2001, 2, 3, 4, 5, 6));
  // The archive stays for the next run to replace.
  EXPECT_TRUE(FFiles.FileExists(FUpdater.ArchiveFileName()));
}

// good.txt unpacks; the entry after it cannot be installed, so nothing is.
TEST_F(UnpackTest, AnEntryThatCannotBeInstalledLeavesTheInstallationAsItWas) {
  // Failing is the entry that the log line must name as the one that could not be unpacked.
  struct TCase {
    const char* Name;
    std::string Package;
    const char* Failing;
  };
  // The stored entry's data, spoilt: the checksum no longer matches.
  std::string damaged(DamagedPackage);
  // The entry is stored without compression, so its 4096 'D's appear in the package unchanged and
  // find locates them. Position 2000 lies inside that run, and the changed byte makes its read
  // fail the checksum.
  const size_t data = damaged.find(std::string(4096, 'D'));
  ASSERT_NE(data, std::string::npos);
  damaged[data + 2000] = 'X';
  const std::vector<TCase> cases{
      {"wrong password", std::string(WrongPasswordPackage), "wrongpass.txt"},
      {"damaged data", damaged, "damaged.txt"},
      // Found only when the entries go into place, after good.txt has.
      {"a folder in the way", std::string(FileOverFolderPackage), "logs"},
  };
  // The cases share one program folder. Each writes the same starting files again and delivers its
  // package over the previous archive.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteWholeFile(Installed("good.txt"), "old good");
    WriteWholeFile(Installed("wrongpass.txt"), "old wrongpass");
    // logs is a folder holding a file, so the package's file entry logs cannot be renamed onto it.
    ASSERT_TRUE(FFiles.ForceDirectories(Installed("logs")));
    WriteWholeFile(Installed("logs") + PathDelim + "svcupdate.olog", "log");
    Deliver(c.Package);

    EXPECT_THROW(FUpdater.UnpackPackage(), EServiceUpdaterError);

    EXPECT_EQ(ReadWholeFile(Installed("good.txt")), "old good");
    EXPECT_EQ(ReadWholeFile(Installed("wrongpass.txt")), "old wrongpass");
    EXPECT_EQ(ReadWholeFile(Installed("logs") + PathDelim + "svcupdate.olog"), "log");
    // No .~svcupdate or .~svcold temporary is left behind.
    EXPECT_EQ(ProgramFolderNames(),
              (std::set<std::string>{"dalwendockrelay3.zip", "good.txt", "wrongpass.txt", "logs"}));
    EXPECT_NE(LogText().find(std::string("the entry '") + c.Failing + "' could not be unpacked"),
              std::string::npos)
        << LogText();
  }
}

// good.txt did not exist before, so undo deletes it instead of renaming an old file back.
TEST_F(UnpackTest, AnEntryNewToTheFolderIsRemovedAgainWhenALaterOneCannotBeInstalled) {
  ASSERT_TRUE(FFiles.ForceDirectories(Installed("logs")));
  Deliver(FileOverFolderPackage);

  EXPECT_THROW(FUpdater.UnpackPackage(), EServiceUpdaterError);

  EXPECT_EQ(ProgramFolderNames(), (std::set<std::string>{"dalwendockrelay3.zip", "logs"}));
}

TEST_F(UnpackTest, ANameThatCouldPointElsewhereIsSkippedWithALogLine) {
  Deliver(RefusedNamesPackage);

  FUpdater.UnpackPackage();

  EXPECT_EQ(ProgramFolderNames(), (std::set<std::string>{"dalwendockrelay3.zip", "ok.txt"}));
  EXPECT_EQ(ReadWholeFile(Installed("ok.txt")), "ok");
  std::set<std::string> sandbox;
  // A sandbox holding only program shows that no refused name wrote a file beside or above the
  // program folder.
  for (const TDirEntry& entry : FFiles.ListFolder(FSandbox.Path())) sandbox.insert(entry.Name);
  EXPECT_EQ(sandbox, std::set<std::string>{"program"});
  const std::string log = LogText();
  for (const std::string& name : RefusedNames)
    EXPECT_NE(log.find("skipped the entry '" + name + "'"), std::string::npos) << name << log;
}

// Both unixtools and tools must be recognised as folders and skipped. Made as files, either would
// appear in the listing.
TEST_F(UnpackTest, AFolderEntryWithoutATrailingSeparatorIsNoFile) {
  Deliver(FolderEntriesPackage);

  FUpdater.UnpackPackage();

  EXPECT_EQ(ProgramFolderNames(), (std::set<std::string>{"dalwendockrelay3.zip", "ok.txt"}));
}

// The platform's file system, telling each writer's flush and each rename in the order they came
// (files may be flushed on other threads than the one that wrote them).
class TRecordingFileSystem : public TNativeFileSystem {
 public:
  // Read only after UnpackPackage returns, when the TFlusher local to that call has joined its
  // threads.
  std::vector<std::string> Events;

  // Wraps each writer so that its writes and its flush are recorded under the path it was created
  // for.
  std::unique_ptr<IFileWriter> CreateWriter(const std::string& path) override {
    return std::make_unique<TWriter>(TNativeFileSystem::CreateWriter(path), path, *this);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    Record("rename " + from + " > " + to);
    return TNativeFileSystem::RenameFile(from, to);
  }

 private:
  std::mutex FLock;

  // The lock serialises events coming from the flusher threads and from the unpacking thread.
  void Record(std::string event) {
    std::lock_guard lock(FLock);
    Events.push_back(std::move(event));
  }

  class TWriter : public IFileWriter {
   public:
    TWriter(std::unique_ptr<IFileWriter> writer, std::string path, TRecordingFileSystem& files)
        : FWriter(std::move(writer)), FPath(std::move(path)), FFiles(files) {}
    void Write(std::string_view data) override {
      FFiles.Record("write " + FPath);
      FWriter->Write(data);
    }
    void WriteAt(int64_t offset, std::string_view data) override {
      FFiles.Record("write " + FPath);
      FWriter->WriteAt(offset, data);
    }
    void Flush() override {
      FFiles.Record("flush " + FPath);
      FWriter->Flush();
    }
    // Closing is not recorded; the test needs only the last write and the flush before each
    // rename.
    void Close() override { FWriter->Close(); }

   private:
    std::unique_ptr<IFileWriter> FWriter;
    const std::string FPath;
    TRecordingFileSystem& FFiles;
  };
};

TEST_F(UnpackTest, EachFileIsOnDiskBeforeItTakesItsPlace) {
  TRecordingFileSystem files;
  // Has the same application id and executable path as FUpdater, so it unpacks the archive that
  // Deliver writes.
  TWUServiceUpdater updater("dalwendockrelay3", "QuillonDockRelay", UpdaterSeams(files));
  WriteWholeFile(Installed("dockrelay"), "old program");
  Deliver(LayoutPackage);

  updater.UnpackPackage();

  std::set<std::string> placed;
  for (size_t i = 0; i < files.Events.size(); ++i) {
    const std::string& event = files.Events[i];
    const size_t arrow = event.find(" > ");
    // Only renames of new data onto a target are checked. rfind at 0 tests for the "rename "
    // prefix. Moving an installed file aside, or back, involves a .~svcold name and is skipped.
    if (event.rfind("rename ", 0) != 0 || event.find(".~svcold") != std::string::npos) continue;
    // 7 is the length of "rename ". from is the .~svcupdate temporary, and to is the installed
    // name.
    const std::string from = event.substr(7, arrow - 7);
    const std::string to = event.substr(arrow + 3);
    SCOPED_TRACE(to);
    placed.insert(to);
    // Its last write, then its flush, before the rename.
    size_t lastWrite = 0, flush = 0;
    for (size_t j = 0; j < i; ++j) {
      if (files.Events[j] == "write " + from) lastWrite = j + 1;
      if (files.Events[j] == "flush " + from) flush = j + 1;
    }
    EXPECT_GT(lastWrite, 0u);
    EXPECT_GT(flush, lastWrite);
  }
  // One target for each file entry of LayoutPackage; its folder entries produce no rename.
  EXPECT_EQ(placed, (std::set<std::string>{Installed("dockrelay"), Installed("readme.txt"),
                                           Installed("top.txt")}));
  EXPECT_EQ(ReadWholeFile(Installed("dockrelay")), "new program");
}

TEST_F(UnpackTest, AnArchiveThatCannotBeOpenedRaises) {
  struct TCase {
    const char* Name;
    const char* Content;  // nullptr: no archive at all
  };
  // Content nullptr leaves no archive at all, and "" writes a file of zero bytes.
  for (const TCase& c : {TCase{"missing", nullptr}, TCase{"not a ZIP archive", "<html>404</html>"},
                         TCase{"empty", ""}}) {
    SCOPED_TRACE(c.Name);
    // Removes the previous case's archive, so the missing case really starts without one.
    FFiles.DeleteFile(FUpdater.ArchiveFileName());
    if (c.Content) WriteWholeFile(FUpdater.ArchiveFileName(), c.Content);
    EXPECT_THROW(FUpdater.UnpackPackage(), EServiceUpdaterError);
  }
}

}  // namespace
