#include "platform/database/LikePattern.h"

#include <array>
#include <cstring>
// DRAVON_PORTABLE_LIKE leaves SSE2 out where the machine has it, so that the
// path of machines without it is tested here as well.
#if defined(__SSE2__) && !defined(DRAVON_PORTABLE_LIKE)
#define LIKE_SSE2 1
#include <emmintrin.h>
#endif

namespace likepattern {
namespace {

constexpr std::uint32_t kAnyRun = '%';
constexpr std::uint32_t kAnyOne = '_';
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// What the engine reads every malformed sequence as.
constexpr std::uint32_t kReplacement = 0xFFFD;

// Letters compare without case, A-Z and a-z only, as the engine's LIKE does;
// both sides are folded once, so that matching compares for equality.
constexpr std::uint32_t Folded(std::uint32_t c) {
    return c - 'A' < 26 ? c + ('a' - 'A') : c;
}

// Folded() of each byte, for the text's bytes below 0x80.
constexpr std::array<unsigned char, 256> kFoldedBytes = [] {
    std::array<unsigned char, 256> table{};
    for (std::uint32_t b = 0; b < table.size(); ++b) {
        table[b] = static_cast<unsigned char>(Folded(b));
    }
    return table;
}();

inline const unsigned char* BytesOf(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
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
// So is every byte below 0x80 wherever it stands, which lets the matcher look
// for those byte by byte.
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

// Whether the text is all characters below 0x80 and no NUL, each of them a
// byte, as most texts are. Sixteen or eight bytes at a time: a top bit shows
// a byte of 0x80 or more, and so does a NUL once it is made 0xFF (compared
// with zero) or borrowed from (one taken from each byte).
bool IsPlainAscii(std::string_view text) {
    const unsigned char* bytes = BytesOf(text);
    const std::size_t size = text.size();
    std::size_t i = 0;
#if defined(LIKE_SSE2)
    if (size >= 16) {
        const auto flagged = [bytes](std::size_t at) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
            return _mm_movemask_epi8(_mm_or_si128(chunk, _mm_cmpeq_epi8(chunk, _mm_setzero_si128()))) != 0;
        };
        for (; i + 16 <= size; i += 16) {
            if (flagged(i)) {
                return false;
            }
        }
        return i == size || !flagged(size - 16);
    }
#endif
    if (size >= 8) {
        const auto flagged = [bytes](std::size_t at) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, sizeof word);
            constexpr std::uint64_t kOnes = 0x0101010101010101;
            return (((word - kOnes) & ~word) | word) & (kOnes << 7);
        };
        for (; i + 8 <= size; i += 8) {
            if (flagged(i)) {
                return false;
            }
        }
        return i == size || !flagged(size - 8);
    }
    for (; i < size; ++i) {
        if (bytes[i] == 0 || bytes[i] >= 0x80) {
            return false;
        }
    }
    return true;
}

inline bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Looks for a byte, a letter below 0x80 in either case.
class ByteFinder {
  public:
    explicit ByteFinder(unsigned char wanted)
        : mWanted(wanted),
          // Only a letter has a second case, which differs from it in this bit alone.
          mCaseBit(static_cast<unsigned>(wanted - 'a') < 26 ? 0x20 : 0x00) {
#if defined(LIKE_SSE2)
        mWantedBytes = _mm_set1_epi8(static_cast<char>(mWanted));
        mCaseBits = _mm_set1_epi8(static_cast<char>(mCaseBit));
#endif
    }

    // The first byte from `at` on that is the one wanted or a NUL; the text's
    // size when there is none.
    std::size_t FindOrNul(std::string_view text, std::size_t at) const {
        const unsigned char* bytes = BytesOf(text);
        const std::size_t size = text.size();
#if defined(LIKE_SSE2)
        if (size >= 16) {
            for (; at + 16 <= size; at += 16) {
                if (const unsigned found = Hits(bytes + at)) {
                    return at + static_cast<std::size_t>(__builtin_ctz(found));
                }
            }
            // The rest: the text's last sixteen bytes, less those before `at`.
            if (at < size) {
                const unsigned found = Hits(bytes + size - 16) >> (at - (size - 16));
                if (found != 0) {
                    return at + static_cast<std::size_t>(__builtin_ctz(found));
                }
            }
            return size;
        }
#endif
        for (; at < size; ++at) {
            if ((bytes[at] | mCaseBit) == mWanted || bytes[at] == 0) {
                return at;
            }
        }
        return size;
    }

