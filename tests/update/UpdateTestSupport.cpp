/*
 * Helpers shared by the update tests: temporary folders, whole-file reads and writes, splitting a
 * CR LF log into lines, an object's log tag, a loopback port nothing listens on, a child process
 * read line by line through a pipe, and a scoped environment variable. Problems are reported to
 * the running test through ADD_FAILURE, EXPECT or ASSERT instead of being thrown, so a helper
 * always returns, possibly with an empty result. The classes clean up in their destructors.
 */
#include "tests/update/UpdateTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

TTempFolder::TTempFolder() {
  // mkdtemp replaces the six X's in place with a unique name and creates the folder; the string's
  // buffer is writable through data().
  std::string pattern = (std::filesystem::temp_directory_path() / "dockrelay-update-XXXXXX");
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "cannot create a temporary folder";
  // The trailing "/" lets callers append a file name directly.
  FPath = pattern + "/";
}

TTempFolder::~TTempFolder() {
  std::error_code error;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(FPath, error);
}

void RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  // ASSERT in a void helper returns only from RunShell; the calling test continues after the
  // failure is recorded.
  ASSERT_EQ(status, 0) << command;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
  ASSERT_TRUE(out.good()) << path;
}

std::vector<std::string> ReadLogLines(const std::string& path) {
  const std::string text = ReadWholeFile(path);
  std::vector<std::string> lines;
  size_t start = 0;
  // Lines are split only at CR LF, so a bare LF stays inside a line; "a\r\nb\r\n" gives {"a", "b"}
  // with start ending at 6, the text's size.
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "the log's last line is not ended by CR LF";
  return lines;
}

std::string LogTag(const TObject& sender) {
  // Casting to const void* yields the address of the most-derived object, written in decimal.
  const auto address = reinterpret_cast<intptr_t>(dynamic_cast<const void*>(&sender));
  return "[" + std::string(sender.ClassName()) + " @" + std::to_string(address) + "] ";
}

unsigned short ClosedLoopbackPort() {
  // A port the system just handed out and that is closed again: nothing listens on it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 is left in the address so bind picks a free one, which getsockname then reads back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    ADD_FAILURE() << "cannot find a free loopback port";
  // Closing the socket releases the port, so nothing listens on it afterwards.
  if (fd >= 0) close(fd);
  return ntohs(address.sin_port);
}

TChildProcess::TChildProcess(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot make a pipe";
    return;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // In the child, dup2 puts the pipe's write end on standard output; that copy has no
  // close-on-exec flag, so it survives execvp, while both original ends close. Exit code 127 means
  // execvp failed.
  FPid = fork();
  if (FPid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent drops its write end so that reads see end of file once the child's output closes.
  close(pipeFds[1]);
  FOutput = pipeFds[0];
  if (FPid < 0) ADD_FAILURE() << "cannot start " << argv[0];
}

TChildProcess::~TChildProcess() {
  if (FPid > 0) {
    // SIGTERM, then waitpid so the child is reaped before the pipe is closed.
    kill(FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  if (FOutput >= 0) close(FOutput);
}

std::string TChildProcess::ReadLine() {
  std::string line;
  pollfd readable{FOutput, POLLIN, 0};
  char c = 0;
  // One byte at a time, waiting up to 30 s for each; end of file, an error or a timeout ends the
  // loop, and a partial line is then dropped.
  while (FOutput >= 0 && poll(&readable, 1, 30000) == 1 && read(FOutput, &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  ADD_FAILURE() << "no line from the child process";
  return {};
}

TEnvironmentScope::TEnvironmentScope(const char* name, const std::string& value) : FName(name) {
  // The previous value, if any, is kept so the destructor can restore it or unset the variable;
  // FName is a stored pointer, so name must outlive the object.
  if (const char* old = std::getenv(name)) FOld = old;
  setenv(name, value.c_str(), 1);
}

TEnvironmentScope::~TEnvironmentScope() {
  if (FOld)
    setenv(FName, FOld->c_str(), 1);
  else
    unsetenv(FName);
}
