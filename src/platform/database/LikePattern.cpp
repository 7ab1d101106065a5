#include "platform/database/LikePattern.h"

#include <cstdint>
#include <vector>

namespace likepattern {
namespace {

constexpr std::uint32_t kAnyRun = '%';
constexpr std::uint32_t kAnyOne = '_';
constexpr std::uint32_t kEscape = '\\';

// The characters of a UTF-8 text as the engine reads them: a lead byte takes
// every continuation byte after it, and what decodes to an overlong form, a
// surrogate, U+FFFE or U+FFFF reads as U+FFFD; reading stops at a NUL.
std::vector<std::uint32_t> Characters(std::string_view text) {
    std::vector<std::uint32_t> characters;
    characters.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t c = static_cast<unsigned char>(text[i++]);
        if (c == 0) {
            break;
        }
        if (c >= 0xC0) {
            // The payload bits of the lead byte; 0xFE and 0xFF carry none.
            c &= c < 0xE0   ? 0x1F
                 : c < 0xF0 ? 0x0F
                 : c < 0xF8 ? 0x07
                 : c < 0xFC ? 0x03
                 : c < 0xFE ? 0x01
                            : 0x00;
            while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
                c = (c << 6) + (static_cast<unsigned char>(text[i++]) & 0x3F);
            }
            if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) {
                c = 0xFFFD;
            }
        }
        characters.push_back(c);
    }
    return characters;
}

std::uint32_t Lower(std::uint32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool SameCharacter(std::uint32_t a, std::uint32_t b) {
    return a == b || (a < 0x80 && b < 0x80 && Lower(a) == Lower(b));
}

struct Token {
    enum class Kind { AnyRun, AnyOne, Character } kind;
    std::uint32_t character = 0;
};

}  // namespace

bool Matches(std::string_view pattern, std::string_view text) {
    std::vector<Token> tokens;
    std::size_t fixed = 0;  // characters the text needs at least
    {
        const std::vector<std::uint32_t> characters = Characters(pattern);
        tokens.reserve(characters.size());
        for (std::size_t i = 0; i < characters.size(); ++i) {
            const std::uint32_t c = characters[i];
            if (c == kAnyRun) {
                // A run of them means what one means.
                if (tokens.empty() || tokens.back().kind != Token::Kind::AnyRun) {
                    tokens.push_back({Token::Kind::AnyRun});
                }
            } else if (c == kAnyOne) {
                tokens.push_back({Token::Kind::AnyOne});
                ++fixed;
            } else if (c == kEscape) {
                if (++i == characters.size()) {
                    return false;
                }
                tokens.push_back({Token::Kind::Character, characters[i]});
                ++fixed;
            } else {
                tokens.push_back({Token::Kind::Character, c});
                ++fixed;
            }
        }
    }
    const std::vector<std::uint32_t> characters = Characters(text);
    const std::size_t length = characters.size();
    if (length < fixed) {
        return false;
    }

    // Between the "%" the pattern falls into pieces of a fixed length, one
    // character per token: the first piece must stand at the text's start, the
    // last at its end, and each piece between them anywhere after the one
    // before. Taking each of those as early as it fits never costs a match.
    struct Piece {
        std::size_t first;
        std::size_t last;  // one past, in tokens
        std::size_t Length() const { return last - first; }
    };
    std::vector<Piece> pieces{{0, 0}};
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == Token::Kind::AnyRun) {
            pieces.push_back({i + 1, i + 1});
        } else {
            pieces.back().last = i + 1;
        }
    }
    const auto standsAt = [&](const Piece& piece, std::size_t at) {
        for (std::size_t i = piece.first; i < piece.last; ++i, ++at) {
            if (tokens[i].kind == Token::Kind::Character &&
                !SameCharacter(tokens[i].character, characters[at])) {
                return false;
            }
        }
        return true;
    };
    const Piece& head = pieces.front();
    if (pieces.size() == 1) {
        return length == head.Length() && standsAt(head, 0);
    }
    const Piece& tail = pieces.back();
    // The fixed count covers both, so they fit without overlapping.
    if (!standsAt(head, 0) || !standsAt(tail, length - tail.Length())) {
        return false;
    }
    std::size_t from = head.Length();
    const std::size_t end = length - tail.Length();
    std::size_t after = fixed - head.Length() - tail.Length();  // what the pieces between still take
    for (std::size_t p = 1; p + 1 < pieces.size(); ++p) {
        const Piece& piece = pieces[p];
        after -= piece.Length();
        if (end < from + piece.Length() + after) {
            return false;
        }
        const std::size_t latest = end - after - piece.Length();
        std::size_t at = from;
        while (at <= latest && !standsAt(piece, at)) {
            ++at;
        }
        if (at > latest) {
            return false;
        }
        from = at + piece.Length();
    }
    return true;
}

}  // namespace likepattern