  private:
#if defined(LIKE_SSE2)
    unsigned Hits(const unsigned char* sixteen) const {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
        const __m128i found = _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(chunk, mCaseBits), mWantedBytes),
                                           _mm_cmpeq_epi8(chunk, _mm_setzero_si128()));
        return static_cast<unsigned>(_mm_movemask_epi8(found));
    }

    __m128i mWantedBytes;
    __m128i mCaseBits;
#endif
    unsigned char mWanted;
    unsigned char mCaseBit;
};

}  // namespace

Pattern::Pattern(std::string_view pattern, std::optional<std::uint32_t> escape) : mEscape(escape) {
    mTokens.reserve(pattern.size());
    mSegments.push_back({0, 0});
    bool inRun = false;  // in a run of "%" and "_" that began with "%"
    std::size_t i = 0;
    while (HasCharacter(pattern, i)) {
        const std::uint32_t c = ReadCharacter(pattern, i);
        if (c == kAnyRun) {
            // A run of them means what one means.
            if (mSegments.size() == 1 || mSegments.back().count != 0) {
                mSegments.push_back({mTokens.size(), 0});
            }
            inRun = true;
            continue;
        }
        std::uint32_t character = c;
        Segment& segment = mSegments.back();
        if (c == kAnyOne && (c != escape || inRun)) {
            mTokens.push_back({Token::Kind::AnyOne});
            segment.ascii = false;
            if (segment.anyOnes == segment.count) {
                ++segment.anyOnes;
            } else {
                segment.restAscii = false;
            }
        } else {
            if (c == escape) {
                if (!HasCharacter(pattern, i)) {
                    mMatchesNothing = true;
                    return;
                }
                character = ReadCharacter(pattern, i);
            }
            character = Folded(character);
            const bool ascii = character < 0x80;
            mTokens.push_back({ascii ? Token::Kind::Ascii : Token::Kind::Wide, character});
            segment.ascii = segment.ascii && ascii;
            if (segment.anyOnes != segment.count) {
                segment.restAscii = segment.restAscii && ascii;
            }
            inRun = false;
        }
        ++segment.count;
        ++mFixed;
    }
}

template <bool kCounted>
std::size_t Pattern::MatchAt(const Token* token, const Token* end, bool ascii, std::string_view text,
                             std::size_t at, std::size_t& steps) const {
    const unsigned char* bytes = BytesOf(text);
    if (ascii) {
        // A byte for each; a NUL folds to itself, which no character of a pattern is.
        if (text.size() - at < static_cast<std::size_t>(end - token)) {
            return kNone;
        }
        for (; token != end; ++token, ++at) {
            if constexpr (kCounted) {
                ++steps;
            }
            if (kFoldedBytes[bytes[at]] != token->character) {
                return kNone;
            }
        }
        return at;
    }
    for (; token != end; ++token) {
        if constexpr (kCounted) {
            ++steps;
        }
        if (token->kind == Token::Kind::Ascii) {
            if (at == text.size() || kFoldedBytes[bytes[at]] != token->character) {
                return kNone;
            }
            ++at;
            continue;
        }
        if (!HasCharacter(text, at)) {
            return kNone;
        }
        const std::uint32_t c = ReadCharacter(text, at);
        if (token->kind == Token::Kind::Wide && c != token->character) {
            return kNone;
        }
    }
    return at;
}

