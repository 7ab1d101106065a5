/*
 * Builds a SigningRequest. A null template is refused before any field is set, and the template
 * kept is an immutable version, so a caller who later changes a mutable template leaves the stored
 * request unchanged.
 */
#include "model/SigningRequest.h"

#include "model/SigningRequestTemplate.h"
#include "platform/core/Exceptions.h"

SigningRequest::SigningRequest(const QString& uuid, const QString& keyThumbprint,
                               const std::shared_ptr<SigningRequestTemplate>& requestTemplate,
                               const QString& pem, const QDateTime& created) {
    if (!requestTemplate) {
        throw NilObjectException(QStringLiteral("A signing request needs a template."));
    }
    mRequestUUID = uuid;
    mKeyThumbprint = keyThumbprint;
    // A virtual call: for the base class it hands back this same shared object, with no copy made.
    mTemplate = requestTemplate->ImmutableVersion();
    mPEM = pem;
    mCreated = created;
}
