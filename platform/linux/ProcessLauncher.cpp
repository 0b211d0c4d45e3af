#include "platform/linux/ProcessLauncher.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/ServiceControl.h"

extern char** environ;

namespace {

// The unit name of a launch: the program's file name (characters a unit name cannot hold made
// "_"), this process and the time, so that two launches never share a name.
std::string TransientUnitName(const std::string& file) {
  std::string name = file.substr(file.rfind('/') + 1);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '-') c = '_';
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return name + "-" + std::to_string(getpid()) + "-" + std::to_string(now.tv_sec) + "-" +
         std::to_string(now.tv_nsec) + ".service";
}

// Asks the manager to run words (program path first) as a transient service of its own, with
// standard input and output on /dev/null, removed once it has ended, as
// `systemd-run --user --collect` does. Returns once the start is queued or refused.
void StartTransientUnit(sd_bus* bus, const std::vector<std::string>& words) {
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_method_call(bus, &message, "org.freedesktop.systemd1",
                                     "/org/freedesktop/systemd1",
                                     "org.freedesktop.systemd1.Manager", "StartTransientUnit") < 0)
    return;
  std::string description;
  std::vector<char*> argv;
  for (const std::string& word : words) {
    description += (description.empty() ? "" : " ") + word;
    argv.push_back(const_cast<char*>(word.c_str()));
  }
  argv.push_back(nullptr);
  int r = sd_bus_message_append(message, "ss", TransientUnitName(words[0]).c_str(), "fail");
  if (r >= 0) r = sd_bus_message_open_container(message, 'a', "(sv)");
  if (r >= 0)
    r = sd_bus_message_append(message, "(sv)(sv)(sv)(sv)(sv)", "Description", "s",
                              description.c_str(), "CollectMode", "s", "inactive-or-failed",
                              "StandardInput", "s", "null", "StandardOutput", "s", "null",
                              "StandardError", "s", "null");
  // ExecStart: one command of path, arguments (the path again first) and "ignore failure" off.
  if (r >= 0) r = sd_bus_message_open_container(message, 'r', "sv");
  if (r >= 0) r = sd_bus_message_append(message, "s", "ExecStart");
  if (r >= 0) r = sd_bus_message_open_container(message, 'v', "a(sasb)");
  if (r >= 0) r = sd_bus_message_open_container(message, 'a', "(sasb)");
  if (r >= 0) r = sd_bus_message_open_container(message, 'r', "sasb");
  if (r >= 0) r = sd_bus_message_append(message, "s", words[0].c_str());
  if (r >= 0) r = sd_bus_message_append_strv(message, argv.data());
  if (r >= 0) r = sd_bus_message_append(message, "b", 0);
  for (int open = 5; open > 0 && r >= 0; --open) r = sd_bus_message_close_container(message);
  // No auxiliary units.
  if (r >= 0) r = sd_bus_message_append(message, "a(sa(sv))", 0);
  if (r >= 0) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call(bus, message, 0, &error, &reply);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  sd_bus_message_unref(message);
}

void StartDetached(const std::string& file, std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return;
  try {
    std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the exit status is collected by whoever adopts the child after us.
  }
}

}  // namespace

void TLinuxProcessLauncher::ShellOpen(const std::string& file, const std::string& params) {
  std::vector<std::string> words{file};
  std::istringstream split(params);
  for (std::string word; split >> word;) words.push_back(word);
  // Under a user manager a child of ours would belong to our unit and be killed when it stops,
  // which the updater does to the service that started it: the program becomes a unit of its
  // own. A refused start is not retried as a child, which would die half-way through its work.
  if (!file.empty() && file[0] == '/') {
    if (TSdBus bus = ConnectUserManager()) {
      StartTransientUnit(bus.get(), words);
      return;
    }
  }
  StartDetached(file, words);
}
