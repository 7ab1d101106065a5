#include <gmock/gmock.h>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "document/DocumentFixture.h"
#include "document/FileImport.h"
#include "platform/crypto/PublicKey.h"
#include "support/CraftedPkcs12.h"
#include "support/IterationCounts.h"
#include "support/QtPrinters.h"

using fileimport::ImportResult;
using Outcome = fileimport::ImportResult::Outcome;
using namespace testsupport;

namespace {

const char* const kRoot = "Dravon Test Root CA";
const char* const kIntermediate = "Dravon Test Intermediate CA";
const char* const kEc = "ec.dravon.example";
const char* const kRsa = "rsa.dravon.example";

QString KeyThumbprintOf(const TestIdentity& identity) {
    return PublicKey::FromNative(identity.key.get())->JwkThumbprint();
}

class FileImportTest : public DocumentFixture {
  protected:
    // Imports into `document` (the fixture's by default); the password question answers `password`
    // and is counted.
    ImportResult Import(const QByteArray& data, const QString& password = {}, Document* document = nullptr,
                        const QString& folder = {}) {
        return fileimport::Import(
            document != nullptr ? *document : mDocument, data,
            [this, password] {
                ++mQuestions;
                return password;
            },
            folder);
    }

    static QStringList CommonNames(Document& document, const QString& folder = {}) {
        return testsupport::SortedCommonNames(
            document.GetCertificates(folder, nullptr, QStringLiteral("expires"), true, -1, 0));
    }
    static std::vector<KeyPairPtr> Keys(Document& document) {
        return document.GetKeys(QString(), nullptr, QStringLiteral("label"), true, -1, 0);
    }

