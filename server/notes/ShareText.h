#pragma once
// The texts a share page shows, read from stored JSON without building it: a note's stored
// body or content may be megabytes shaped to cost hundreds of times more as a document (8 MiB
// of "[" took 745 MB to parse). These readers check the text once (JsonScan) and keep only the
// strings they need, so a page costs about the size of what it shows.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

namespace qx::server {

// The string values of `keys` among the top-level members of the JSON object `stored` (a
// repeated key: its last value); a key whose value is missing or not a string is left out, as
// is everything when `stored` is not a JSON object.
std::map<std::string, std::string> storedTexts(std::string_view stored,
                                               std::initializer_list<std::string_view> keys);

// The text to show of a note's stored "content": the texts of its entries in order (a picture
// as a mark), or the content itself when it is not in the entries format. Always valid UTF-8.
std::string noteText(std::string_view content);

// `text` with every byte that does not belong to a valid UTF-8 sequence replaced by U+FFFD (a
// valid text is handed back as it is, not copied).
std::string validUtf8(std::string text);

} // namespace qx::server