template <bool kCounted>
std::size_t Pattern::Find(const Segment& segment, std::string_view text, std::size_t at, bool atEnd,
                          std::size_t& steps) const {
    // The "_" it begins with take the characters it begins with, whichever they
    // are: it fits first where the rest of it fits first, that many characters
    // on, as the engine takes them.
    for (std::size_t n = 0; n < segment.anyOnes; ++n) {
        if (!HasCharacter(text, at)) {
            return kNone;
        }
        if constexpr (kCounted) {
            ++steps;
        }
        ReadCharacter(text, at);
    }
    const Token* first = mTokens.data() + segment.first + segment.anyOnes;
    const Token* end = mTokens.data() + segment.first + segment.count;
    const auto passOver = [&text, &steps](std::size_t& from, std::size_t to) {
        if constexpr (kCounted) {
            for (; from < to; ReadCharacter(text, from)) {
                ++steps;
            }
        }
        from = to;
    };
    if (first == end) {
        // Only "_": they fit, at the end too.
        return at;
    }

    if (first->kind == Token::Kind::Ascii) {
        // Only where its first character is can the rest begin: such a byte is
        // that character wherever it stands.
        const ByteFinder finder(static_cast<unsigned char>(first->character));
        for (;; ++at) {
            const std::size_t found = finder.FindOrNul(text, at);
            passOver(at, found);
            if (found == text.size() || text[found] == 0) {
                return kNone;
            }
            if constexpr (kCounted) {
                ++steps;
            }
            const std::size_t after =
                MatchAt<kCounted>(first + 1, end, segment.restAscii, text, at + 1, steps);
            if (after != kNone && (!atEnd || !HasCharacter(text, after))) {
                return after;
            }
        }
    }

    if (first->character != kReplacement) {
        // A character above 0x80 has forms beside its own that the engine reads
        // as it (overlong ones, say), but each of them ends in the same byte:
        // 0x80 plus the character's last six bits, which no character below 0x80
        // holds (a lone such byte is itself the character of that value). So the
        // rest can begin only after that byte where it ends a character that
        // reads as the first. A continuation byte belongs to the lead byte before
        // its run of them, and stands alone where there is none; a run is walked
        // back once, up to where the last look ended.
        const ByteFinder finder(static_cast<unsigned char>(0x80 | (first->character & 0x3F)));
        const unsigned char* bytes = BytesOf(text);
        std::size_t lead = kNone;  // of the run that goes on at `from`; none where it stands alone
        for (std::size_t from = at;;) {
            const std::size_t found = finder.FindOrNul(text, from);
            if (found == text.size() || text[found] == 0) {
                passOver(at, found);
                return kNone;
            }
            std::size_t begin = found;
            while (begin > from && IsContinuation(bytes[begin - 1])) {
                --begin;
            }
            if (begin > from) {
                lead = bytes[begin - 1] >= 0xC0 ? begin - 1 : kNone;
            }
            from = found + 1;
            if (lead != kNone && from < text.size() && IsContinuation(bytes[from])) {
                continue;  // inside that lead byte's character
            }
            begin = lead != kNone ? lead : found;
            lead = kNone;
            std::size_t read = begin;
            if (ReadCharacter(text, read) != first->character) {
                continue;
            }
            passOver(at, begin);
            if constexpr (kCounted) {
                ++steps;
            }
            at = from;
            const std::size_t after = MatchAt<kCounted>(first + 1, end, segment.restAscii, text, at, steps);
            if (after != kNone && (!atEnd || !HasCharacter(text, after))) {
                return after;
            }
        }
    }

    // U+FFFD, which every malformed sequence is read as: tried at every character.
    for (; HasCharacter(text, at); ReadCharacter(text, at)) {
        const std::size_t after = MatchAt<kCounted>(first, end, false, text, at, steps);
        if (after != kNone && (!atEnd || !HasCharacter(text, after))) {
            return after;
        }
    }
    return kNone;
}

template <bool kCounted>
bool Pattern::Match(std::string_view text, std::size_t& steps) const {
    steps = 0;
    if (mMatchesNothing) {
        return false;
    }
    // A text with fewer characters than the pattern needs is refused unread. A
    // character takes at least one byte, and at most four in well-formed text,
    // so only a text of under four bytes per character needed is counted.
    if (text.size() < mFixed ||
        (mFixed > text.size() / 4 && !IsPlainAscii(text) && CharacterCount(text) < mFixed)) {
        return false;
    }

    // The pattern is its segments with a "%" between each two. The first takes
    // the text's first characters; each after it takes the first place after
    // the one before it where it fits, since whatever a later place leaves to
    // the rest, the first place leaves as well; the last, unless the pattern
    // ends with "%", the first such place where the text ends after it. So
    // each segment is tried at most once per character.
    std::size_t at = 0;
    if (const Segment& head = mSegments.front(); head.count != 0) {
        at = MatchAt<kCounted>(mTokens.data(), mTokens.data() + head.count, head.ascii, text, 0, steps);
        if (at == kNone) {
            return false;
        }
    }
    const std::size_t last = mSegments.size() - 1;
    if (last == 0) {
        return !HasCharacter(text, at);
    }
    for (std::size_t s = 1; s < last; ++s) {
        at = Find<kCounted>(mSegments[s], text, at, false, steps);
        if (at == kNone) {
            return false;
        }
    }
    return mSegments[last].count == 0 || Find<kCounted>(mSegments[last], text, at, true, steps) != kNone;
}

bool Pattern::Matches(std::string_view text) const {
    std::size_t steps = 0;
    return Match<false>(text, steps);
}

bool Pattern::Matches(std::string_view text, std::size_t& steps) const {
    return Match<true>(text, steps);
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
