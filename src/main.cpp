#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include <unistd.h>

#include "console/render.h"
#include "door/command_line.h"
#include "door/import_drop_file.h"

namespace scribble {
namespace {

// `scribbler --render [FILE]`: the sysop's view of an ANSI or AVATAR file.
int Render(const std::string& path) {
  std::string bytes;
  if (path.empty()) {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::cerr << "scribbler: cannot read " << path << '\n';
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  std::cout << RenderScreen(bytes);
  return 0;
}

}  // namespace
}  // namespace scribble

int main(int argc, char** argv) {
  using namespace scribble;
  CommandLine command_line;
  const int startup = RunStartupCommand(argc, argv, std::cout, std::cerr, command_line);
  if (startup != kContinueStartup) return startup;
  if (command_line.mode == CommandLine::Mode::Render) return Render(command_line.render_file);
  // A refused drop file ends the program here, before anything of the door is set up.
  std::optional<Session> session =
      ImportDropFile(command_line.drop_file, std::cout, isatty(STDOUT_FILENO) == 1);
  if (!session) return 0;
  return 0;
}
