#pragma once

#include <functional>
#include <memory>

class Document;
class KeyPair;
class QWidget;
class SigningRequest;

// The two ways a signing request leaves the keystore's windows, shared by the
// document window's key actions and the list of a key's requests.
namespace signingrequests {

// Asks for a file of the signing-request types and writes the request's PEM
// text to it whole, replacing a file of that name. False when the user
// cancelled. Throws IOException when the file cannot be written.
bool SaveToFile(QWidget* parent, const SigningRequest& request);

// Asks for a subject (the key's label as common name), has `doc` make and store
// a request for the key, calls `stored` so the caller can show it, then offers
// to save it to a file. When the request cannot be made the user is told why
// and asked again, with the subject as typed. Null when none was stored.
std::shared_ptr<SigningRequest> GenerateNew(QWidget* parent, Document& doc,
                                            const std::shared_ptr<KeyPair>& key,
                                            const std::function<void()>& stored);

}  // namespace signingrequests
