#include "support/Files.h"

#include <gtest/gtest.h>
#include <QFile>

namespace testsupport {

QByteArray ReadBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        ADD_FAILURE() << "cannot write " << path.toStdString();
    }
}

QString FixturePath(const QString& name) {
    return QStringLiteral(DRAVON_FIXTURES_DIR "/") + name;
}

}  // namespace testsupport
