#include "platform/database/LikePattern.h"

namespace likepattern {
namespace {

constexpr std::uint32_t kAnyRun = '%';
constexpr std::uint32_t kAnyOne = '_';

// Letters compare without case, A-Z and a-z only, as the engine's LIKE does;
// both sides are folded once, so that matching compares for equality.
inline std::uint32_t Folded(std::uint32_t c) {
    return c - 'A' < 26 ? c + ('a' - 'A') : c;
}

// Whether a text has a character at byte `i`: the engine's reading stops at a NUL.
inline bool HasCharacter(std::string_view text, std::size_t i) {
    return i < text.size() && text[i] != 0;
}

// The character of a UTF-8 text that begins with the lead byte at byte `i`,
// moving `i` past it, as the engine reads it: the lead byte takes every
// continuation byte after it, and what decodes to an overlong form, a
// surrogate, U+FFFE or U+FFFF reads as U+FFFD.
std::uint32_t ReadLongCharacter(std::string_view text, std::size_t& i) {
    std::uint32_t c = static_cast<unsigned char>(text[i++]);
    // The payload bits of the lead byte; 0xFE and 0xFF carry none.
    c &= c < 0xE0 ? 0x1F : c < 0xF0 ? 0x0F : c < 0xF8 ? 0x07 : c < 0xFC ? 0x03 : c < 0xFE ? 0x01 : 0x00;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) {
        c = (c << 6) + (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    if (c < 0x80 || (c & 0xFFFFF800) == 0xD800 || (c & 0xFFFFFFFE) == 0xFFFE) {
        c = 0xFFFD;
    }
    return c;
}

// The character at byte `i` (HasCharacter), moving `i` past it. A byte below
// 0xC0 is a character of its own, a continuation byte with no lead included.
inline std::uint32_t ReadCharacter(std::string_view text, std::size_t& i) {
    const std::uint32_t c = static_cast<unsigned char>(text[i]);
    if (c < 0xC0) {
        ++i;
        return c;
    }
    return ReadLongCharacter(text, i);
}

std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; HasCharacter(text, i); ReadCharacter(text, i)) {
        ++count;
    }
    return count;
}

}  // namespace

Pattern::Pattern(std::string_view pattern, std::optional<std::uint32_t> escape) : mEscape(escape) {
    mTokens.reserve(pattern.size());
    bool inRun = false;  // in a run of "%" and "_" that began with "%"
    std::size_t i = 0;
    while (HasCharacter(pattern, i)) {
        const std::uint32_t c = ReadCharacter(pattern, i);
        if (c == kAnyRun) {
            // A run of them means what one means.
            if (mTokens.empty() || mTokens.back().kind != Token::Kind::AnyRun) {
                mTokens.push_back({Token::Kind::AnyRun});
            }
            inRun = true;
            continue;
        }
        if (c == kAnyOne && (c != escape || inRun)) {
            mTokens.push_back({Token::Kind::AnyOne});
        } else if (c == escape) {
            if (!HasCharacter(pattern, i)) {
                mMatchesNothing = true;
                return;
            }
            mTokens.push_back({Token::Kind::Character, Folded(ReadCharacter(pattern, i))});
            inRun = false;
        } else {
            mTokens.push_back({Token::Kind::Character, Folded(c)});
            inRun = false;
        }
        ++mFixed;
    }
}

bool Pattern::Matches(std::string_view text, std::size_t& steps) const {
    steps = 0;
    if (mMatchesNothing) {
        return false;
    }
    // A text with fewer characters than the pattern needs is refused unread. A
    // character takes at least one byte, and at most four in well-formed text,
    // so only a text of under four bytes per character needed is counted.
    if (text.size() < mFixed || (mFixed > text.size() / 4 && CharacterCount(text) < mFixed)) {
        return false;
    }

    // Left to right, each token taking the first character that fits. On a
    // miss, only the latest "%" is tried again, one character further on: the
    // text before it is matched as early as it can be, and whatever an earlier
    // "%" could take more, this one can take as well. So each "%" is tried at
    // most once per character, never in combination with the others. `at` and
    // `runFrom` are byte positions; characters are read as they are reached.
    const std::size_t count = mTokens.size();
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t p = 0;
    std::size_t at = 0;
    std::size_t afterRun = kNone;  // the token after the latest "%"
    std::size_t runFrom = 0;       // where the text after that "%" begins
    std::size_t taken = 0;         // steps, counted here where they stay in a register
    const auto answer = [&](bool matches) {
        steps = taken;
        return matches;
    };
    while (HasCharacter(text, at)) {
        ++taken;
        if (p < count) {
            const Token& token = mTokens[p];
            if (token.kind == Token::Kind::AnyRun) {
                afterRun = ++p;
                runFrom = at;
                continue;
            }
            if (p == afterRun && token.kind == Token::Kind::Character) {
                // What the loop would do, in short: the latest "%" takes each
                // character up to the first that this token fits.
                const std::uint32_t wanted = token.character;
                if (wanted < 0x80) {
                    // Only a byte below 0x80 can be it, and such a byte is a
                    // character of its own: the others pass unread.
                    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
                    while (Folded(bytes[at]) != wanted) {
                        ++at;
                        if (!HasCharacter(text, at)) {
                            return answer(false);
                        }
                        taken += (bytes[at] & 0xC0) != 0x80;  // a character begins here
                    }
                }
                std::size_t next = at;
                while (Folded(ReadCharacter(text, next)) != wanted) {
                    at = next;
                    if (!HasCharacter(text, at)) {
                        return answer(false);
                    }
                    ++taken;
                }
                runFrom = at;
                ++p;
                at = next;
                continue;
            }
            std::size_t next = at;
            const std::uint32_t c = ReadCharacter(text, next);
            if (token.kind == Token::Kind::AnyOne || token.character == Folded(c)) {
                ++p;
                at = next;
                continue;
            }
        }
        if (afterRun == kNone) {
            return answer(false);
        }
        p = afterRun;
        ReadCharacter(text, runFrom);
        at = runFrom;
    }
    while (p < count && mTokens[p].kind == Token::Kind::AnyRun) {
        ++p;
    }
    return answer(p == count);
}

std::optional<std::uint32_t> EscapeCharacter(std::string_view text) {
    std::size_t i = 0;
    if (!HasCharacter(text, i)) {
        return std::nullopt;
    }
    const std::uint32_t c = ReadCharacter(text, i);
    if (HasCharacter(text, i)) {
        return std::nullopt;
    }
    return c;
}

}  // namespace likepattern
