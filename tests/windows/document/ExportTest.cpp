/*
 * Exercises certificate and key export from a document window that has the sample keystore open.
 * Each test queues a save path in the fake services, answers the modal export sheet or password
 * prompt through ModalAnswer, and calls ShowExport. It then reads the written file back with the
 * openssl command-line tool to check its form, contents, key match and file mode. The
 * parameterised suites cover every format row and tick of the sheet, and the key forms chosen by
 * file extension. The fixed tests cover cancelling, refusing to overwrite an open keystore, and
 * narrowing the mode of a replaced file.
 */
#include "WindowFixture.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "support/Files.h"
#include "support/Keystores.h"
#include "support/ModalAnswer.h"
#include "support/OpenSslTool.h"
#include "support/PemBlocks.h"
#include "support/QtPrinters.h"
#include "ui/AppFileTypes.h"

using testsupport::FileMode;
using testsupport::ModalAnswer;
using testsupport::RunOpenSsl;

namespace {

const QString kExportFailed = QStringLiteral("The was an error exporting the certificate");

// What a new file gets when nobody asks for less.
int DefaultMode() {
    // The umask can only be read by setting it, so it is swapped for zero and put straight back.
    // For example, a umask of 022 gives 0666 & ~022 = 0644, the mode expected of an export that
    // holds no private key.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<int>(0666 & ~mask);
}

// The public key of a certificate or private key, as OpenSSL prints it: the
// independent check that an exported key is the right one.
QByteArray PublicKeyOf(const QStringList& arguments, const QByteArray& input = {}) {
    // Runs openssl with `input` on its standard input and requires a clean exit. The first PUBLIC
    // KEY armour block is then cut out of whatever was printed, so a result can be compared byte
    // for byte whichever command produced it. The character class stops at the first dash, which
    // base64 never contains. An empty match is reported with the command line, so a failing case
    // names the command that printed no key.
    const auto result = RunOpenSsl(arguments, input);
    EXPECT_TRUE(result.started && result.exitCode == 0) << result.output.toStdString();
    // Some commands also say what they write ("writing RSA key").
    static const QRegularExpression block(
        QStringLiteral("-----BEGIN PUBLIC KEY-----[^-]+-----END PUBLIC KEY-----"));
    const QByteArray key = block.match(QString::fromLatin1(result.output)).captured(0).toLatin1();
    EXPECT_FALSE(key.isEmpty()) << arguments.join(QLatin1Char(' ')).toStdString();
    return key;
}
// The expected key comes straight from the identity's PEM certificate through openssl, so key
// comparisons never rest on the application's own parsing.
QByteArray CertificatePublicKey(const testsupport::TestIdentity& identity) {
    return PublicKeyOf({QStringLiteral("x509"), QStringLiteral("-pubkey"), QStringLiteral("-noout")},
                       identity.certPem.toUtf8());
}

// The common names of the certificates OpenSSL finds in its output, in order.
QStringList Subjects(const QByteArray& output) {
    // Each "subject=" line gives one name. The capture must run to the end of the line without a
    // comma or slash, so the CN has to be the subject's last component. Both the "CN = x" and
    // "CN=x" spacings match, and trimming drops trailing blanks.
    QStringList names;
    static const QRegularExpression subject(QStringLiteral("^subject=.*CN ?= ?([^,/\\n]+)$"),
                                            QRegularExpression::MultilineOption);
    auto matches = subject.globalMatch(QString::fromUtf8(output));
    while (matches.hasNext()) {
        names.append(matches.next().captured(1).trimmed());
    }
    return names;
}

// Answers the export sheet: the format row, the ticks and the password, then OK.
struct SheetChoice {
    // Visible text of a FormatMenu row, matched exactly by findText, e.g. "PFX / P12". Its first
    // word also selects how ReadBack reads the file.
    const char* format;
    // Ticks the private-key box, and only then is the password typed. An empty password with the
    // key ticked gives an unencrypted key block, as in the PemPlainKey case.
    bool key = false;
    const char* password = "";
    bool intermediates = false;
    bool root = false;
};
// Captures the choice by value, so the callback still works after the caller's SheetChoice is
// gone. The ASSERT macros inside the lambda only return from the lambda, so a missing widget fails
// the test without stopping its later checks.
std::function<void(QWidget*)> AnswerExportSheet(const SheetChoice& choice) {
    return [choice](QWidget* sheet) {
        auto* menu = sheet->findChild<QComboBox*>(QStringLiteral("FormatMenu"));
        ASSERT_NE(menu, nullptr);
        const int row = menu->findText(QString::fromUtf8(choice.format));
        ASSERT_GE(row, 0) << choice.format;
        menu->setCurrentIndex(row);
        // A box is required to exist and be visible only when it is to be ticked; an unwanted box
        // is never touched. Clicking toggles the box, so each box is assumed to start unticked.
        const auto tick = [sheet](const char* name, bool tick) {
            auto* box = sheet->findChild<QCheckBox*>(QLatin1String(name));
            if (tick) {
                ASSERT_TRUE(box != nullptr && box->isVisible()) << name;
                box->click();
            }
        };
        tick("IncludePrivateKeyCheckbox", choice.key);
        // keyClicks appends to what the field holds, so the typed password matches the choice only
        // if the field opens empty.
        if (choice.key) {
            QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("PasswordField")),
                             QString::fromUtf8(choice.password));
        }
        tick("IncludeIntermediatesCheckbox", choice.intermediates);
        tick("IncludeRootCheckbox", choice.root);
        // Confirming the sheet is what lets ShowExport go on to the save dialog.
        sheet->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
    };
}

