#pragma once

#include <QByteArray>
#include <QStringList>

namespace testsupport {

// The openssl command-line tool, as an independent reader of what the code under test writes.
struct ToolResult {
    bool started = false;  // false when the tool is not installed
    int exitCode = -1;
    QByteArray output;  // standard output and standard error together
};

ToolResult RunOpenSsl(const QStringList& arguments, const QByteArray& input = {});

// The SHA-1 fingerprint that `openssl x509 -fingerprint -sha1` prints for the PEM certificate, as
// 40 upper-case hexadecimal digits; empty when the tool fails.
QString OpenSslSha1Fingerprint(const QByteArray& certificatePem);

}  // namespace testsupport
