// Storing a certificate chain collected from the vendor's service.
#include "document/Document.h"
#include "document/FolderPaths.h"
#include "document/TransactionBracket.h"
#include "model/Certificate.h"
#include "model/QueryClause.h"
#include "platform/core/Exceptions.h"

namespace {

// By what the certificate is, not where it stood in the reply: a reply whose
// root did not parse must not put an intermediate among the roots.
QString CollectedFolder(const Certificate& cert, const QString& folder) {
    if (cert.IsRoot()) {
        return folderpaths::kRoots;
    }
    if (cert.IsCertificateAuthority()) {
        return folderpaths::kIntermediates;
    }
    return folder;
}

}  // namespace

void Document::KeepStoredDescription(const CertificatePtr& cert) {
    const std::vector<CertificatePtr> stored =
        GetCertificates(QString(),
                        std::make_shared<QueryMatch>(QStringLiteral("thumbprint"),
                                                     QueryMatch::Operators::Equals, cert->Thumbprint()),
                        QStringLiteral("expires"), true, 1, 0);
    if (!stored.empty()) {
        cert->SetDescription(stored.front()->Description());
    }
}

void Document::SaveCollectedChain(const std::vector<CertificatePtr>& chain, const QString& folder) {
    for (const CertificatePtr& cert : chain) {
        if (!cert) {
            throw NilObjectException(QStringLiteral("The collected chain holds no certificate."));
        }
    }
    if (chain.empty()) {
        return;
    }
    mTransactions->Run([&] {
        for (const CertificatePtr& cert : chain) {
            // Collecting a chain again must not cost the descriptions the user gave.
            KeepStoredDescription(cert);
            SaveCertificate(cert);
            AddToFolder(cert, CollectedFolder(*cert, folder));
        }
    });
}