class ExportTest : public WindowFixture {
  protected:
    // The file-type table must be filled before any expected name filter is built from it, and it
    // is filled once for the whole suite.
    static void SetUpTestSuite() { AppFileTypes::Initialize(); }

    // Every test gets a fresh temporary folder and a window on the sample keystore. If the folder
    // is invalid, the ASSERT returns before a window is opened.
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(mFolder.isValid());
        mWindow = Open(SampleKeystore());
    }

    // Returns the first certificate in the document's listing whose common name matches. A miss is
    // recorded as a test failure and yields null, which the caller then hands to ShowExport.
    CertificatePtr Stored(const testsupport::TestIdentity& identity) {
        for (const CertificatePtr& cert :
             mWindow->Doc()->GetCertificates(QString(), nullptr, QStringLiteral("expires"), true, 100, 0)) {
            if (cert->CommonName() == identity.commonName) {
                return cert;
            }
        }
        ADD_FAILURE() << "not stored: " << identity.commonName.toStdString();
        return nullptr;
    }
    // The key is looked up by the thumbprint of the identity's key as KeyOf returns it. A null
    // result is a failure but is still returned.
    KeyPairPtr StoredKey(const testsupport::TestIdentity& identity) {
        auto key = mWindow->Doc()->GetKey(KeyOf(identity)->Thumbprint());
        EXPECT_TRUE(key) << identity.commonName.toStdString();
        return key;
    }

    // Exports the certificate through the sheet and a save dialog answered with
    // `name`; the file's path.
    QString ExportCertificate(const testsupport::TestIdentity& identity, const SheetChoice& choice,
                              const QString& name) {
        const QString path = mFolder.filePath(name);
        // The save answer has to be queued before ShowExport, which asks for it only after the
        // sheet is confirmed. The sheet's answer is installed first because the sheet is modal and
        // ShowExport does not return while it is up.
        mServices->saveAnswers.push_back(path);
        ModalAnswer sheet(AnswerExportSheet(choice));
        mWindow->ShowExport(Stored(identity));
        // A false result means the sheet never appeared, so the choice was never applied.
        EXPECT_TRUE(sheet.Answered());
        return path;
    }

    // Removed together with the fixture, so every exported file disappears after each test.
    QTemporaryDir mFolder;
    DocumentWindow* mWindow = nullptr;
};

