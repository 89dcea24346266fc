#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

#include "ftn/ibbs_command.h"
#include "ftn/utc_clock.h"
#include "platform/door_error.h"
#include "tools/scribset/add_wall_dialogue.h"
#include "wall/records/record_file.h"

namespace {

constexpr const char* kUsage =
    "Usage: scribset [--help | --version]\n"
    "\n"
    "Adds a wall to the wall directory WALLS.DAT in the current directory (the door's\n"
    "directory). It asks for the wall's name (up to 50 characters) and the base name of\n"
    "its file (up to 8 characters; .WAL is added), lets you confirm each, and appends the\n"
    "wall to WALLS.DAT. Answers come from standard input, so it can be scripted:\n"
    "\n"
    "    printf 'My Wall\\n\\nMYWALL\\n\\n' | scribset\n"
    "\n"
    "Callers are offered the first 10 walls of the directory.\n"
    "\n"
    "  ibbs ...   share a wall with other boards over FTN echomail ('scribset ibbs' for more)\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

constexpr const char* kVersion = "scribset (Scribbleboard) v 1.00\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "ibbs") == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    scribble::SystemUtcClock clock;
    return scribble::RunIbbsCommand({argv + 2, argv + argc}, std::cout, std::cerr, clock);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::cout << kVersion;
      return 0;
    }
    std::cerr << "scribset: unknown argument '" << argv[i] << "'\n"
              << "Try 'scribset --help' for more information.\n";
    return 2;
  }

  // Past a file-size limit the write then fails with EFBIG and is reported like any other
  // failure, instead of the signal ending the program without a word.
  std::signal(SIGXFSZ, SIG_IGN);

  const scribble::DialogueOptions options{.clear_screen = isatty(STDOUT_FILENO) == 1,
                                          .input_echoed = isatty(STDIN_FILENO) == 1};
  scribble::AddWallDialogue dialogue(
      std::cin, std::cout, options, [](const scribble::WallDirectoryRecord& record) {
        return scribble::AppendRecord(scribble::kWallDirectoryFile, record.bytes);
      });
  try {
    dialogue.Run();
  } catch (const std::exception& error) {
    if (!dialogue.AtLineStart())
      std::cout << std::endl;
    std::cerr << "scribset: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
