#pragma once

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>

namespace testsupport {

// One PEM block of a text: its label ("CERTIFICATE", "ENCRYPTED PRIVATE KEY")
// and the whole block with its line break.
struct PemBlock {
    QString label;
    QString text;
};

// The PEM blocks of a text, in order.
inline QList<PemBlock> PemBlocks(const QByteArray& text) {
    static const QRegularExpression block(
        QStringLiteral("-----BEGIN ([A-Z ]+)-----[^-]+-----END \\1-----\\n"));
    QList<PemBlock> blocks;
    auto matches = block.globalMatch(QString::fromUtf8(text));
    while (matches.hasNext()) {
        const auto match = matches.next();
        blocks.append({match.captured(1), match.captured(0)});
    }
    return blocks;
}

}  // namespace testsupport