    int mQuestions = 0;
};

// One crafted PKCS#12 file, and what importing it stores and costs.
struct CraftedCase {
    const char* name;
    std::function<QByteArray()> file;
    const char* password;  // typed when asked
    Outcome outcome;
    int questions;
    QStringList certificates;
    const TestIdentity* (*keyOwner)();  // whose key is stored; null for none
    const char* keyLabel;
    // Key derivations run for ciphers (safes and keys; not the MAC). With `refuse` each is refused
    // at once, so a count the bound lets through would not run for minutes.
    int derivations;
    bool refuse = false;
};

using testsupport::PrintTo;

const TestPki& P() {
    return TestPki::Get();
}
const TestIdentity* EcLeaf() {
    return &P().ecLeaf;
}
const TestIdentity* RsaLeaf() {
    return &P().rsaLeaf;
}

const QString kPassword = QStringLiteral("crafted");
const QByteArray kTie = QByteArrayLiteral("\x01\x02\x03\x04");
const QByteArray kOtherTie = QByteArrayLiteral("\x05\x06\x07\x08");

// The EC leaf with its chain in an encrypted safe, the keys in a plain safe after it, as most
// systems write files.
QByteArray LeafWithKeys(std::vector<CraftedBag> keys, const QByteArray& leafTie = {},
                        const QString& password = kPassword) {
    return CraftPkcs12(
        password,
        {{true,
          2048,
          {CertificateBag(P().ecLeaf, leafTie), CertificateBag(P().intermediate), CertificateBag(P().root)}},
         {false, 0, std::move(keys)}});
}

std::vector<CraftedBag> ManyKeys(int count, std::int64_t claimed) {
    // One key many times: making fifty keys would cost more than the test.
    return std::vector<CraftedBag>(static_cast<std::size_t>(count),
                                   ShroudedKeyBag(P().rsaLeaf.key, {}, 1, claimed));
}

const QStringList kEcChain = {kIntermediate, kRoot, kEc};

const CraftedCase kCraftedCases[] = {
    // The certificate's own key is kept, whatever comes first; only the keys tried are decrypted.
    {"UnrelatedKeyFirst",
     [] {
         return LeafWithKeys({ShroudedKeyBag(P().rsaLeaf.key), ShroudedKeyBag(P().ecLeaf.key)});
     },
     "crafted", Outcome::Imported, 1, kEcChain, EcLeaf, kEc, 3},
    {"UnrelatedKeyFirstTiedByLocalKeyId",
     [] {
         return LeafWithKeys(
             {ShroudedKeyBag(P().rsaLeaf.key, kOtherTie), ShroudedKeyBag(P().ecLeaf.key, kTie)}, kTie);
     },
     "crafted", Outcome::Imported, 1, kEcChain, EcLeaf, kEc, 2},
    {"OwnKeyFirst",
     [] {
         return LeafWithKeys({ShroudedKeyBag(P().ecLeaf.key), ShroudedKeyBag(P().rsaLeaf.key)});
     },
     "crafted", Outcome::Imported, 1, kEcChain, EcLeaf, kEc, 2},
    // No key belongs to the certificate: the first is kept, under its imported name.
    {"NoKeyOfTheCertificate", [] { return LeafWithKeys({ShroudedKeyBag(P().rsaLeaf.key)}); }, "crafted",
     Outcome::Imported, 1, kEcChain, RsaLeaf, "Imported private key", 2},
    {"KeyOnly",
     [] {
         return CraftPkcs12(kPassword, {{false, 0, {ShroudedKeyBag(P().ecLeaf.key)}}});
     },
     "crafted",
     Outcome::Imported,
     1,
     {},
     EcLeaf,
     "Imported private key",
     1},
    {"KeyOnlyWithoutPassword",
     [] {
         return CraftPkcs12(QString(), {{false, 0, {PlainKeyBag(P().rsaLeaf.key)}}});
     },
     "",
     Outcome::Imported,
     0,
     {},
     RsaLeaf,
     "Imported private key",
     0},
    // Safe contents inside safe contents: the certificate and its key are found two levels down.
    {"NestedBags",
     [] {
         return CraftPkcs12(
             kPassword,
             {{false,
               0,
               {CertificateBag(P().root),
                NestedBag({CertificateBag(P().intermediate),
                           NestedBag({ShroudedKeyBag(P().rsaLeaf.key), ShroudedKeyBag(P().ecLeaf.key, kTie)}),
                           CertificateBag(P().ecLeaf, kTie)})}}});
     },
     "crafted", Outcome::Imported, 1, kEcChain, EcLeaf, kEc, 1},
    // A dozen keys at the usual count import, and only the tied one is decrypted.
    {"ADozenKeys",
     [] {
         std::vector<CraftedBag> keys(11, ShroudedKeyBag(P().rsaLeaf.key));
         keys.push_back(ShroudedKeyBag(P().ecLeaf.key, kTie));
         return LeafWithKeys(std::move(keys), kTie);
     },
     "crafted", Outcome::Imported, 1, kEcChain, EcLeaf, kEc, 2},
    // Fifty keys, each under the bound of one count, are far over the bound of a file: refused from
    // the structure alone, with no password asked for and nothing derived.
    {"FiftyKeysWithoutPassword",
     [] { return LeafWithKeys(ManyKeys(50, 9'999'999), {}, QString()); },
     "",
     Outcome::TooMuchWork,
     0,
     {},
     nullptr,
     "",
     0,
     true},
    {"FiftyKeysWithPassword",
     [] { return LeafWithKeys(ManyKeys(50, 9'999'999)); },
     "crafted",
     Outcome::TooMuchWork,
     0,
     {},
     nullptr,
     "",
     0,
     true},
    // Keys that only show once the encrypted safe is open count before any of them is derived.
    {"KeysInsideTheEncryptedSafe",
     [] {
         std::vector<CraftedBag> bags = ManyKeys(6, 2'000'000);
         bags.push_back(CertificateBag(P().ecLeaf));
         return CraftPkcs12(kPassword, {{true, 2048, std::move(bags)}});
     },
     "crafted",
     Outcome::TooMuchWork,
     1,
     {},
     nullptr,
     "",
     1},
    {"WrongPassword",
     [] { return LeafWithKeys({ShroudedKeyBag(P().ecLeaf.key)}); },
     "wrong",
     Outcome::NotRecognised,
     1,
     {},
     nullptr,
     "",
     0},
};

class CraftedPkcs12Import : public FileImportTest, public testing::WithParamInterface<CraftedCase> {};

TEST_P(CraftedPkcs12Import, StoresTheCertificateWithItsOwnKeyWithinTheBound) {
    const CraftedCase& c = GetParam();
    const QByteArray file = c.file();
    const KeyDerivationProbe probe(c.refuse);

    const ImportResult result = Import(file, QString::fromUtf8(c.password));

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(mQuestions, c.questions);
    EXPECT_EQ(probe.Count(), c.derivations);
    EXPECT_EQ(CommonNames(mDocument), c.certificates);
    const auto keys = Keys(mDocument);
    if (c.keyOwner == nullptr) {
        EXPECT_TRUE(keys.empty());
        EXPECT_EQ(result.key, nullptr);
        return;
    }
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0]->Thumbprint(), KeyThumbprintOf(*c.keyOwner()));
    EXPECT_EQ(keys[0]->Label(), QString::fromUtf8(c.keyLabel));
    ASSERT_NE(result.key, nullptr);
    EXPECT_EQ(result.key->Thumbprint(), keys[0]->Thumbprint());
}

