#pragma once
#include <unistd.h>

// Closes a file descriptor when it goes out of scope.
class TFd {
 public:
  explicit TFd(int fd) : FFd(fd) {}
  ~TFd() {
    if (FFd >= 0) close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }
  // Closes now and reports whether the close succeeded (a write may fail only here).
  bool Close() {
    const int fd = FFd;
    FFd = -1;
    return close(fd) == 0;
  }

 private:
  int FFd;
};
