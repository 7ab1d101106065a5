/*
 * Exercises importing files into a new, empty document window through its "ImportCertButton" and
 * "ImportKeyButton" buttons. Each test writes bytes into a temporary folder and queues that path
 * as the fake open dialog's answer. It answers any password questions through ModalAnswer, clicks
 * a button, and then checks what the document stores. It also checks which folders receive each
 * item, what the window's lists and folder rows show, and the exact messages the fake services
 * recorded. A table of cases covers PEM, DER and PKCS#12 input, including crafted files with stray
 * certificates, damaged blocks, unsupported keys and iteration counts over the bound. Separate
 * tests cover a selected folder, how often key derivation runs, the busy cursor, a keystore handed
 * over mid-import, re-importing and a missing file.
 */
#include "WindowFixture.h"

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "support/CraftedPkcs12.h"
#include "support/FakeServices.h"
#include "support/Files.h"
#include "support/IterationCounts.h"
#include "support/Keystores.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "support/TestPki.h"
#include "ui/AppFileTypes.h"
#include "windows/document/DocumentWindow.h"

using testsupport::ModalAnswer;
using testsupport::TestPki;

namespace {

const QString kNothingToImport =
    QStringLiteral("Sorry, this file doesn't appear to be a certificate or a private key.");
const QString kImportedLabel = QStringLiteral("Imported private key");
const QString kOneNotImported = QStringLiteral(
    "Sorry, 1 certificate in this file was not imported. Only one certificate and its chain are imported "
    "from a file.");
const QString kOneUnreadable =
    QStringLiteral("Sorry, 1 block of this file could not be read and was not imported.");
const QString kKeyNotHeld = QStringLiteral(
    "Sorry, the private key in this file was not imported. A keystore holds RSA keys and elliptic-curve keys "
    "on the curves P-224, P-256, P-384 and P-521 only.");
// The quoted name is the default one that Write gives a file, so this message matches only files
// written without a name of their own.
const QString kTooMuchWork = QStringLiteral(
    "\"import.bin\" was not imported. Its password protection asks for far more computing work than any "
    "ordinary certificate or key file, so opening it could keep the application busy for a long time.");

using testsupport::AnswerPassword;
using testsupport::Labels;
using testsupport::SortedCommonNames;

class ImportTest : public WindowFixture {
  protected:
    static void SetUpTestSuite() { AppFileTypes::Initialize(); }

    void SetUp() override {
        WindowFixture::SetUp();
        mWindow = Open(std::make_shared<Document>());
    }

    // Bytes written here reach the import only through the open-dialog answer, never by being
    // opened directly.
    QString Write(const QByteArray& data, const QString& name = QStringLiteral("import.bin")) {
        const QString path = mFolder.filePath(name);
        testsupport::WriteBytes(path, data);
        return path;
    }

    // Presses one of the two "Import" buttons with `file` as the open dialog's
    // answer and `password` as the answer to a password question; returns how
    // many questions came.
    int Import(const QString& file, const QString& password = {}, const char* button = "ImportCertButton") {
        // The open dialog takes its answer from this queue; an empty path stands for a cancelled
        // dialog in the test that offers the file types.
        mServices->openAnswers.push_back(file);
        ModalAnswer prompt(AnswerPassword(password), true);
        // The button is found by object name. A missing button is a failure, and the count
        // returned is then the number of prompts, presumably zero.
        auto* pressed = mWindow->findChild<QAbstractButton*>(QString::fromLatin1(button));
        EXPECT_NE(pressed, nullptr) << button;
        if (pressed != nullptr) {
            pressed->click();
        }
        // The prompt handler stays installed for the whole click, so every password question asked
        // during the import is counted.
        return prompt.Count();
    }

    // An empty folder lists the certificates of all folders, including Roots and Intermediates,
    // which is how the table rows compare whole-keystore contents.
    std::vector<CertificatePtr> Certificates(const QString& folder = {}) {
        return mWindow->Doc()->GetCertificates(folder, nullptr, QStringLiteral("expires"), true, 100, 0);
    }
    std::vector<KeyPairPtr> Keys(const QString& folder = {}) {
        return mWindow->Doc()->GetKeys(folder, nullptr, QStringLiteral("label"), true, 100, 0);
    }
    // True only while the application's topmost override cursor is the wait cursor.
    static bool Busy() {
        return QApplication::overrideCursor() != nullptr &&
               QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    }

