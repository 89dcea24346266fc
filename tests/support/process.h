#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace scribble::testing {

// What a finished program left behind.
struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if any
};

struct ProcessOptions {
  std::string directory;                     // empty: the test's own
  std::string input;                         // written to standard input, which is then closed
  std::vector<std::string> environment;      // extra NAME=value entries
  std::chrono::milliseconds timeout{30000};  // killed after this
  std::function<void()> in_child;            // run in the child just before the program starts
};

// Runs a program to its end with pipes for its standard streams.
ProcessResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const ProcessOptions& options = {});

// Runs `action` in a child process without root's power over file permissions (as nobody
// when the tests run as root, who may write any file) and gives back what it returned, or
// "child failed".
std::string AsUnprivileged(const std::function<std::string()>& action);

// A program running on a pseudo-terminal, driven like a person at a terminal would.
class PtyProcess {
 public:
  // Starts `path` on a new pty of 80 x 25 (or the given size).
  PtyProcess(const std::string& path, const std::vector<std::string>& args,
             const ProcessOptions& options = {}, int rows = 25, int columns = 80);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  void Send(std::string_view bytes);
  // Reads until the output seen so far contains `text`; false on timeout or end of output.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads whatever arrives within `quiet` of silence.
  void Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(200));
  // Everything the program wrote so far.
  const std::string& Output() const { return output_; }
  void ClearOutput() { output_.clear(); }
  // Waits for the program to end; returns its exit code, or -1 on timeout (it is then killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  pid_t Pid() const { return pid_; }
  int MasterFd() const { return master_; }
  void Resize(int rows, int columns);

 private:
  bool ReadSome(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int master_ = -1;
  int exit_code_ = -1;
  bool exited_ = false;
  std::string output_;
};

// A new empty directory under the system's temporary directory, removed with its contents
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;

 private:
  std::string path_;
};

}  // namespace scribble::testing
