#pragma once

#include <string_view>

// SQLite's `text LIKE pattern ESCAPE '\'`, decided as the engine decides it, for
// patterns of any length: the engine refuses a pattern of more than 50,000
// bytes. "%" stands for any run of characters, "_" for any one character, and
// "\" makes the character after it stand for itself (a pattern that ends in a
// lone "\" matches nothing). A-Z and a-z match each other; every other
// character matches only itself. Both texts are UTF-8, read as the engine reads
// them, up to the first NUL.
//
// Every connection offers it as the SQL function unbounded_like(pattern, text),
// NULL when either is NULL.
namespace likepattern {

bool Matches(std::string_view pattern, std::string_view text);

}  // namespace likepattern
