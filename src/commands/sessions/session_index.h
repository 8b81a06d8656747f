#pragma once
// The session list from the index file's text, read event by event: no tree of the whole index is
// built, so a repository's index of hundreds of thousands of entries costs its records and no more.
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmir {

// The JSON text of the list get_session_list answers for this index text (already checked as UTF-8):
// the records most recently active first, byte for byte what writing session_record of every entry of
// the parsed index, sorted, gives. The JSON reader's message when the text is not JSON.
Result<std::string> session_list_text(std::string_view index);

}  // namespace velmir
