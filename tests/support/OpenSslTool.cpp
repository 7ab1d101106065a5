/*
 * Runs the installed openssl executable as a child process, feeds it input on standard input and
 * collects its merged output. It then parses the fingerprint output into bare hex digits. A result
 * with started false means the tool was not found or could not be launched.
 */
#include "support/OpenSslTool.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace testsupport {

ToolResult RunOpenSsl(const QStringList& arguments, const QByteArray& input) {
    ToolResult result;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (program.isEmpty()) {
        return result;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        return result;
    }
    result.started = true;
    process.write(input);
    // Closing the write channel ends openssl's input; without it the tool would keep waiting for
    // more PEM, and waitForFinished(-1), which has no timeout, would never return.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    // A crash reports -1, the same as the default, so it can never pass as exit code 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.output = process.readAll();
    return result;
}

QString OpenSslSha1Fingerprint(const QByteArray& certificatePem) {
    const ToolResult result = RunOpenSsl({QStringLiteral("x509"), QStringLiteral("-noout"),
                                          QStringLiteral("-fingerprint"), QStringLiteral("-sha1")},
                                         certificatePem);
    if (!result.started || result.exitCode != 0) {
        return {};
    }
    // "SHA1 Fingerprint=AB:CD:..."
    const auto match =
        QRegularExpression(QStringLiteral("=([0-9A-Fa-f:]+)")).match(QString::fromLatin1(result.output));
    // For example, "SHA1 Fingerprint=AB:cd:EF" yields "ABCDEF".
    return match.hasMatch() ? match.captured(1).remove(QLatin1Char(':')).toUpper() : QString();
}

}  // namespace testsupport
