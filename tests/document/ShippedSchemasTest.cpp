#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <map>
#include <string>

#include "document/Document.h"
#include "support/QtPrinters.h"

namespace {

// The schema scripts by number, with the SHA-256 of each. Keystores made by a
// shipped script exist, and opening one runs only the scripts after its version,
// so a shipped script never changes: a change to the schema is a new numbered
// script, with its line added here.
const std::map<qint64, std::string> kRecorded = {
    {1, "c0c60e9352b375c024ae522c5c652d2c5c9b4328944a8e54d2b90bb90220335e"},
};

const QDir kScripts(QStringLiteral(DRAVON_FIXTURES_DIR "/../../resources/schemas"));

TEST(ShippedSchemasTest, EveryScriptIsAsRecorded) {
    for (const auto& [number, sha256] : kRecorded) {
        const QString name = QStringLiteral("%1.sql").arg(number);
        SCOPED_TRACE(name.toStdString());
        QFile script(kScripts.filePath(name));
        ASSERT_TRUE(script.open(QIODevice::ReadOnly)) << script.errorString().toStdString();
        EXPECT_EQ(
            QCryptographicHash::hash(script.readAll(), QCryptographicHash::Sha256).toHex().toStdString(),
            sha256)
            << name.toStdString()
            << " has shipped and must not change: put the change in a new numbered script instead.";
    }
}

// Opening runs the scripts 1 to the document's version in turn: one missing,
// or one beyond that version, would never run.
TEST(ShippedSchemasTest, TheScriptsAreNumberedUpToTheDocumentsVersionAndRecorded) {
    QStringList expected;
    for (qint64 i = 1; i <= Document::kSchemaVersion; ++i) {
        expected.append(QStringLiteral("%1.sql").arg(i));
        EXPECT_TRUE(kRecorded.contains(i)) << i << ".sql has no line in kRecorded";
    }
    QStringList found = kScripts.entryList({QStringLiteral("*.sql")}, QDir::Files);
    std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return a.section(QLatin1Char('.'), 0, 0).toLongLong() <
               b.section(QLatin1Char('.'), 0, 0).toLongLong();
    });
    EXPECT_EQ(found, expected);
    EXPECT_EQ(qint64(kRecorded.size()), Document::kSchemaVersion);
}

}  // namespace