INSTANTIATE_TEST_SUITE_P(Files, CraftedPkcs12Import, testing::ValuesIn(kCraftedCases),
                         [](const testing::TestParamInfo<CraftedCase>& info) {
                             return std::string(info.param.name);
                         });

// A PEM file of which some blocks cannot be read: what can be read is imported, without a password
// question, and the blocks left behind are counted.
struct DamagedPemCase {
    const char* name;
    std::function<QByteArray()> text;
    QStringList certificates;
    bool key;
    std::size_t unreadable;
};

QByteArray Pem(const QString& text) {
    return text.toLatin1();
}

const QByteArray kBadBase64 = "-----BEGIN CERTIFICATE-----\nMIIB!!notbase64@@\n-----END CERTIFICATE-----\n";
const QByteArray kNoCertificate =
    "-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQ=\n-----END CERTIFICATE-----\n";
const QByteArray kNoKey = "-----BEGIN PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END PRIVATE KEY-----\n";

// The block's first lines, cut off before its end line.
QByteArray Truncated(const QString& pem) {
    const QByteArray text = pem.toLatin1();
    return text.left(text.indexOf('\n', text.size() / 2) + 1);
}

const DamagedPemCase kDamagedCases[] = {
    {"BadBase64After", [] { return Pem(P().ecLeaf.certPem) + kBadBase64; }, {kEc}, false, 1},
    {"TruncatedAfter",
     [] { return Pem(P().ecLeaf.certPem) + Truncated(P().intermediate.certPem); },
     {kEc},
     false,
     1},
    {"TruncatedBefore",
     [] { return Truncated(P().intermediate.certPem) + Pem(P().ecLeaf.certPem); },
     {kEc},
     false,
     1},
    {"NoCertificateInside", [] { return Pem(P().ecLeaf.certPem) + kNoCertificate; }, {kEc}, false, 1},
    {"EndLineOfAnotherBlock",
     [] {
         return Pem(P().rsaLeaf.certPem).replace("END CERTIFICATE", "END PRIVATE KEY") +
                Pem(P().ecLeaf.certPem);
     },
     {kEc},
     false,
     1},
    {"KeyAndDamagedChain",
     [] {
         return Pem(P().ecLeaf.keyPem) + Pem(P().ecLeaf.certPem) + kBadBase64 + Pem(P().root.certPem) +
                kNoKey;
     },
     {kEc},
     true,
     2},
    // Blocks of other kinds are not damage: "EC PARAMETERS" comes before many EC keys.
    {"OtherKindsOfBlocks",
     [] {
         return QByteArray("-----BEGIN EC PARAMETERS-----\nBggqhkjOPQMBBw==\n-----END EC PARAMETERS-----\n") +
                Pem(P().ecLeaf.keyPem) + Pem(P().ecLeaf.certPem);
     },
     {kEc},
     true,
     0},
};

