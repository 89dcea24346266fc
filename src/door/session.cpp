/*
 * Fills a Session with constants in the text form the drop-file readers use, port "0" marking it
 * local.
 */
#include "door/session.h"

namespace scribble {

Session LocalSession() {
  Session session;
  session.UserName = "Unknown";
  session.UserLocation = "Nowhere";
  session.BaudText = "0 BAUD,N,8,1";
  session.PortText = "0";
  session.EmulationText = "1";
  session.MinutesLeftText = "20";
  session.DropFileKind = 0;
  return session;
}

}  // namespace scribble