// What an exported certificate file holds, read back with OpenSSL: the private
// key's kind when there is one (checked against the leaf's public key), then
// the certificates' common names in order.
QString ReadBack(const QString& path, const QString& format, const QString& password,
                 const testsupport::TestIdentity& leaf) {
    // openssl's literal-password form; with an empty password this becomes just "pass:".
    const QString passIn = QStringLiteral("pass:") + password;
    QStringList parts;
    // DER holds the leaf certificate alone, so only its subject is read and there is no key to
    // compare.
    if (format == QLatin1String("DER")) {
        const auto result =
            RunOpenSsl({QStringLiteral("x509"), QStringLiteral("-inform"), QStringLiteral("DER"),
                        QStringLiteral("-in"), path, QStringLiteral("-noout"), QStringLiteral("-subject")});
        EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
        return Subjects(result.output).join(QLatin1Char(','));
    }
    QByteArray keyPem;
    // The PKCS#12 file is read twice: once without keys for the certificates, and once without
    // certificates and with -nodes so the key comes out decrypted. "key" is put in front of the
    // names only when a private key block is printed. A key-less PFX therefore reads as just its
    // common names, e.g. "leaf,root".
    if (format == QLatin1String("PFX")) {
        const auto certs = RunOpenSsl({QStringLiteral("pkcs12"), QStringLiteral("-in"), path,
                                       QStringLiteral("-passin"), passIn, QStringLiteral("-nokeys")});
        EXPECT_EQ(certs.exitCode, 0) << certs.output.toStdString();
        const auto keys =
            RunOpenSsl({QStringLiteral("pkcs12"), QStringLiteral("-in"), path, QStringLiteral("-passin"),
                        passIn, QStringLiteral("-nocerts"), QStringLiteral("-nodes")});
        EXPECT_EQ(keys.exitCode, 0) << keys.output.toStdString();
        if (keys.output.contains("PRIVATE KEY-----")) {
            parts.append(QStringLiteral("key"));
            keyPem = keys.output;
        }
        parts.append(Subjects(certs.output));
    } else {
        // PEM blocks are taken in file order. A certificate adds its common name; any other block
        // adds its label, e.g. "ENCRYPTED PRIVATE KEY", and its text is kept for the key check.
        // The expected string therefore records both the labels and their order, and if several
        // key blocks appeared, only the last one's text would be checked.
        for (const testsupport::PemBlock& block : testsupport::PemBlocks(testsupport::ReadBytes(path))) {
            if (block.label == QLatin1String("CERTIFICATE")) {
                const auto subject =
                    RunOpenSsl({QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-subject")},
                               block.text.toUtf8());
                parts.append(Subjects(subject.output));
            } else {
                parts.append(block.label);
                keyPem = block.text.toUtf8();
            }
        }
    }
    if (!keyPem.isEmpty()) {
        // The key is the leaf's, and opens with the password given (PKCS#12
        // output is already decrypted).
        EXPECT_EQ(PublicKeyOf(
                      {QStringLiteral("pkey"), QStringLiteral("-pubout"), QStringLiteral("-passin"), passIn},
                      keyPem),
                  CertificatePublicKey(leaf));
    }
    return parts.join(QLatin1Char(','));
}

struct CertificateCase {
    // Used as the gtest case name, so it may only hold characters gtest accepts in a test name.
    const char* name;
    // A function pointer rather than an identity, so TestPki::Get() runs when the test runs and
    // not during static initialisation of the case table.
    const testsupport::TestIdentity* (*identity)();
    SheetChoice choice;
    const char* file;
    const char* filter;    // the save dialog's file types
    const char* contents;  // as ReadBack gives them
};

using testsupport::PrintTo;

const testsupport::TestIdentity* RsaLeaf() {
    return &testsupport::TestPki::Get().rsaLeaf;
}
const testsupport::TestIdentity* SelfSigned() {
    return &testsupport::TestPki::Get().selfSigned;
}

class CertificateExportTest : public ExportTest, public testing::WithParamInterface<CertificateCase> {};

TEST_P(CertificateExportTest, WritesWhatTheSheetChose) {
    const CertificateCase& c = GetParam();
    // The file name is what the fake save dialog returns, and the export is written to that name
    // inside the temporary folder.
    const QString path = ExportCertificate(*c.identity(), c.choice, QString::fromUtf8(c.file));
    // Exactly one save dialog, owned by the window, offering only the chosen format's file types
    // and no suggested name. Any message shown during the export fails the test and is printed.
    ASSERT_EQ(mServices->saveDialogs.size(), 1);
    EXPECT_EQ(mServices->saveDialogs[0].parent, mWindow);
    EXPECT_EQ(mServices->saveDialogs[0].nameFilters, AppFileTypes::NameFilters(QString::fromUtf8(c.filter)));
    EXPECT_TRUE(mServices->saveDialogs[0].suggestedName.isEmpty());
    EXPECT_TRUE(mServices->messages.isEmpty()) << mServices->messages.join(QLatin1Char('\n')).toStdString();

    // The first word of the row text picks the read-back: "PFX / P12" becomes "PFX", "PEM / CRT /
    // CER" becomes "PEM" and "DER" stays "DER". ReadBack reads anything other than DER or PFX as
    // PEM.
    const QString format = QString::fromUtf8(c.choice.format).section(QLatin1Char(' '), 0, 0);
    EXPECT_EQ(ReadBack(path, format, QString::fromUtf8(c.choice.password), *c.identity()),
              QString::fromUtf8(c.contents));
    // A file that holds a private key is its owner's alone.
    EXPECT_EQ(FileMode(path), c.choice.key ? 0600 : DefaultMode());
}

// Aggregate initialisation leaves the SheetChoice fields that are not listed at their defaults, so
// {"DER"} means no key, an empty password and no chain. Pkcs12WithoutKey ticks the root but not
// the intermediates and expects "leaf,root", so each tick works on its own. SelfSigned has no
// stored key or chain, which the last row checks with nothing ticked.
INSTANTIATE_TEST_SUITE_P(
    Formats, CertificateExportTest,
    testing::Values(
        CertificateCase{"Pkcs12WithKeyAndChain",
                        &RsaLeaf,
                        {"PFX / P12", true, "export pw", true, true},
                        "leaf.pfx",
                        ".pfx;.p12",
                        "key,rsa.dravon.example,Dravon Test Intermediate CA,Dravon Test Root CA"},
        CertificateCase{"Pkcs12KeyAlone",
                        &RsaLeaf,
                        {"PFX / P12", true, "pw"},
                        "leaf.p12",
                        ".pfx;.p12",
                        "key,rsa.dravon.example"},
        CertificateCase{"Pkcs12WithoutKey",
                        &RsaLeaf,
                        {"PFX / P12", false, "", false, true},
                        "leaf.pfx",
                        ".pfx;.p12",
                        "rsa.dravon.example,Dravon Test Root CA"},
        CertificateCase{
            "PemEncryptedKeyAndChain",
            &RsaLeaf,
            {"PEM / CRT / CER", true, "pem pw", true, true},
            "leaf.pem",
            ".crt;.cert;.cer;.pem",
            "ENCRYPTED PRIVATE KEY,rsa.dravon.example,Dravon Test Intermediate CA,Dravon Test Root CA"},
        CertificateCase{"PemPlainKey",
                        &RsaLeaf,
                        {"PEM / CRT / CER", true, ""},
                        "leaf.crt",
                        ".crt;.cert;.cer;.pem",
                        "PRIVATE KEY,rsa.dravon.example"},
        CertificateCase{"PemIntermediatesOnly",
                        &RsaLeaf,
                        {"PEM / CRT / CER", false, "", true, false},
                        "leaf.cer",
                        ".crt;.cert;.cer;.pem",
                        "rsa.dravon.example,Dravon Test Intermediate CA"},
        CertificateCase{
            "DerIsTheCertificateAlone", &RsaLeaf, {"DER"}, "leaf.der", ".der", "rsa.dravon.example"},
        CertificateCase{"WithoutStoredKeyOrChain",
                        &SelfSigned,
                        {"PEM / CRT / CER"},
                        "self.pem",
                        ".crt;.cert;.cer;.pem",
                        "self-signed.dravon.example"}),
    [](const testing::TestParamInfo<CertificateCase>& info) { return std::string(info.param.name); });

// The Cancel button on the sheet must end the export before any save dialog is opened.
TEST_F(ExportTest, CancelAtTheSheetOrTheSaveDialogWritesNothing) {
    {
        ModalAnswer sheet(
            [](QWidget* s) { s->findChild<QPushButton*>(QStringLiteral("CancelButton"))->click(); });
        mWindow->ShowExport(Stored(Pki().rsaLeaf));
        EXPECT_TRUE(sheet.Answered());
    }
    EXPECT_TRUE(mServices->saveDialogs.isEmpty());
    {
        // The sheet is confirmed, but no save answer is queued, so the fake save dialog cancels.
        // It must still be the only save dialog, and the folder must stay empty with no message
        // shown.
        ModalAnswer sheet(AnswerExportSheet({"PFX / P12", true, "pw"}));
        mWindow->ShowExport(Stored(Pki().rsaLeaf));  // the save dialog answers Cancel
    }
    EXPECT_EQ(mServices->saveDialogs.size(), 1);
    EXPECT_TRUE(QDir(mFolder.path()).isEmpty());
    EXPECT_TRUE(mServices->messages.isEmpty());
}

// Replacing the file of an open keystore would pull it from under its window:
// the keystore and every change made in the window afterwards would be lost.
TEST_F(ExportTest, AnExportNeverReplacesAnOpenKeystore) {
    // A second keystore is created inside the temporary folder and opened in a window of its own,
    // holding one certificate. Its bytes are recorded before any export runs.
    const QString path = testsupport::MakeKeystore(mFolder.filePath(QStringLiteral("open.drvn")));
    auto other = std::make_shared<Document>(path, QString());
    other->SaveCertificate(Load(Pki().selfSigned));
    DocumentWindow* otherWindow = Open(other);
    const QByteArray before = testsupport::ReadBytes(path);
    // The SQLite header proves the recorded bytes belong to a real keystore file, so the later
    // byte comparison is meaningful.
    ASSERT_TRUE(before.startsWith("SQLite format 3"));

    // From the keystore's own window and from another one, a certificate and a key.
    mServices->saveAnswers = {path, path, path};
    {
        // A DER export from the keystore's own window, aimed at its own file.
        ModalAnswer sheet(AnswerExportSheet({"DER"}));
        otherWindow->ShowExport(
            other->GetCertificates(QString(), nullptr, QStringLiteral("expires"), true, 100, 0).front());
    }
    {
        // A certificate-with-key export from the sample keystore's window, aimed at the other
        // keystore's file.
        ModalAnswer sheet(AnswerExportSheet({"PEM / CRT / CER", true, "pw"}));
        mWindow->ShowExport(Stored(Pki().rsaLeaf));
    }
    // A key export with the second argument true, the public-only form, so no password prompt is
    // involved.
    mWindow->ShowExport(StoredKey(Pki().rsaLeaf), true);

    // All three exports are refused. The file keeps its exact bytes, each of the three messages
    // names it, and its document still lists its single certificate.
    EXPECT_EQ(testsupport::ReadBytes(path), before);
    ASSERT_EQ(mServices->messages.size(), 3);
    for (const QString& message : mServices->messages) {
        EXPECT_TRUE(message.contains(QStringLiteral("open.drvn"))) << message.toStdString();
    }
    EXPECT_EQ(other->GetCertificates(QString(), nullptr, QStringLiteral("expires"), true, 100, 0).size(), 1u);
}

// A pre-existing file with mode 0644 is replaced by a key export. The result must be 0600 with new
// contents, so the mode has to be narrowed when a file is replaced, not only when one is created.
TEST_F(ExportTest, AKeyReplacingAReadableFileLeavesItOwnerOnly) {
    const QString path = mFolder.filePath(QStringLiteral("leaf.pfx"));
    testsupport::WriteBytes(path, "old");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    ExportCertificate(Pki().rsaLeaf, {"PFX / P12", true, "pw"}, QStringLiteral("leaf.pfx"));
    EXPECT_EQ(FileMode(path), 0600);
    EXPECT_NE(testsupport::ReadBytes(path), QByteArray("old"));
}

// Key exports: the form follows the chosen file name.
struct KeyCase {
    const char* name;
    const testsupport::TestIdentity* (*identity)();
    // Passed as ShowExport's second argument. It also sets the expected mode: the default for a
    // public key, 0600 for a private one.
    bool publicOnly;
    // Only the extension decides the written form, and it is matched without regard to case
    // ("key.CER" is DER). A name with no extension is written as PEM.
    const char* file;
    const char* password;  // typed into the password prompt; null: no prompt expected
    const char* label;     // the PEM label written; null for DER
    QStringList readBack;  // the openssl command that must read the file and print its public key
};

const testsupport::TestIdentity* EcLeaf() {
    return &testsupport::TestPki::Get().ecLeaf;
}

class KeyExportTest : public ExportTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeyExportTest, WritesTheFormTheNameAsksFor) {
    const KeyCase& c = GetParam();
    const QString path = mFolder.filePath(QString::fromUtf8(c.file));
    mServices->saveAnswers.push_back(path);
    // A null password means no prompt is expected. It still becomes an empty string, and the
    // prompt handler is installed anyway, so a prompt that appears unexpectedly is caught by the
    // Answered check below.
    const QString password = QString::fromUtf8(c.password != nullptr ? c.password : "");
    // Captures the password by reference, which holds because the prompt answer lives in the same
    // scope as the string.
    ModalAnswer prompt([&password](QWidget* p) {
        QTest::keyClicks(p->findChild<QLineEdit*>(QStringLiteral("PasswordField")), password);
        p->findChild<QPushButton*>(QStringLiteral("ActionButton"))->click();
    });
    mWindow->ShowExport(StoredKey(*c.identity()), c.publicOnly);

