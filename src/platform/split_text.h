#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scribble {

// Splits `text` on `delimiter` into at most `count` parts (count in: the most parts; out:
// the number made). Each delimiter found before the maximum is reached ends a part, which
// may be empty; what follows the last one found becomes one more part when there is room
// and the text is not empty. When the delimiters alone reach the maximum the rest of the
// text is dropped. The empty text, or a maximum below 1, gives no parts.
void SplitText(std::string_view text, std::vector<std::string>& parts, int& count, char delimiter);

}  // namespace scribble
