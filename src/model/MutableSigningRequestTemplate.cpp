/*
 * ImmutableVersion builds a new SigningRequestTemplate from this object; MutableVersion returns
 * this object, so it must be owned by a shared_ptr.
 */
#include "model/MutableSigningRequestTemplate.h"

std::shared_ptr<SigningRequestTemplate> MutableSigningRequestTemplate::ImmutableVersion() {
    return std::make_shared<SigningRequestTemplate>(shared_from_this());
}

std::shared_ptr<MutableSigningRequestTemplate> MutableSigningRequestTemplate::MutableVersion() {
    return std::static_pointer_cast<MutableSigningRequestTemplate>(shared_from_this());
}
