/*
 * Defines the three fixed item kinds of the keystore: certificates, private keys and signing
 * requests. Each kind names its table, its id column, the table that links it to folders, and the
 * SELECT that list queries extend with WHERE, ORDER BY and LIMIT.
 */
#include "document/DocumentItemKind.h"

namespace itemkinds {
const DocumentItemKind kCertificates{QStringLiteral("certificates"), QStringLiteral("thumbprint"),
                                     QStringLiteral("certificate_folders"),
                                     QStringLiteral("SELECT thumbprint, subject_cn, issuer_cn, expires, "
                                                    "description, pem FROM certificates")};
const DocumentItemKind kKeys{QStringLiteral("private_keys"), QStringLiteral("key_uuid"),
                             QStringLiteral("private_key_folders"),
                             QStringLiteral("SELECT key_uuid, label, description, pem FROM private_keys")};
// Unlike the other two kinds, the signing-request list selects every column, because its list
// reader rebuilds the whole subject from the row.
const DocumentItemKind kSigningRequests{QStringLiteral("signing_requests"), QStringLiteral("request_uuid"),
                                        QStringLiteral("signing_request_folders"),
                                        QStringLiteral("SELECT * FROM signing_requests")};
}  // namespace itemkinds