class DamagedPemImport : public FileImportTest, public testing::WithParamInterface<DamagedPemCase> {};

TEST_P(DamagedPemImport, ImportsWhatCanBeReadAndCountsTheRest) {
    const DamagedPemCase& c = GetParam();

    const ImportResult result = Import(c.text(), QStringLiteral("unused"));

    EXPECT_EQ(result.outcome, Outcome::Imported);
    EXPECT_EQ(mQuestions, 0);
    EXPECT_EQ(result.unreadableBlocks, c.unreadable);
    EXPECT_EQ(CommonNames(mDocument), c.certificates);
    EXPECT_EQ(Keys(mDocument).size(), c.key ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedPemImport, testing::ValuesIn(kDamagedCases),
                         [](const testing::TestParamInfo<DamagedPemCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FileImportTest, NothingReadableAsksOnceAndStoresNothing) {
    const ImportResult result = Import(kBadBase64 + kNoCertificate, QStringLiteral("anything"));
    EXPECT_EQ(result.outcome, Outcome::NotRecognised);
    EXPECT_EQ(mQuestions, 1);
    EXPECT_FALSE(mDocument.HasContent());

    EXPECT_EQ(Import(P().pfxWithPassword, QString()).outcome, Outcome::Cancelled);
    EXPECT_EQ(mQuestions, 2);
    EXPECT_FALSE(mDocument.HasContent());
}

// An encrypted PEM key whose work is over the bound is refused from its structure: no password is
// asked for, since none would open it, and nothing is derived.
TEST_F(FileImportTest, APemKeyOverTheBoundIsRefusedWithoutAQuestion) {
    const QString pbkdf2 = WithIterationCount(P().encryptedPkcs8KeyPem, kHostileIterations);
    const QString scrypt =
        WithIterationCount(KeyToScryptPkcs8Pem(P().ecLeaf.keyPem, P().password), kHostileIterations);
    const KeyDerivationProbe probe(/*refuse=*/true);
    for (const QString& key : {pbkdf2, P().ecLeaf.certPem + scrypt}) {
        EXPECT_EQ(Import(Pem(key), P().password).outcome, Outcome::TooMuchWork);
    }
    EXPECT_EQ(mQuestions, 0);
    EXPECT_EQ(probe.Count(), 0);
    EXPECT_FALSE(mDocument.HasContent());
}

// A password typed for an encrypted item is tried on it once, right or wrong: the file is read once
// with it, and each encrypted part derives its key at most once in that reading.
struct PasswordCase {
    const char* name;
    std::function<QByteArray()> file;
    bool right;
    Outcome outcome;
    int derivations;
};

const PasswordCase kPasswordCases[] = {
    {"Pkcs8KeyRightPassword", [] { return Pem(P().encryptedPkcs8KeyPem); }, true, Outcome::Imported, 1},
    {"Pkcs8KeyWrongPassword", [] { return Pem(P().encryptedPkcs8KeyPem); }, false, Outcome::NotRecognised, 1},
    {"ScryptKeyWrongPassword", [] { return Pem(KeyToScryptPkcs8Pem(P().ecLeaf.keyPem, P().password)); },
     false, Outcome::NotRecognised, 1},
    {"CertificateAndKeyWrongPassword", [] { return Pem(P().ecLeaf.certPem + P().encryptedPkcs8KeyPem); },
     false, Outcome::NotRecognised, 1},
    // The certificates' safe and the key; the MAC, which is no cipher's, is not counted.
    {"Pkcs12RightPassword", [] { return P().pfxWithPassword; }, true, Outcome::Imported, 2},
    // A file without a MAC opens its parts with the empty password too; what that reading derived
    // counts against the reading with the typed password, so the file as a whole stays within the
    // bound: here a key of 9,000,000 (3DES, 6,000,000 iterations) is tried once, not twice.
    {"WithoutAMacWithinTheBoundOnce",
     [] {
         return CraftPkcs12(
             P().password,
             {{false, 0, {CertificateBag(P().ecLeaf), ShroudedKeyBag(P().ecLeaf.key, {}, 1, 6'000'000)}}}, 0);
     },
     true, Outcome::TooMuchWork, 1},
};

class PasswordImport : public FileImportTest, public testing::WithParamInterface<PasswordCase> {};

TEST_P(PasswordImport, EachEncryptedPartIsDerivedOncePerPassword) {
    const PasswordCase& c = GetParam();
    const QByteArray file = c.file();
    // Derivations of claimed counts are refused at once; the others run.
    const KeyDerivationProbe probe(/*refuse=*/c.outcome == Outcome::TooMuchWork);

    const ImportResult result = Import(file, c.right ? P().password : QStringLiteral("wrong"));

    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(mQuestions, 1);
    EXPECT_EQ(probe.Count(), c.derivations);
    EXPECT_EQ(mDocument.HasContent(), c.outcome == Outcome::Imported);
}

INSTANTIATE_TEST_SUITE_P(Files, PasswordImport, testing::ValuesIn(kPasswordCases),
                         [](const testing::TestParamInfo<PasswordCase>& info) {
                             return std::string(info.param.name);
                         });

// Keys whose thumbprint cannot be made (their curve has no JWK name) would all be one key to a
// keystore: such a key is not stored, and the import says so without asking for a password it does
// not need. With its certificate, the certificate is stored alone.
struct UnnamedCurveCase {
    const char* name;
    KeyHandle (*make)();
};

const UnnamedCurveCase kUnnamedCurveCases[] = {
    {"BrainpoolP256r1", [] { return NewEcKey("brainpoolP256r1"); }},
    {"Secp256k1", [] { return NewEcKey("secp256k1"); }},
    {"ExplicitParameters", [] { return NewEcKeyOnUnnamedCurve(); }},
};

class UnnamedCurveImport : public FileImportTest, public testing::WithParamInterface<UnnamedCurveCase> {};

TEST_P(UnnamedCurveImport, TheKeyIsRefusedAndNeverMergedWithAnother) {
    const KeyHandle first = GetParam().make();
    const KeyHandle second = GetParam().make();
    EXPECT_EQ(KeyPair::FromPEM(KeyToPkcs8Pem(first.get()), QString()), nullptr);

    for (const KeyHandle& key : {first, second}) {
        EXPECT_EQ(Import(Pem(KeyToPkcs8Pem(key.get()))).outcome, Outcome::KeyNotHeld);
    }
    EXPECT_EQ(mQuestions, 0);
    EXPECT_EQ(Import(Pem(KeyToEncryptedPkcs8Pem(first.get(), P().password)), P().password).outcome,
              Outcome::KeyNotHeld);
    EXPECT_EQ(mQuestions, 1);
    EXPECT_FALSE(mDocument.HasContent());

    const TestIdentity identity = Issue(
        {.commonName = QStringLiteral("curve.dravon.example"), .issuer = &P().intermediate, .key = first});
    const ImportResult result = Import(Pem(identity.certPem + identity.keyPem));
    EXPECT_EQ(result.outcome, Outcome::Imported);
    EXPECT_TRUE(result.keyNotHeld);
    EXPECT_EQ(result.key, nullptr);
    EXPECT_EQ(CommonNames(mDocument), QStringList{QStringLiteral("curve.dravon.example")});
    EXPECT_TRUE(Keys(mDocument).empty());
    EXPECT_EQ(mQuestions, 1);
}

INSTANTIATE_TEST_SUITE_P(Curves, UnnamedCurveImport, testing::ValuesIn(kUnnamedCurveCases),
                         [](const testing::TestParamInfo<UnnamedCurveCase>& info) {
                             return std::string(info.param.name);
                         });

// A chain is made of the file's own certificates, those stored in the same keystore and the trusted
// roots: never of what another keystore in this run imported.
TEST_F(FileImportTest, AChainComesFromTheFileTheKeystoreAndTheTrustedRootsOnly) {
    Document first;
    const ImportResult bundle =
        Import(Pem(JoinPem({&P().rsaLeaf, &P().intermediate, &P().root})), {}, &first, {});
    EXPECT_EQ(bundle.chain.size(), 3u);
    EXPECT_TRUE(bundle.filedInRoots && bundle.filedInIntermediates);

    // The second keystore holds the leaf alone, however often it is imported.
    for (int i = 0; i < 2; ++i) {
        const ImportResult leaf = Import(Pem(P().rsaLeaf.certPem));
        EXPECT_EQ(leaf.chain.size(), 1u);
        EXPECT_FALSE(leaf.filedInRoots || leaf.filedInIntermediates);
        EXPECT_EQ(CommonNames(mDocument), QStringList{kRsa});
    }
    const CertificatePtr stored = mDocument.GetCertificate(Load(P().rsaLeaf)->Thumbprint());
    ASSERT_TRUE(stored);
    const CertificateExportOptions options = mDocument.ExportOptionsForCertificate(stored);
    EXPECT_FALSE(options.IntermediatesAvailable || options.RootAvailable);

    // Its own intermediate, imported later, completes the chain of the next import, and a trusted
    // root ends it.
    Import(Pem(P().intermediate.certPem));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile roots(dir.filePath(QStringLiteral("roots.pem")));
    ASSERT_TRUE(roots.open(QIODevice::WriteOnly));
    roots.write(Pem(P().root.certPem));
    roots.close();
    ASSERT_TRUE(TrustedRoots::UseLocation(roots.fileName()));

    const ImportResult completed = Import(Pem(P().ecLeaf.certPem), {}, nullptr, QStringLiteral("Web"));
    EXPECT_EQ(completed.chain.size(), 3u);
    EXPECT_TRUE(completed.filedInRoots && completed.filedInIntermediates);
    EXPECT_EQ(CommonNames(mDocument), (QStringList{kIntermediate, kRoot, kEc, kRsa}));
    EXPECT_EQ(CommonNames(mDocument, QStringLiteral("Roots")), QStringList{kRoot});
    EXPECT_EQ(CommonNames(mDocument, QStringLiteral("Intermediates")), QStringList{kIntermediate});
    EXPECT_EQ(CommonNames(mDocument, QStringLiteral("Web")), QStringList{kEc});
    EXPECT_EQ(CommonNames(first), (QStringList{kIntermediate, kRoot, kRsa}));
}

// What the result tells the window: the certificates of the file outside the chain stored.
TEST_F(FileImportTest, CertificatesOutsideTheChainAreCounted) {
    const ImportResult result =
        Import(Pem(JoinPem({&P().root, &P().selfSigned, &P().intermediate, &P().ecLeaf, &P().rsaLeaf})));
    ASSERT_EQ(result.outcome, Outcome::Imported);
    ASSERT_NE(result.certificate, nullptr);
    EXPECT_EQ(result.certificate->CommonName(), kEc);
    EXPECT_EQ(result.certificatesLeftOut, 2u);
    EXPECT_EQ(result.unreadableBlocks, 0u);
    EXPECT_EQ(CommonNames(mDocument), kEcChain);
}

}  // namespace
