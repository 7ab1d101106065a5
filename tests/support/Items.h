#pragma once

// Header only: it needs the model, which the test programs of the layers below
// it do not link.

#include <gtest/gtest.h>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "support/TestPki.h"
#include "support/X509Names.h"

namespace testsupport {

// A test identity's certificate loaded on its own: its chain is itself unless
// its issuers are stored in the keystore it is saved in.
inline std::shared_ptr<Certificate> Load(const TestIdentity& identity) {
    auto cert = Certificate::FromPEM(identity.certPem);
    EXPECT_TRUE(cert) << identity.commonName.toStdString();
    return cert;
}

// A test identity's private key, labelled `label` when one is given (else as
// an import labels it).
inline std::shared_ptr<KeyPair> KeyOf(const TestIdentity& identity, const QString& label = {}) {
    auto key = KeyPair::FromPEM(identity.keyPem, QString());
    EXPECT_TRUE(key) << identity.commonName.toStdString();
    if (key && !label.isEmpty()) {
        key->SetLabel(label);
    }
    return key;
}

// The common names of the certificates, in their order or sorted.
inline QStringList CommonNames(const std::vector<std::shared_ptr<Certificate>>& certs) {
    QStringList names;
    for (const auto& cert : certs) {
        names.append(cert->CommonName());
    }
    return names;
}
inline QStringList SortedCommonNames(const std::vector<std::shared_ptr<Certificate>>& certs) {
    QStringList names = CommonNames(certs);
    names.sort();
    return names;
}

// The labels of the keys, in their order.
inline QStringList Labels(const std::vector<std::shared_ptr<KeyPair>>& keys) {
    QStringList labels;
    for (const auto& key : keys) {
        labels.append(key->Label());
    }
    return labels;
}

}  // namespace testsupport
