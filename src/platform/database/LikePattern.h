#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// SQLite's LIKE, decided as the engine decides it, in time bounded by the
// text's length times the pattern's: the engine's own matcher backtracks
// without bound on a pattern of several "%" (a search text of a dozen
// characters could hold a window for minutes) and refuses patterns of more
// than 50,000 bytes. Every connection offers it as the SQL function like(),
// with and without ESCAPE, in place of the engine's (SQLiteDatabase.cpp).
//
// "%" stands for any run of characters, "_" for any one character, and the
// escape character makes the character after it stand for itself (a pattern
// that ends in a lone escape matches nothing). A-Z and a-z match each other;
// every other character matches only itself. Both texts are UTF-8, read as the
// engine reads them, up to the first NUL. Where the engine gives "%" and "_"
// precedence over an escape character that is one of them, so does this: with
// ESCAPE '%', "%" is still a wildcard, and with ESCAPE '_', a "_" in a run
// that begins with "%" is still a wildcard.
//
// One difference is left on purpose: after a "%", the engine looks for U+0080
// byte by byte and so finds it inside other characters (U+0140 ends in the
// same byte); here characters are only ever whole.
namespace likepattern {

// A pattern decoded once, for the rows of a statement.
class Pattern {
  public:
    // `escape` is the ESCAPE character; none for LIKE without ESCAPE.
    Pattern(std::string_view pattern, std::optional<std::uint32_t> escape);

    std::optional<std::uint32_t> Escape() const { return mEscape; }

    bool Matches(std::string_view text) const;
    // The same, counting in `steps` the comparisons it made: at most
    // (characters of the text + 1) * (characters of the pattern + 1).
    bool Matches(std::string_view text, std::size_t& steps) const;

  private:
    // A character of the pattern other than "%": "_", a character below 0x80
    // (which only ever matches one byte of the text) or one above it.
    struct Token {
        enum class Kind : std::uint8_t { AnyOne, Ascii, Wide } kind;
        std::uint32_t character = 0;  // folded
    };
    // The tokens between two "%" or an end of the pattern and a "%": a
    // character of the text for each.
    struct Segment {
        std::size_t first = 0;  // in mTokens
        std::size_t count = 0;
        bool ascii = true;  // only characters below 0x80: a byte of the text each
        // The "_" it begins with, and whether the tokens after its first other
        // character are all Ascii.
        std::size_t anyOnes = 0;
        bool restAscii = true;
    };

    // Counting steps or not: the same matcher.
    template <bool kCounted>
    bool Match(std::string_view text, std::size_t& steps) const;
    // Where the tokens from `token` to `end` (all Ascii, when `ascii`) end
    // when they begin at byte `at`, or kNone when they do not match there.
    template <bool kCounted>
    std::size_t MatchAt(const Token* token, const Token* end, bool ascii, std::string_view text,
                        std::size_t at, std::size_t& steps) const;
    // Where the segment ends at its first match from byte `at` on, or kNone.
    // With `atEnd`, whether it matches where the text ends: kNone or not.
    template <bool kCounted>
    std::size_t Find(const Segment& segment, std::string_view text, std::size_t at, bool atEnd,
                     std::size_t& steps) const;

    std::optional<std::uint32_t> mEscape;
    std::vector<Token> mTokens;
    // The tokens before the first "%" (none when the pattern begins with one),
    // then those after each "%"; a run of "%" is one.
    std::vector<Segment> mSegments;
    std::size_t mFixed = 0;  // characters a text needs at least
    bool mMatchesNothing = false;
};

// The character an ESCAPE text names; none when the text is not exactly one
// character, which the engine refuses.
std::optional<std::uint32_t> EscapeCharacter(std::string_view text);

}  // namespace likepattern
