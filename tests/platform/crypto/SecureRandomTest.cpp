/*
 * Checks SecureRandom's two outputs: each UUID matches the lowercase version-4 form and 200 in a
 * row are all distinct, and Bytes returns exactly the asked length, differing between draws and
 * empty for zero or negative lengths.
 */
#include "platform/crypto/SecureRandom.h"

#include <gtest/gtest.h>
#include <QRegularExpression>
#include <QSet>

namespace {

TEST(SecureRandomTest, UuidsAreLowerCaseVersion4AndDistinct) {
    const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString uuid = SecureRandom::Uuid();
        EXPECT_TRUE(form.match(uuid).hasMatch()) << uuid.toStdString();
        seen.insert(uuid);
    }
    // A set of 200 means no UUID repeated.
    EXPECT_EQ(seen.size(), 200);
}

TEST(SecureRandomTest, BytesHaveTheAskedLength) {
    const QByteArray a = SecureRandom::Bytes(32);
    const QByteArray b = SecureRandom::Bytes(32);
    EXPECT_EQ(a.size(), 32);
    EXPECT_NE(a, b);
    EXPECT_TRUE(SecureRandom::Bytes(0).isEmpty());
    EXPECT_TRUE(SecureRandom::Bytes(-1).isEmpty());
}

}  // namespace
