/*
 * Describes what the export save dialogs offer: a fixed table of certificate export formats, each
 * with its menu text and the file-type accessors its dialog uses, plus the types for key export.
 * Entries hold pointers to accessors rather than types, so the tables can be built before
 * AppFileTypes::Initialize, and FilterOf resolves the types only when it is called.
 */
#include "ui/ExportFormats.h"

#include <QStringList>

#include "ui/AppFileTypes.h"

namespace {
using Formats = CertificateExportOptions::ExportFormats;
}

QString FilterOf(const ExportFileTypes& types) {
    QStringList names;
    for (const auto type : types) {
        // Each accessor is called now; a null result (types not built yet) is skipped, so the
        // filter can come out empty.
        if (const auto fileType = type()) {
            names.append(fileType->Name());
        }
    }
    return names.join(QLatin1Char(';'));
}

const std::vector<CertificateExportFormat>& CertificateExportFormats() {
    static const std::vector<CertificateExportFormat> formats{
        {Formats::PFX, QStringLiteral("PFX / P12"), {&AppFileTypes::PFX, &AppFileTypes::P12}},
        {Formats::PEM,
         QStringLiteral("PEM / CRT / CER"),
         {&AppFileTypes::CRT, &AppFileTypes::CERT, &AppFileTypes::CER, &AppFileTypes::PEM}},
        {Formats::DER, QStringLiteral("DER"), {&AppFileTypes::DER}},
    };
    return formats;
}

// Exact, case-sensitive match on the menu text. The returned pointer stays valid because the table
// is a function-local static that is never changed.
const CertificateExportFormat* CertificateExportFormatNamed(const QString& menuText) {
    for (const CertificateExportFormat& format : CertificateExportFormats()) {
        if (format.menuText == menuText) {
            return &format;
        }
    }
    return nullptr;
}

const CertificateExportFormat* CertificateExportFormatOf(Formats value) {
    for (const CertificateExportFormat& format : CertificateExportFormats()) {
        if (format.format == value) {
            return &format;
        }
    }
    return nullptr;
}

const ExportFileTypes& KeyExportFileTypes() {
    static const ExportFileTypes types{&AppFileTypes::PEM, &AppFileTypes::KEY};
    return types;
}