    ASSERT_EQ(mServices->saveDialogs.size(), 1);
    // Key exports offer the same file types whatever form the chosen name leads to.
    EXPECT_EQ(mServices->saveDialogs[0].nameFilters, AppFileTypes::NameFilters(QStringLiteral(".pem;.key")));
    // A prompt must appear for exactly the cases that give a password. An empty password still
    // answers the prompt, and leads to an unencrypted key.
    EXPECT_EQ(prompt.Answered(), c.password != nullptr);

    const QByteArray written = testsupport::ReadBytes(path);
    // A PEM file must start at its first byte with the exact armour line for the label. A DER file
    // must contain no armour at all.
    if (c.label != nullptr) {
        EXPECT_TRUE(written.startsWith(QByteArray("-----BEGIN ") + c.label + "-----\n"))
            << written.toStdString();
    } else {
        EXPECT_FALSE(written.contains("-----BEGIN"));
    }
    // The case's command is extended to read the file and print its public key. For example,
    // PrivateDerRsaIsPkcs1 runs "rsa -inform DER -in key.der -pubout".
    QStringList readBack = c.readBack;
    readBack << QStringLiteral("-in") << path << QStringLiteral("-pubout");
    if (!password.isEmpty()) {
        // Encrypted: the right password opens it, another does not.
        const auto wrong =
            RunOpenSsl(QStringList(readBack) << QStringLiteral("-passin") << QStringLiteral("pass:wrong"));
        // A failed read with the wrong password shows the file really is encrypted, not merely
        // readable with any password.
        EXPECT_NE(wrong.exitCode, 0);
        readBack << QStringLiteral("-passin") << QStringLiteral("pass:") + password;
    }
    // Whatever form was written, the public key openssl derives from it must be the one in the
    // identity's certificate.
    EXPECT_EQ(PublicKeyOf(readBack), CertificatePublicKey(*c.identity()));
    EXPECT_EQ(FileMode(path), c.publicOnly ? DefaultMode() : 0600);
}

