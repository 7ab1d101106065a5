/*
 * Keeps the code's folder-path comparisons in step with the keystore's NOCASE collation. Paths are
 * normalized to end in "/", folded by lowering only A-Z, and compared through that folded form.
 * Range and reorder helpers build on those rules.
 */
#include "document/FolderPaths.h"

#include <algorithm>

namespace folderpaths {

const QString kRoots = QStringLiteral("Roots");
const QString kIntermediates = QStringLiteral("Intermediates");

QString Normalized(const QString& path) {
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Example: "Certs/" gives low "Certs/" and high "Certs0", since '0' is the character after '/'. So
// "Certs/Web/" lies between them and "Certsx/" does not. The path must already end in "/", or
// chopped(1) drops a real letter.
PrefixRange RangeBelow(const QString& normalizedPath) {
    // Every path below ends in "/"; "0" is the character after it.
    return {normalizedPath, normalizedPath.chopped(1) + QLatin1Char('0')};
}

namespace {

char16_t FoldedCharacter(char16_t c) {
    return c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
}

}  // namespace

QString Folded(const QString& path) {
    const auto* const text = reinterpret_cast<const char16_t*>(path.constData());
    const qsizetype size = path.size();
    qsizetype first = 0;
    // Finds the first character that folding changes; a path with no A-Z passes through untouched.
    while (first < size && FoldedCharacter(text[first]) == text[first]) {
        ++first;
    }
    if (first == size) {
        return path;  // shared, not copied
    }
    QString folded(size, Qt::Uninitialized);
    char16_t* const out = reinterpret_cast<char16_t*>(folded.data());
    for (qsizetype i = 0; i < size; ++i) {
        out[i] = FoldedCharacter(text[i]);
    }
    return folded;
}

bool IsFoldedForm(QStringView name, const QString& folded) {
    if (name.size() != folded.size()) {
        return false;
    }
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (FoldedCharacter(name[i].unicode()) != folded[i].unicode()) {
            return false;
        }
    }
    return true;
}

bool SamePath(const QString& a, const QString& b) {
    // Folding keeps length, so unequal sizes can never match and no folded copies are made for
    // them.
    return a.size() == b.size() && Folded(a) == Folded(b);
}

// The prefix test ignores case: "ROOTS/a" starts with "roots/".
bool StartsWith(const QString& path, const QString& prefix) {
    return path.size() >= prefix.size() && SamePath(path.left(prefix.size()), prefix);
}

void LeadWithChainFolders(QStringList& names, std::vector<std::size_t>* order) {
    if (names.size() <= 2) {
        return;
    }
    // Roots is moved first and Intermediates after it, so the list ends as Intermediates, Roots,
    // then the rest in their old order.
    for (const QString& leader : {kRoots, kIntermediates}) {
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (SamePath(names.at(i), leader)) {
                names.move(i, 0);
                // The match is respelt as the constant, so "roots" shows as "Roots".
                names[0] = leader;
                if (order != nullptr) {
                    // Rotating [0, i+1) so that element i comes first mirrors names.move(i, 0);
                    // order needs at least as many entries as names.
                    std::rotate(order->begin(), order->begin() + i, order->begin() + i + 1);
                }
                break;
            }
        }
    }
}

}  // namespace folderpaths
