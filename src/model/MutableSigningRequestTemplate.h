#pragma once

#include "model/SigningRequestTemplate.h"

// A signing-request subject that can be filled in field by field. Each setter has the name of the
// getter it sets and stores the text unchanged.
class MutableSigningRequestTemplate : public SigningRequestTemplate {
  public:
    using SigningRequestTemplate::SigningRequestTemplate;

    using SigningRequestTemplate::AlternateNames;
    using SigningRequestTemplate::CommonName;
    using SigningRequestTemplate::Country;
    using SigningRequestTemplate::EmailAddress;
    using SigningRequestTemplate::Locality;
    using SigningRequestTemplate::Organization;
    using SigningRequestTemplate::OrganizationalUnit;
    using SigningRequestTemplate::State;

    void AlternateNames(const QString& value) { mAlternateNames = value; }
    void CommonName(const QString& value) { mCommonName = value; }
    void Country(const QString& value) { mCountry = value; }
    void EmailAddress(const QString& value) { mEmailAddress = value; }
    void Locality(const QString& value) { mLocality = value; }
    void Organization(const QString& value) { mOrganization = value; }
    void OrganizationalUnit(const QString& value) { mOrganizationalUnit = value; }
    void State(const QString& value) { mState = value; }

    // A new immutable snapshot.
    std::shared_ptr<SigningRequestTemplate> ImmutableVersion() override;
    // This object itself.
    std::shared_ptr<MutableSigningRequestTemplate> MutableVersion() override;
};
