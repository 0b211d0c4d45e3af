// What only the Windows file system backend shows: the hidden attribute, Windows-1252 names, no
// Unix permission bits.
#include "platform/win/FileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/Exception.h"
#include "platform/win/WinApi.h"
#include "tests/support/TempFolder.h"

namespace {

class WinFileSystem : public testing::Test {
 protected:
  TTempFolder Temp{"winfs"};
  const std::string Root = Temp.Path();
  TWinFileSystem Fs;

  DWORD AttributesOf(const std::string& path) { return GetFileAttributesA(path.c_str()); }
};

TEST_F(WinFileSystem, HiddenAloneAndKeptThroughWritesAndAppends) {
  Fs.WriteFile(Root + "id.dat", "1");
  SetFileAttributesA((Root + "id.dat").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_TRUE(Fs.SetHidden(Root + "id.dat"));
  // Read-only is gone; Wine reports the archive attribute of every file besides.
  EXPECT_EQ(AttributesOf(Root + "id.dat") & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));
  // A hidden file is still a file, and writing it (which CREATE_ALWAYS would refuse) keeps it so.
  EXPECT_TRUE(Fs.FileExists(Root + "id.dat"));
  Fs.WriteFile(Root + "id.dat", "22");
  Fs.AppendFile(Root + "id.dat", "3");
  EXPECT_EQ(Fs.ReadFile(Root + "id.dat"), "223");
  EXPECT_TRUE(AttributesOf(Root + "id.dat") & FILE_ATTRIBUTE_HIDDEN);
  {
    const std::unique_ptr<IFileWriter> writer = Fs.CreateWriter(Root + "id.dat");
    writer->Write("4");
    writer->Close();
  }
  EXPECT_EQ(Fs.ReadFile(Root + "id.dat"), "4");
  EXPECT_TRUE(AttributesOf(Root + "id.dat") & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(Fs.ListFolder(Root).size(), 1u) << "hidden files are listed";
}

TEST_F(WinFileSystem, AReadOnlyFileIsCopiedIntoAWritableCopy) {
  Fs.WriteFile(Root + "REC1.DSS", "audio");
  ASSERT_TRUE(SetFileAttributesA((Root + "REC1.DSS").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(Fs.CopyFile(Root + "REC1.DSS", Root + "copy.part"));
  EXPECT_EQ(Fs.ReadFile(Root + "copy.part"), "audio");
  EXPECT_FALSE(AttributesOf(Root + "copy.part") & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(Fs.RenameFile(Root + "copy.part", Root + "queued.DSS"));
  EXPECT_TRUE(Fs.DeleteFile(Root + "queued.DSS"));
  SetFileAttributesA((Root + "REC1.DSS").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WinFileSystem, Windows1252NamesPassThrough) {
  // "Réunião.dss" in Windows-1252: the file on disk carries the characters, not the bytes.
  const std::string name = "R\xE9uni\xE3o.dss";
  Fs.WriteFile(Root + name, "audio");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(Root) / L"R\u00E9uni\u00E3o.dss"));
  ASSERT_EQ(Fs.ListFolder(Root).size(), 1u);
  EXPECT_EQ(Fs.ListFolder(Root)[0].Name, name);
  ASSERT_TRUE(Fs.ForceDirectories(Root + "Est\xE3o\\queue"));
  EXPECT_TRUE(Fs.RenameFile(Root + name, Root + "Est\xE3o\\queue\\" + name));
  EXPECT_TRUE(Fs.CopyFile(Root + "Est\xE3o\\queue\\" + name, Root + name));
  EXPECT_TRUE(Fs.DeleteFile(Root + "Est\xE3o\\queue\\" + name));
  EXPECT_EQ(Fs.ReadFile(Root + name), "audio");
}

TEST_F(WinFileSystem, DriveAndBackslashSpellingsNameOneFile) {
  Fs.WriteFile(Root + "a.txt", "x");
  std::string backslashed = Root + "sub\\..\\a.txt";
  EXPECT_TRUE(Fs.ForceDirectories(Root + "sub"));
  EXPECT_EQ(Fs.ReadFile(backslashed), "x");
  // Copying a file onto itself under another spelling of its name would empty it.
  EXPECT_FALSE(Fs.CopyFile(Root + "a.txt", backslashed));
  EXPECT_EQ(Fs.ReadFile(Root + "a.txt"), "x");
  ASSERT_GE(Root.size(), 3u);
  ASSERT_EQ(Root[1], ':');
  EXPECT_TRUE(Fs.DirectoryExists(Root.substr(0, 3)));
  EXPECT_TRUE(Fs.ForceDirectories(Root.substr(0, 3)));
}

TEST_F(WinFileSystem, AppendRefusesOtherWritersMeanwhileButNotReaders) {
  Fs.WriteFile(Root + "log.olog", "a");
  // A reader that lets others write and delete, as the log's own reader does.
  HANDLE reader = CreateFileA((Root + "log.olog").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  Fs.AppendFile(Root + "log.olog", "b");
  CloseHandle(reader);
  // A writer holding the file keeps the append out: it fails rather than interleaving.
  HANDLE writer =
      CreateFileA((Root + "log.olog").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_THROW(Fs.AppendFile(Root + "log.olog", "c"), EInOutError);
  CloseHandle(writer);
  EXPECT_EQ(Fs.ReadFile(Root + "log.olog"), "ab");
}

TEST_F(WinFileSystem, KeepsNoUnixPermissions) {
  Fs.WriteFile(Root + "program.exe", "x");
  EXPECT_FALSE(Fs.SetPermissions(Root + "program.exe", 0755));
  EXPECT_EQ(Fs.Permissions(Root + "program.exe"), std::nullopt);
  EXPECT_EQ(AttributesOf(Root + "program.exe") & ~static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE),
            static_cast<DWORD>(0));
}

}  // namespace
