#pragma once

#include <QString>
#include <memory>

class MutableSigningRequestTemplate;

// The subject of a certificate signing request. Objects of this class never change once made, so
// they are safe to share; MutableSigningRequestTemplate adds setters. Make both with std::make_shared:
// the "Version" operations hand back the receiver itself.
class SigningRequestTemplate : public std::enable_shared_from_this<SigningRequestTemplate> {
  public:
    // The eight fields, for naming the one a request was refused for.
    enum class Field {
        None,
        CommonName,
        AlternateNames,
        EmailAddress,
        Organization,
        OrganizationalUnit,
        Country,
        State,
        Locality
    };

    SigningRequestTemplate() = default;
    // A copy of the eight fields of `source` (either class); throws NilObjectException when null.
    explicit SigningRequestTemplate(const std::shared_ptr<const SigningRequestTemplate>& source);
    virtual ~SigningRequestTemplate() = default;

    SigningRequestTemplate(const SigningRequestTemplate&) = delete;
    SigningRequestTemplate& operator=(const SigningRequestTemplate&) = delete;

    // Comma-separated DNS names, as typed.
    QString AlternateNames() const { return mAlternateNames; }
    QString CommonName() const { return mCommonName; }
    QString Country() const { return mCountry; }
    QString EmailAddress() const { return mEmailAddress; }
    QString Locality() const { return mLocality; }
    QString Organization() const { return mOrganization; }
    QString OrganizationalUnit() const { return mOrganizationalUnit; }
    QString State() const { return mState; }

    // An object nobody can change: this one when it is immutable, else a new snapshot.
    virtual std::shared_ptr<SigningRequestTemplate> ImmutableVersion();
    // Always a new immutable object.
    std::shared_ptr<SigningRequestTemplate> ImmutableCopy();
    // A mutable object: this one when it is mutable, else a new copy.
    virtual std::shared_ptr<MutableSigningRequestTemplate> MutableVersion();
    // Always a new mutable object.
    std::shared_ptr<MutableSigningRequestTemplate> MutableCopy();

  protected:
    QString mAlternateNames;
    QString mCommonName;
    QString mCountry;
    QString mEmailAddress;
    QString mLocality;
    QString mOrganization;
    QString mOrganizationalUnit;
    QString mState;
};