    QTemporaryDir mFolder;
    DocumentWindow* mWindow = nullptr;
};

// One file to import and what the keystore holds afterwards.
struct ImportCase {
    const char* name;
    std::function<QByteArray(const TestPki&)> data;
    const char* password;  // typed when asked (kRight: the test files' password); "" cancels
    int questions;         // password questions expected
    // Common names, sorted, of every certificate in the keystore.
    QStringList certificates;
    // Key labels in listing order. A key that came with its certificate takes the certificate's
    // common name, and a lone key takes kImportedLabel.
    QStringList keys;
    // Sorted common names in the Roots folder; the Intermediates list below works the same way for
    // its folder.
    QStringList roots;
    QStringList intermediates;
    // The exact messages, in order; an empty list means the import must be silent.
    QStringList messages;
    // Both buttons take every file type, so some rows use the key button to show that the outcome
    // does not depend on which button was pressed.
    const char* button = "ImportCertButton";
};

using testsupport::PrintTo;

// Lets the case lambdas turn the fixture's PEM strings into file bytes in one call.
QByteArray Utf8(const QString& text) {
    return text.toUtf8();
}

// A marker that the test swaps for the fixture's real password. It is compared as text with
// qstrcmp and never typed itself.
const char* const kRight = "(right password)";
const char* const kRoot = "Dravon Test Root CA";
const char* const kIntermediate = "Dravon Test Intermediate CA";
const char* const kRsa = "rsa.dravon.example";
const char* const kEc = "ec.dravon.example";

// Each row builds its file from the shared TestPki when the test runs. The forward and reverse PEM
// bundles expect the same result, so block order in the file does not decide the chain.
const ImportCase kCases[] = {
    {"PemCertificate",
     [](const TestPki& pki) { return Utf8(pki.ecLeaf.certPem); },
     "",
     0,
     {kEc},
     {},
     {},
     {},
     {}},
    // Filed in "Roots", which the folder list then shows.
    {"PemRootAlone",
     [](const TestPki& pki) { return Utf8(pki.root.certPem); },
     "",
     0,
     {kRoot},
     {},
     {kRoot},
     {},
     {}},
    {"PemBundleWithChain",
     [](const TestPki& pki) {
         return Utf8(testsupport::JoinPem({&pki.rsaLeaf, &pki.intermediate, &pki.root}));
     },
     "",
     0,
     {kIntermediate, kRoot, kRsa},
     {},
     {kRoot},
     {kIntermediate},
     {}},
    {"PemBundleInReverseOrder",
     [](const TestPki& pki) {
         return Utf8(testsupport::JoinPem({&pki.root, &pki.intermediate, &pki.rsaLeaf}));
     },
     "",
     0,
     {kIntermediate, kRoot, kRsa},
     {},
     {kRoot},
     {kIntermediate},
     {}},
    {"PemBundleWithAnUnrelatedCertificate",
     [](const TestPki& pki) {
         // The stray self-signed certificate comes first in the file, yet the leaf and its chain
         // are the ones imported, and the stray one is counted in kOneNotImported.
         return Utf8(testsupport::JoinPem({&pki.selfSigned, &pki.rsaLeaf, &pki.intermediate, &pki.root}));
     },
     "",
     0,
     {kIntermediate, kRoot, kRsa},
     {},
     {kRoot},
     {kIntermediate},
     {kOneNotImported}},
    {"PemCertificateWithKey",
     [](const TestPki& pki) { return Utf8(pki.rsaLeaf.certPem + pki.rsaLeaf.keyPem); },
     "",
     0,
     {kRsa},
     {kRsa},
     {},
     {},
     {}},
    {"PemKeyWithCertificateAndChain",
     [](const TestPki& pki) {
         // A key placed before its certificate is still paired with it and takes the certificate's
         // name.
         return Utf8(pki.ecLeaf.keyPem + testsupport::JoinPem({&pki.ecLeaf, &pki.intermediate, &pki.root}));
     },
     "",
     0,
     {kIntermediate, kRoot, kEc},
     {kEc},
     {kRoot},
     {kIntermediate},
     {}},
    // Saved by an editor that starts UTF-8 files with a byte-order mark.
    {"PemWithAByteOrderMark",
     [](const TestPki& pki) { return "\xEF\xBB\xBF" + Utf8(pki.rsaLeaf.certPem + pki.rsaLeaf.keyPem); },
     "",
     0,
     {kRsa},
     {kRsa},
     {},
     {},
     {}},
    {"PemCertificateWithEncryptedKey",
     [](const TestPki& pki) { return Utf8(pki.rsaLeaf.certPem + pki.encryptedTraditionalKeyPem); },
     kRight,
     1,
     {kRsa},
     {kRsa},
     {},
     {},
     {}},
    {"PlainPemKey",
     [](const TestPki& pki) { return Utf8(pki.ecLeaf.keyPem); },
     "",
     0,
     {},
     {kImportedLabel},
     {},
     {},
     {},
     "ImportKeyButton"},
    {"EncryptedPkcs8Key",
     [](const TestPki& pki) { return Utf8(pki.encryptedPkcs8KeyPem); },
     kRight,
     1,
     {},
     {kImportedLabel},
     {},
     {},
     {},
     "ImportKeyButton"},
    {"Pkcs12WithoutPassword",
     [](const TestPki& pki) { return pki.pfxEmptyPassword; },
     "",
     0,
     {kIntermediate, kRoot, kEc},
     {kEc},
     {kRoot},
     {kIntermediate},
     {}},
    {"Pkcs12WithPassword",
     [](const TestPki& pki) { return pki.pfxWithPassword; },
     kRight,
     1,
     {kIntermediate, kRoot, kRsa},
     {kRsa},
     {kRoot},
     {kIntermediate},
     {},
     "ImportKeyButton"},
    {"Pkcs12LegacyRc2",
     [](const TestPki& pki) { return pki.pfxLegacyRc2; },
     kRight,
     1,
     {kIntermediate, kRoot, kRsa},
     {kRsa},
     {kRoot},
     {kIntermediate},
     {}},
    {"Pkcs12CertificatesOnly",
     [](const TestPki& pki) {
         // A PKCS#12 file with an empty password and no key. No question is asked, and only
         // certificates are stored.
         return testsupport::MakePkcs12(QString(), nullptr, {&pki.ecLeaf, &pki.intermediate, &pki.root});
     },
     "",
     0,
     {kIntermediate, kRoot, kEc},
     {},
     {kRoot},
     {kIntermediate},
     {}},
    {"Pkcs12WithAnUnrelatedCertificate",
     [](const TestPki& pki) {
         // A stray certificate inside a PKCS#12 file is reported the same way as one in a PEM
         // bundle.
         return testsupport::MakePkcs12(pki.password, &pki.rsaLeaf,
                                        {&pki.intermediate, &pki.root, &pki.selfSigned});
     },
     kRight,
     1,
     {kIntermediate, kRoot, kRsa},
     {kRsa},
     {kRoot},
     {kIntermediate},
     {kOneNotImported}},
    // Refused before its MAC is computed: 2^31-1 rounds would keep the window busy for hours. The
    // structure says so, so no password is asked for.
    {"Pkcs12OverTheIterationBound",
     [](const TestPki& pki) {
         // The row supplies kRight, but it expects zero questions, so the password is never typed.
         return testsupport::WithIterationCount(pki.pfxWithPassword, pki.password,
                                                testsupport::Pkcs12Count::Mac,
                                                testsupport::kHostileIterations);
     },
     kRight,
     0,
     {},
     {},
     {},
     {},
     {kTooMuchWork}},
    // Fifty keys, each within the bound of one count, are far over the bound of a file.
    {"Pkcs12OverTheBoundOfAFile",
     [](const TestPki& pki) {
         // The total is 50 × 9,999,999, about 5 × 10^8 rounds, and the file is refused with the
         // same message as a single oversized count.
         std::vector<testsupport::CraftedBag> bags(
             50, testsupport::ShroudedKeyBag(pki.rsaLeaf.key, {}, 1, 9'999'999));
         bags.push_back(testsupport::CertificateBag(pki.rsaLeaf));
         return testsupport::CraftPkcs12(QString(), {{false, 0, bags}});
     },
     "",
     0,
     {},
     {},
     {},
     {},
     {kTooMuchWork}},
    // The certificate keeps its own key, which comes second, and the key is named after it.
    {"Pkcs12WithAnUnrelatedKeyFirst",
     [](const TestPki& pki) {
         using namespace testsupport;
         // The certificates sit in the first safe, and the second safe holds the RSA key ahead of
         // the EC key. Only the EC leaf with its own key and the intermediate are stored. The RSA
         // key is dropped without a message, and there is no root because the file holds none.
         return CraftPkcs12(pki.password,
                            {{true, 2048, {CertificateBag(pki.ecLeaf), CertificateBag(pki.intermediate)}},
                             {false, 0, {ShroudedKeyBag(pki.rsaLeaf.key), ShroudedKeyBag(pki.ecLeaf.key)}}});
     },
     kRight,
     1,
     {kIntermediate, kEc},
     {kEc},
     {},
     {kIntermediate},
     {}},
    {"Pkcs12KeyOnly",
     [](const TestPki& pki) {
         // A key-only PKCS#12 file has no certificate to name the key after, so the key gets
         // kImportedLabel.
         return testsupport::CraftPkcs12(pki.password,
                                         {{false, 0, {testsupport::ShroudedKeyBag(pki.ecLeaf.key)}}});
     },
     kRight,
     1,
     {},
     {kImportedLabel},
     {},
     {},
     {},
     "ImportKeyButton"},
    // What can be read is imported, and the user hears what could not.
    {"PemWithADamagedTrailingBlock",
     [](const TestPki& pki) {
         // The second certificate is cut to half its length. The first is still imported, and one
         // unreadable block is reported.
         return Utf8(pki.ecLeaf.certPem + pki.intermediate.certPem.left(pki.intermediate.certPem.size() / 2));
     },
     "",
     0,
     {kEc},
     {},
     {},
     {},
     {kOneUnreadable}},
    {"Pkcs12WrongPassword",
     [](const TestPki& pki) { return pki.pfxWithPassword; },
     "wrong",
     1,
     {},
     {},
     {},
     {},
     {kNothingToImport}},
    {"Pkcs12PasswordCancelled",
     [](const TestPki& pki) { return pki.pfxWithPassword; },
     "",
     1,
     {},
     {},
     {},
     {},
     {}},
    // Keys whose thumbprint cannot be made are not kept; the user hears which keys are.
    {"PemKeyOnACurveWithoutAThumbprint",
     [](const TestPki&) {
         // A brainpool key is refused with kKeyNotHeld without any question. The unused "anything"
         // password shows that none was asked for.
         return Utf8(testsupport::KeyToPkcs8Pem(testsupport::NewEcKey("brainpoolP256r1").get()));
     },
     "anything",
     0,
     {},
     {},
     {},
     {},
     {kKeyNotHeld}},
    {"CertificateWithAnEd25519Key",
     [](const TestPki& pki) {
         // An Ed25519 leaf issued by the intermediate. The certificate is stored without its key,
         // and the intermediate is not stored because the file does not hold it. The two rows
         // after this one expect a DER certificate and plain text each to bring one password
         // question and then the nothing-to-import message.
         const testsupport::TestIdentity identity =
             testsupport::Issue({.commonName = QStringLiteral("ed.dravon.example"),
                                 .issuer = &pki.intermediate,
                                 .key = testsupport::NewKeyOf("ED25519")});
         return Utf8(identity.certPem + identity.keyPem);
     },
     "",
     0,
     {QStringLiteral("ed.dravon.example")},
     {},
     {},
     {},
     {kKeyNotHeld}},
    {"DerCertificate",
     [](const TestPki& pki) { return pki.rsaLeaf.certDer; },
     "anything",
     1,
     {},
     {},
     {},
     {},
     {kNothingToImport}},
    {"Text",
     [](const TestPki&) { return QByteArray("neither a certificate nor a key\n"); },
     "anything",
     1,
     {},
     {},
     {},
     {},
     {kNothingToImport}},
};

class ImportFiles : public ImportTest, public testing::WithParamInterface<ImportCase> {};

TEST_P(ImportFiles, StoresWhatTheFileHolds) {
    const ImportCase& c = GetParam();
    const TestPki& pki = TestPki::Get();
    // The marker is swapped for the fixture's password. Every other value, "" included, is typed
    // as written.
    const QString password = qstrcmp(c.password, kRight) == 0 ? pki.password : QString::fromUtf8(c.password);

    const int questions = Import(Write(c.data(pki)), password, c.button);

    EXPECT_EQ(questions, c.questions);
    // The checks go from the keystore's contents to what the window shows, so a failure separates
    // storing from refreshing.
    EXPECT_EQ(SortedCommonNames(Certificates()), c.certificates);
    EXPECT_EQ(Labels(Keys()), c.keys);
    EXPECT_EQ(SortedCommonNames(Certificates(QStringLiteral("Roots"))), c.roots);
    EXPECT_EQ(SortedCommonNames(Certificates(QStringLiteral("Intermediates"))), c.intermediates);
    EXPECT_EQ(mServices->messages, c.messages);
    // The lists show what was stored.
    QStringList listed = Names(CertificatesList(mWindow));
    listed.sort();
    EXPECT_EQ(listed, c.certificates);
    // No row stores more than one key, so the key list needs no sorting.
    EXPECT_EQ(Names(KeysList(mWindow)), c.keys);
    const QStringList rows = FolderRows(mWindow);
    // A folder row must appear exactly when that folder received something, and be absent
    // otherwise.
    EXPECT_EQ(rows.contains(QStringLiteral("Roots")), !c.roots.isEmpty()) << rows.join(", ").toStdString();
    EXPECT_EQ(rows.contains(QStringLiteral("Intermediates")), !c.intermediates.isEmpty())
        << rows.join(", ").toStdString();
    // With the row "All" selected nothing else is filed.
    QStringList folders = mWindow->Doc()->Folders(QString(), true);
    folders.removeAll(QStringLiteral("Roots"));
    folders.removeAll(QStringLiteral("Intermediates"));
    EXPECT_TRUE(folders.isEmpty()) << folders.join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, ImportFiles, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ImportCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ImportTest, ASelectedFolderReceivesTheImportedItemsAndTheChainGoesToItsOwnFolders) {
    // UpdateFolders makes the new folder appear as a row. Its parent row is expanded before the
    // nested row is selected.
    mWindow->Doc()->CreateFolder(QStringLiteral("Clients/Shop"));
    mWindow->UpdateFolders();
    FolderRow(mWindow, QStringLiteral("Clients"))->setExpanded(true);
    SelectFolder(mWindow, QStringLiteral("Clients/Shop"));

    // A PKCS#12 file with an empty password, so zero questions.
    EXPECT_EQ(Import(Write(Pki().pfxEmptyPassword), QString(), "ImportKeyButton"), 0);

    const QString shop = QStringLiteral("Clients/Shop");
    // The leaf and its key go to the selected folder, while the root and intermediate are filed in
    // Roots and Intermediates.
    EXPECT_EQ(SortedCommonNames(Certificates(shop)), QStringList{kEc});
    EXPECT_EQ(Labels(Keys(shop)), QStringList{kEc});
    EXPECT_EQ(SortedCommonNames(Certificates(QStringLiteral("Roots"))), QStringList{kRoot});
    EXPECT_EQ(SortedCommonNames(Certificates(QStringLiteral("Intermediates"))), QStringList{kIntermediate});
    // The new folders are listed, and the folder stays selected with its items shown.
    const QStringList folders = FolderRows(mWindow);
    EXPECT_TRUE(folders.contains(QStringLiteral("Roots"))) << folders.join(", ").toStdString();
    EXPECT_TRUE(folders.contains(QStringLiteral("Intermediates"))) << folders.join(", ").toStdString();
    // The new folder rows must not move the selection away from the chosen folder, and the lists
    // must still show that folder's items.
    EXPECT_EQ(mWindow->CurrentPath(), shop);
    EXPECT_EQ(Names(CertificatesList(mWindow)), QStringList{kEc});
    EXPECT_EQ(Names(KeysList(mWindow)), QStringList{kEc});
}

// A bundle, root first, with a certificate outside its chain: the leaf is filed in the folder, its
// issuers in theirs, and the user hears how many certificates stayed out.
TEST_F(ImportTest, ABundleStoresTheLeafWithItsWholeChainAndTellsWhatStayedOut) {
    mWindow->Doc()->CreateFolder(QStringLiteral("Web"));
    mWindow->UpdateFolders();
    SelectFolder(mWindow, QStringLiteral("Web"));
    const TestPki& pki = TestPki::Get();
    // The bundle holds two leaves and a stray certificate. The EC leaf, the first leaf in the
    // file, wins, so the RSA leaf and the self-signed certificate make up the "2 certificates" of
    // the message.
    const QString file = Write(Utf8(testsupport::JoinPem({&pki.root, &pki.selfSigned, &pki.intermediate,
                                                          &pki.ecLeaf, &pki.rsaLeaf})),
                               QStringLiteral("bundle.pem"));

    EXPECT_EQ(Import(file), 0);

    // Only the chosen leaf lands in "Web"; the whole keystore holds it and its two issuers.
    EXPECT_EQ(SortedCommonNames(Certificates(QStringLiteral("Web"))), QStringList{kEc});
    EXPECT_EQ(SortedCommonNames(Certificates(QStringLiteral("Roots"))), QStringList{kRoot});
    EXPECT_EQ(SortedCommonNames(Certificates(QStringLiteral("Intermediates"))), QStringList{kIntermediate});
    EXPECT_EQ(SortedCommonNames(Certificates()), (QStringList{kIntermediate, kRoot, kEc}));
    // The plural form of the stray-certificate message, shown once and owned by the window.
    EXPECT_EQ(mServices->messages,
              QStringList{QStringLiteral("Sorry, 2 certificates in this file were not imported. Only one "
                                         "certificate and its chain are imported from a file.")});
    EXPECT_EQ(mServices->messageParents, QList<QWidget*>{mWindow});
    EXPECT_EQ(Names(CertificatesList(mWindow)), QStringList{kEc});
}

// Each password tried opens the file once, whatever is taken from it: the key derivations of a
// file (its certificates' safe and its key) run once per opening.
TEST_F(ImportTest, AFileIsOpenedOncePerPasswordTried) {
    const TestPki& pki = TestPki::Get();
    // One file needs a password and one does not; the same password is supplied to both, since an
    // unasked question simply goes unanswered.
    for (const QByteArray& data : {pki.pfxWithPassword, pki.pfxEmptyPassword}) {
        const QString file = Write(data);
        const testsupport::KeyDerivationProbe probe;
        Import(file, pki.password);
        // Two derivations for each file, one for the certificates' safe and one for the key, so
        // opening the file once serves both.
        EXPECT_EQ(probe.Count(), 2);
    }
    // The two files share one chain, so together they give both leaves with a single root and
    // intermediate, plus two keys.
    EXPECT_EQ(SortedCommonNames(Certificates()), (QStringList{kIntermediate, kRoot, kEc, kRsa}));
    EXPECT_EQ(Keys().size(), 2u);
}

// What one window imported never joins another's chains: the second keystore gets the leaf alone.
TEST_F(ImportTest, AnotherWindowsImportAddsNothingToThisKeystore) {
    const TestPki& pki = TestPki::Get();
    // The full chain is imported into the first window's document.
    EXPECT_EQ(Import(Write(Utf8(testsupport::JoinPem({&pki.rsaLeaf, &pki.intermediate, &pki.root})),
                           QStringLiteral("bundle.pem"))),
              0);
    EXPECT_EQ(SortedCommonNames(Certificates()), (QStringList{kIntermediate, kRoot, kRsa}));
    // Deleting the window closes it without saving its document.
    delete mWindow;  // closed without saving

    // A new window on a new, empty document.
    mWindow = Open(std::make_shared<Document>());
    EXPECT_EQ(Import(Write(Utf8(pki.rsaLeaf.certPem), QStringLiteral("leaf.pem"))), 0);

    // The chain certificates seen by the first window must not complete the leaf here. There is
    // only the leaf, no folders and no Roots row.
    EXPECT_EQ(SortedCommonNames(Certificates()), QStringList{kRsa});
    EXPECT_EQ(mWindow->Doc()->Folders(QString(), true), QStringList{});
    EXPECT_EQ(FolderRows(mWindow).filter(QStringLiteral("Roots")), QStringList{});
}

// A lone certificate whose issuers come from elsewhere files them too, and the folder list shows
// their folders at once: the refresh follows what was filed, not what the file held.
struct CompletedChainCase {
    const char* name;
    bool rootTrusted;  // the root comes from the trusted roots, not the keystore
};

class ImportCompletedChain : public ImportTest, public testing::WithParamInterface<CompletedChainCase> {};

TEST_P(ImportCompletedChain, ShowsTheChainsFoldersAtOnce) {
    const TestPki& pki = TestPki::Get();
    Document& doc = *mWindow->Doc();
    // The issuers are stored, but their folders were deleted (or never made).
    if (GetParam().rootTrusted) {
        doc.SaveCertificate(Load(pki.intermediate));
        const QString roots = Write(Utf8(pki.root.certPem), QStringLiteral("roots.pem"));
        ASSERT_TRUE(TrustedRoots::UseLocation(roots));
    } else {
        // Here both issuers are stored, and then their folders are deleted, so the certificates
        // remain but are filed nowhere.
        doc.SaveCertificate(Certificate::FromPEM(testsupport::JoinPem({&pki.intermediate, &pki.root})));
        doc.DeleteFolder(QStringLiteral("Roots"));
        doc.DeleteFolder(QStringLiteral("Intermediates"));
    }
    mWindow->UpdateFolders();
    // Before the import, the folder list shows only the "All" row, the empty path.
    ASSERT_EQ(FolderRows(mWindow), QStringList{QString()});

    // The file holds the leaf alone, so any filing of its issuers comes from what the keystore or
    // trusted roots supply.
    EXPECT_EQ(Import(Write(Utf8(pki.rsaLeaf.certPem), QStringLiteral("leaf.pem"))), 0);

    EXPECT_EQ(SortedCommonNames(Certificates(QStringLiteral("Roots"))), QStringList{kRoot});
    EXPECT_EQ(SortedCommonNames(Certificates(QStringLiteral("Intermediates"))), QStringList{kIntermediate});
    // The Roots and Intermediates rows appear without another call to UpdateFolders. The "All" row
    // stays selected and lists all three certificates.
    EXPECT_EQ(FolderRows(mWindow),
              (QStringList{QString(), QStringLiteral("Intermediates"), QStringLiteral("Roots")}));
    EXPECT_EQ(mWindow->CurrentPath(), QString());
    QStringList listed = Names(CertificatesList(mWindow));
    listed.sort();
    EXPECT_EQ(listed, (QStringList{kIntermediate, kRoot, kRsa}));
}

INSTANTIATE_TEST_SUITE_P(Sources, ImportCompletedChain,
                         testing::Values(CompletedChainCase{"FromTheKeystore", false},
                                         CompletedChainCase{"FromATrustedRoot", true}),
                         [](const testing::TestParamInfo<CompletedChainCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ImportTest, AnImportFillsTheListsOnce) {
    const QString file = Write(Pki().pfxEmptyPassword);
    // ListRefreshes counts list fills during the callable. Importing a PKCS#12 file with a leaf
    // and two issuers must fill the lists once, not once per item.
    EXPECT_EQ(ListRefreshes(mWindow, [&] { EXPECT_EQ(Import(file), 0); }), 1);
    EXPECT_EQ(Names(CertificatesList(mWindow)).size(), 3);
}

TEST_F(ImportTest, AKeyImportedWithItsCertificateIsTheSameKeyAndNamedAfterIt) {
    const TestPki& pki = TestPki::Get();
    Import(Write(pki.pfxEmptyPassword));

    const auto keys = Keys();
    ASSERT_EQ(keys.size(), 1u);
    const auto leaf =
        mWindow->Doc()->GetCertificates(QString(), nullptr, QStringLiteral("expires"), true, 100, 0);
    bool found = false;
    for (const auto& cert : leaf) {
        // The key counts as the certificate's key when its thumbprint equals the KeyThumbprint of
        // any stored certificate.
        found = found || cert->KeyThumbprint() == keys[0]->Thumbprint();
    }
    EXPECT_TRUE(found);
    // An import writes no description onto the key.
    EXPECT_EQ(keys[0]->Description(), QString());
}

TEST_F(ImportTest, BothButtonsOfferEveryKnownFileType) {
    for (const char* button : {"ImportCertButton", "ImportKeyButton"}) {
        SCOPED_TRACE(button);
        // Cleared on every pass, so the count checked below belongs to one button.
        mServices->openDialogs.clear();
        ModalAnswer unexpected(AnswerPassword(QString()));

        // An empty path cancels the open dialog. Because nothing was read, no password question
        // may appear.
        Import(QString(), QString(), button);  // the dialog is cancelled

        // Each button opens exactly one dialog, owned by the window, offering every known file
        // type.
        ASSERT_EQ(mServices->openDialogs.size(), 1);
        EXPECT_EQ(mServices->openDialogs[0].parent, mWindow);
        EXPECT_EQ(mServices->openDialogs[0].nameFilters, AppFileTypes::OpenNameFilters(AppFileTypes::All()));
        // After both cancelled dialogs, the document must still be empty and no message shown.
        EXPECT_FALSE(unexpected.Answered());
    }
    EXPECT_TRUE(Certificates().empty());
    EXPECT_FALSE(mWindow->Doc()->HasContent());
    EXPECT_TRUE(mServices->messages.isEmpty());
}

TEST_F(ImportTest, ImportingAgainAddsNoRowAndKeepsWhatTheUserWrote) {
    const TestPki& pki = TestPki::Get();
    const QString file = Write(pki.pfxWithPassword);
    Import(file, pki.password);
    Document& doc = *mWindow->Doc();
    // The label and description given to the key, and the description given to the leaf, are saved
    // before the second import.
    auto key = Keys().at(0);
    key->SetLabel(QStringLiteral("Web server"));
    key->SetDescription(QStringLiteral("renewed in May"));
    doc.SaveKey(key);
    auto leaf = doc.GetCertificate(Certificate::FromPEM(pki.rsaLeaf.certPem)->Thumbprint());
    ASSERT_TRUE(leaf);
    leaf->SetDescription(QStringLiteral("production"));
    doc.SaveCertificate(leaf);

    // A second import of the same file must add no rows (still three certificates and one key) and
    // keep every text the user saved.
    Import(file, pki.password);

    EXPECT_EQ(Labels(Keys()), QStringList{QStringLiteral("Web server")});
    EXPECT_EQ(Keys().at(0)->Description(), QStringLiteral("renewed in May"));
    EXPECT_EQ(Certificates().size(), 3u);
    EXPECT_EQ(doc.GetCertificate(leaf->Thumbprint())->Description(), QStringLiteral("production"));
}

// Deriving a file's keys from its password holds the window, so the busy cursor shows meanwhile. It
// gives way to the password question and goes on every path: a key imported, a wrong password's
// message, a file that cannot be read.
TEST_F(ImportTest, TheBusyCursorShowsWhileKeysAreDerived) {
    const TestPki& pki = TestPki::Get();
    const QString file = Write(Utf8(pki.encryptedPkcs8KeyPem));
    // The same encrypted key file is imported twice, first with the right password and then with a
    // wrong one.
    for (const QString& password : {pki.password, QStringLiteral("wrong")}) {
        QList<bool> busyWhileDeriving;
        QList<bool> busyWhileAsking;
        testsupport::KeyDerivationProbe probe;
        // Watch runs on each key derivation and records whether the wait cursor is up at that
        // moment.
        probe.Watch([&] { busyWhileDeriving.append(Busy()); });
        mServices->openAnswers.push_back(file);
        // The prompt records whether the wait cursor is up while the password is being asked for.
        ModalAnswer prompt(
            [&](QWidget* sheet) {
                busyWhileAsking.append(Busy());
                AnswerPassword(password)(sheet);
            },
            true);

        mWindow->findChild<QAbstractButton*>(QStringLiteral("ImportKeyButton"))->click();

        // Each attempt asks once without the wait cursor, derives once with it, and ends with no
        // override cursor left.
        EXPECT_EQ(busyWhileAsking, QList<bool>{false});
        EXPECT_EQ(busyWhileDeriving, QList<bool>{true});
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // The right password stores the key, and the wrong one leads to the nothing-to-import message.
    EXPECT_EQ(Labels(Keys()), QStringList{kImportedLabel});
    EXPECT_EQ(mServices->messages, QStringList{kNothingToImport});

    // A missing file adds a second message, and the cursor must still be cleared on that path.
    Import(mFolder.filePath(QStringLiteral("gone.pem")));
    EXPECT_EQ(mServices->messages.size(), 2);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// What a later launch hands over while a file's keys are derived waits for that work, and is
// opened once it has ended.
TEST_F(ImportTest, AKeystoreHandedOverWhileKeysAreDerivedWaitsForIt) {
    const TestPki& pki = TestPki::Get();
    const QString file = Write(Utf8(pki.encryptedPkcs8KeyPem));
    const QString keystore = testsupport::MakeKeystore(mFolder.filePath(QStringLiteral("handed.drvn")));
    bool handedOver = false;
    bool openedWhileDeriving = false;
    testsupport::KeyDerivationProbe probe;
    // This runs in the middle of a derivation, so the handover and the event processing both
    // happen while the import is still busy.
    probe.Watch([&] {
        if (!handedOver) {
            // The handover is made only once, even if the derivation callback runs again.
            handedOver = mDocuments.Receive({keystore});
        }
        // Five passes of the event loop give a queued open every chance to run, so a window opened
        // too early would be caught here.
        for (int pass = 0; pass < 5; ++pass) {
            QCoreApplication::processEvents();
        }
        // Records whether a window on the keystore exists at any point during a derivation.
        openedWhileDeriving = openedWhileDeriving || mDocuments.WindowOn(keystore) != nullptr;
    });
    mServices->openAnswers.push_back(file);
    ModalAnswer prompt(AnswerPassword(pki.password));

    mWindow->findChild<QAbstractButton*>(QStringLiteral("ImportKeyButton"))->click();

    // The handover must be accepted but kept waiting, while the key import finishes normally.
    ASSERT_TRUE(handedOver);
    EXPECT_FALSE(openedWhileDeriving);
    EXPECT_EQ(Labels(Keys()), QStringList{kImportedLabel});
    // Once the import has ended, the deferred open is given up to ten passes of the event loop to
    // produce its window.
    for (int pass = 0; pass < 10 && mDocuments.WindowOn(keystore) == nullptr; ++pass) {
        QCoreApplication::processEvents();
    }
    EXPECT_NE(mDocuments.WindowOn(keystore), nullptr);
}

TEST_F(ImportTest, AFileThatCannotBeReadIsReportedAndNothingIsStored) {
    const QString missing = mFolder.filePath(QStringLiteral("gone.pem"));
    // No password question may appear for a file that could not be read.
    ModalAnswer unexpected(AnswerPassword(QString()));

    Import(missing);

    // The file is reported in one message naming it, nothing is stored, and the window stays open.
    EXPECT_FALSE(unexpected.Answered());
    ASSERT_EQ(mServices->messages.size(), 1);
    EXPECT_TRUE(mServices->messages[0].contains(QStringLiteral("gone.pem")))
        << mServices->messages[0].toStdString();
    EXPECT_FALSE(mWindow->Doc()->HasContent());
    EXPECT_TRUE(mWindow->isVisible());
}

}  // namespace
