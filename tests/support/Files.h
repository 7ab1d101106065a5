#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

// Whole-file helpers for tests; they fail the current test on error.
QByteArray ReadBytes(const QString& path);
void WriteBytes(const QString& path, const QByteArray& bytes);

// The path of a committed fixture file in tests/fixtures.
QString FixturePath(const QString& name);

}  // namespace testsupport
