/*
 * Copies a template's eight fields and converts between immutable and mutable objects. Each
 * conversion starts from shared_from_this(), so the receiver must already be owned by a
 * std::shared_ptr, or std::bad_weak_ptr is thrown.
 */
#include "model/SigningRequestTemplate.h"

#include "model/MutableSigningRequestTemplate.h"
#include "platform/core/Exceptions.h"

SigningRequestTemplate::SigningRequestTemplate(const std::shared_ptr<const SigningRequestTemplate>& source) {
    if (!source) {
        throw NilObjectException(QStringLiteral("A signing request template is required."));
    }
    // The fields are read directly, not through getters a subclass might override.
    mAlternateNames = source->mAlternateNames;
    mCommonName = source->mCommonName;
    mCountry = source->mCountry;
    mEmailAddress = source->mEmailAddress;
    mLocality = source->mLocality;
    mOrganization = source->mOrganization;
    mOrganizationalUnit = source->mOrganizationalUnit;
    mState = source->mState;
}

std::shared_ptr<SigningRequestTemplate> SigningRequestTemplate::ImmutableVersion() {
    // An immutable object can be shared as it is: the caller gets another owner of the receiver,
    // not a copy.
    return shared_from_this();
}

std::shared_ptr<SigningRequestTemplate> SigningRequestTemplate::ImmutableCopy() {
    // Unlike ImmutableVersion, this always builds a new object, even from an immutable receiver.
    return std::make_shared<SigningRequestTemplate>(shared_from_this());
}

// In this class it matches MutableCopy, but it is virtual, so a mutable subclass can hand back
// itself instead.
std::shared_ptr<MutableSigningRequestTemplate> SigningRequestTemplate::MutableVersion() {
    return std::make_shared<MutableSigningRequestTemplate>(shared_from_this());
}

std::shared_ptr<MutableSigningRequestTemplate> SigningRequestTemplate::MutableCopy() {
    return std::make_shared<MutableSigningRequestTemplate>(shared_from_this());
}
