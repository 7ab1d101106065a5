#pragma once

#include <QString>

// What a certificate export writes, and what the keystore can offer for it.
struct CertificateExportOptions {
    enum class ExportFormats : qint64 {
        PFX = 0,  // PKCS#12
        PEM = 1,  // concatenated PEM text
        DER = 2,  // the certificate's DER alone
    };

    ExportFormats Format = ExportFormats::PFX;
    bool IncludeIntermediates = false;
    bool IncludePrivateKey = false;
    bool IncludeRoot = false;
    bool IntermediatesAvailable = false;
    // PKCS#12: the file's password; PEM: encrypts the private key when not empty.
    QString Password;
    bool PrivateKeyAvailable = false;
    bool RootAvailable = false;
};
