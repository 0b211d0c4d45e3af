#pragma once
#include <optional>
#include <string>
#include <vector>

// A program started with its standard output on a pipe of ours; terminated and waited for at the
// end.
class TChildProcess {
 public:
  explicit TChildProcess(const std::vector<std::string>& argv);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  // The next line of its output without the line break; empty after 30 s without one.
  std::string ReadLine();

 private:
  int FPid = -1;
  int FOutput = -1;
};

// Sets an environment variable for the life of the object, then puts back what was there.
class TEnvironmentScope {
 public:
  TEnvironmentScope(const char* name, const std::string& value);
  ~TEnvironmentScope();
  TEnvironmentScope(const TEnvironmentScope&) = delete;
  TEnvironmentScope& operator=(const TEnvironmentScope&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};
