/*
 * Keeps references to the console and input, which must outlive it.
 */
#include "widgets/widgets.h"

namespace scribble {

Widgets::Widgets(Console& console, ConsoleInput& input) : console_(console), input_(input) {}

void Widgets::SendBackspaces(int count) {
  console_.SendBackspaces(count);
}

}  // namespace scribble
