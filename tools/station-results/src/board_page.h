// The line page: its HTML, style and script, served from the binary. The
// page draws what the board's JSON holds and nothing else; every text from
// the data goes in as text (never as markup).
#pragma once

namespace results {

extern const char* const kBoardHtml;
extern const char* const kBoardScript;

}  // namespace results
