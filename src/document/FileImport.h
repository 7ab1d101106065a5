#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class Certificate;
class Document;
class KeyPair;

// Importing a certificate or key file into a keystore: what the file holds, the one password asked
// for when it does not open without one, and what is stored and filed. The document window only asks
// and shows; the benchmarks and tests call the same function.
namespace fileimport {

struct ImportResult {
    enum class Outcome {
        Imported,       // a certificate or a key (or both) was stored
        Cancelled,      // the password question was cancelled
        NotRecognised,  // no certificate or key loaded, with or without the password
        TooMuchWork,    // the file's password protection asks for more key derivation than the
                        // bound allows, so it was not opened: before any password question when
                        // the file's structure shows it, after the password when the costly part
                        // lay inside what the password opens (keys in an encrypted safe)
        KeyNotHeld,     // the file holds nothing but a private key of a kind a keystore does not
                        // hold (see KeyPair); nothing was stored
    };
    Outcome outcome = Outcome::NotRecognised;
    // What was stored: the certificate (with its chain, itself first) and the key; null or empty
    // when there was none.
    std::shared_ptr<Certificate> certificate;
    std::vector<std::shared_ptr<Certificate>> chain;
    std::shared_ptr<KeyPair> key;
    // Whether members of the chain are filed in "Roots" and "Intermediates".
    bool filedInRoots = false;
    bool filedInIntermediates = false;
    // Certificates of the file left out: only one certificate and its chain are imported.
    std::size_t certificatesLeftOut = 0;
    // PEM blocks of the file that could not be read.
    std::size_t unreadableBlocks = 0;
    // Whether the certificate was stored without the file's key, which is of a kind a keystore does
    // not hold.
    bool keyNotHeld = false;
};

// Asks the user for the file's password; "" when cancelled.
using PasswordQuestion = std::function<QString()>;

// Reads `data` (a file's bytes) as a PEM bundle or PKCS#12 file, then as an unencrypted PEM key;
// when neither loads, asks once for a password and reads the file once more with it, so that each
// encrypted part is derived at most once per password. Stores what loaded: the key that belongs to
// the certificate (an imported key still so named takes the certificate's name), the certificate
// with its chain, both filed in `folder` ("" files nothing). An item already stored keeps its label
// or description. Errors of the keystore are raised.
ImportResult Import(Document& document, const QByteArray& data, const PasswordQuestion& askPassword,
                    const QString& folder);

}  // namespace fileimport
