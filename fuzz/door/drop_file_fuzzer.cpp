// Drop files of every kind. The first byte chooses the kind (low seven bits, modulo the
// number of kinds) and whether the bytes stand for a file cut at the read limit (top bit);
// the rest is the file. Everything the door does with the fields before it opens must hold
// for any bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door/caller_line_choice.h"
#include "door/check_listing.h"
#include "door/door_config.h"
#include "door/door_open.h"
#include "door/drop_file.h"
#include "platform/split_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace scribble;
  if (size == 0) {
    return 0;
  }
  const auto kinds = DropFileKinds();
  const DropFileKindInfo& info = kinds[(data[0] & 0x7F) % kinds.size()];
  const bool truncated = (data[0] & 0x80) != 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  Session session;
  session.DropFilePath = DropFilePathFromArgument(bytes.substr(0, 64));
  session.DropFileKind = info.kind;
  const std::string fault = info.read(bytes, truncated, session);
  if (!fault.empty()) {
    DropFileReport(session.DropFilePath, info.kind, fault);
  }
  RecogniseDropFileKind(session.DropFilePath);
  // A DOOR32.SYS caller is never a local session, and its line choice only looks at a
  // descriptor, whatever line 2 says.
  if (info.kind == kDoor32Kind && PortNumber(session.PortText) == 0) {
    std::abort();
  }
  DescribeCallerLine(ChooseCallerLine(CommandLine{}, session), session);

  ProperCaseUserName(session);
  CheckListing(session);
  DoorSettings settings;
  DoorMessages messages;
  BuildDoorTables(session, bytes.empty() ? 0 : bytes[0], settings, messages);
  if (messages[DoorMessage::StatusTopLine].size() != 80) {
    std::abort();
  }

  std::vector<std::string> parts;
  int count = bytes.empty() ? 0 : bytes[0];
  SplitText(bytes, parts, count, ' ');
  if (count != static_cast<int>(parts.size())) {
    std::abort();
  }
  return 0;
}
