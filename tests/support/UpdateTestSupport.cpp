/*
 * Gives update tests helpers for shell commands, whole-file reads and writes, CR LF session logs,
 * per-object log tags and a refused loopback port.
 */
#include "tests/support/UpdateTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/LoopbackSockets.h"

void RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  // ASSERT_EQ leaves only this function; the calling test is marked failed but goes on.
  ASSERT_EQ(status, 0) << command;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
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
  // For "a\r\nb\r\n" this yields "a" and "b" and ends with start at 6, the text's size; a tail
  // without CR LF is dropped.
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  EXPECT_EQ(start, text.size()) << "the log's last line is not ended by CR LF";
  return lines;
}

std::string LogTag(const TObject& sender) {
  // Casting to const void* gives the most-derived object's address, so the tag is the same through
  // any base reference.
  const auto address = reinterpret_cast<intptr_t>(dynamic_cast<const void*>(&sender));
  return "[" + std::string(sender.ClassName()) + " @" + std::to_string(address) + "] ";
}

unsigned short ClosedLoopbackPort() {
  // A port the system just handed out and that is closed again: nothing listens on it.
  unsigned short port = 0;
  CloseSocket(ListenOnLoopback(port));
  return port;
}