// kPkey reads a private key. kPublicPkey adds -pubin so openssl reads a public key instead.
const QStringList kPkey{QStringLiteral("pkey")};
const QStringList kPublicPkey{QStringLiteral("pkey"), QStringLiteral("-pubin")};

// The DER rows pin the structure by the command that must read them. RSA private keys are read
// with "rsa" and EC private keys with "ec". An RSA public key needs -RSAPublicKey_in, while an EC
// public key reads as a generic public key with "pkey -pubin".
INSTANTIATE_TEST_SUITE_P(
    Forms, KeyExportTest,
    testing::Values(KeyCase{"PrivatePemPlain", &RsaLeaf, false, "key.pem", "", "PRIVATE KEY", kPkey},
                    KeyCase{"PrivatePemEncrypted", &EcLeaf, false, "key.key", "key pw",
                            "ENCRYPTED PRIVATE KEY", kPkey},
                    KeyCase{"NameWithoutExtensionIsPem", &RsaLeaf, false, "key", "", "PRIVATE KEY", kPkey},
                    KeyCase{"PrivateDerRsaIsPkcs1",
                            &RsaLeaf,
                            false,
                            "key.der",
                            nullptr,
                            nullptr,
                            {QStringLiteral("rsa"), QStringLiteral("-inform"), QStringLiteral("DER")}},
                    KeyCase{"PrivateDerEcIsSec1",
                            &EcLeaf,
                            false,
                            "key.CER",
                            nullptr,
                            nullptr,
                            {QStringLiteral("ec"), QStringLiteral("-inform"), QStringLiteral("DER")}},
                    KeyCase{"PublicPem", &RsaLeaf, true, "public.pem", nullptr, "PUBLIC KEY", kPublicPkey},
                    KeyCase{"PublicDerRsaIsPkcs1",
                            &RsaLeaf,
                            true,
                            "public.der",
                            nullptr,
                            nullptr,
                            {QStringLiteral("rsa"), QStringLiteral("-RSAPublicKey_in"),
                             QStringLiteral("-inform"), QStringLiteral("DER")}},
                    KeyCase{"PublicDerEcIsSpki",
                            &EcLeaf,
                            true,
                            "public.cer",
                            nullptr,
                            nullptr,
                            {QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-inform"),
                             QStringLiteral("DER")}}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The save path is queued, but the password prompt is answered with an empty password, which the
// test expects to cancel. The prompt must have appeared, and no file may exist afterwards.
TEST_F(ExportTest, CancelAtThePasswordLeavesNoFile) {
    const QString path = mFolder.filePath(QStringLiteral("key.pem"));
    mServices->saveAnswers.push_back(path);
    ModalAnswer prompt(testsupport::AnswerPassword(QString()));
    mWindow->ShowExport(StoredKey(Pki().rsaLeaf), false);
    EXPECT_TRUE(prompt.Answered());
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
