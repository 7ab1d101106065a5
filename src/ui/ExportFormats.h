#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "model/CertificateExportOptions.h"

class FileType;

// The file types a save dialog offers for an export, in the order offered.
using ExportFileTypes = std::vector<std::shared_ptr<FileType> (*)()>;

// The dialog filter of the types: their names joined by ";". Types not built
// yet (before AppFileTypes::Initialize) are left out.
QString FilterOf(const ExportFileTypes& types);

// A format a certificate is exported in: the row the export sheet offers it
// under, and the file types of the save dialog that follows.
struct CertificateExportFormat {
    CertificateExportOptions::ExportFormats format;
    QString menuText;
    ExportFileTypes fileTypes;
};

// In the order the export sheet lists them; PKCS#12 first.
const std::vector<CertificateExportFormat>& CertificateExportFormats();
// The format offered under this row text, or null.
const CertificateExportFormat* CertificateExportFormatNamed(const QString& menuText);
// The format's entry, or null for a value that is no format.
const CertificateExportFormat* CertificateExportFormatOf(CertificateExportOptions::ExportFormats format);

// A private or public key is saved as PEM or as DER, whichever the file's name
// asks for, under these types.
const ExportFileTypes& KeyExportFileTypes();
