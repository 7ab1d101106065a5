#pragma once

#include <gtest/gtest.h>
#include <QUuid>

#include "document/Document.h"
#include "document/DocumentStorage.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "platform/crypto/TrustedRoots.h"
#include "platform/database/SQLiteDatabase.h"
#include "support/ChainIsolation.h"
#include "support/Items.h"
#include "support/Keystores.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"

using testsupport::KeyOf;
using testsupport::Load;

// A new keystore with helpers to load test certificates and keys and to look at
// the stored rows. Chains are built only from what a test loads.
class DocumentFixture : public testing::Test {
  protected:
    testsupport::ChainIsolation mChains;

    static const testsupport::TestPki& Pki() { return testsupport::TestPki::Get(); }

    // The RSA leaf with its intermediate and root, as a PKCS#12 import gives it.
    static CertificatePtr LeafWithChain() {
        auto cert = Certificate::FromPFX(Pki().pfxWithPassword, Pki().password);
        EXPECT_TRUE(cert);
        return cert;
    }

    SQLiteDatabase& Database() { return DocumentStorage::Connection(mDocument); }

    qint64 Count(const QString& sql, const QVariantList& values = {}) {
        return Database().SelectSQL(sql, values).ColumnAt(0).IntegerValue();
    }

    // The folder paths an item is linked to, sorted.
    QStringList LinkedPaths(const QString& linkTable, const QString& idColumn, const QString& id) {
        QStringList paths;
        for (const DatabaseRow& row : Database().SelectSQL(
                 QStringLiteral(
                     "SELECT path FROM %1 JOIN folders USING (folder_uuid) WHERE %2 = ?1 ORDER BY path;")
                     .arg(linkTable, idColumn),
                 {id})) {
            paths.append(row.Column(QStringLiteral("path")).StringValue());
        }
        return paths;
    }

    QStringList CertificateFolders(const CertificatePtr& cert) {
        return LinkedPaths(QStringLiteral("certificate_folders"), QStringLiteral("thumbprint"),
                           cert->Thumbprint());
    }

    QStringList StoredFolderPaths() {
        QStringList paths;
        for (const DatabaseRow& row :
             Database().SelectSQL(QStringLiteral("SELECT path FROM folders ORDER BY path;"))) {
            paths.append(row.Column(QStringLiteral("path")).StringValue());
        }
        return paths;
    }

    QString StoreKeyWithoutThumbprint(const testsupport::KeyHandle& key, const QString& label) {
        return testsupport::StoreKeyWithoutThumbprint(mDocument, key, label);
    }

    // Records the statements the document runs from now on.
    QStringList& Trace() {
        Database().SetTraceHandler([this](const QString& sql) { mTrace.append(sql); });
        return mTrace;
    }

    Document mDocument;
    QStringList mTrace;
};
