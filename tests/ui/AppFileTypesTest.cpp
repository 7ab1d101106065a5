/*
 * Tests the application's file types and the standard save and alert dialogs of Services. A
 * suite-wide setup builds the types once, and the tests reach each type through a table of
 * accessors kept in build order, so checks can pair entries by position. A filter is a string of
 * type names joined by ";", which NameFilters and OpenNameFilters turn into Qt name filters. The
 * save cases pair ExtensionOfNameFilter with WithDefaultExtension. The last two tests open real
 * modal dialogs and answer them through a ModalAnswer callback, which is given the window that
 * opens.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <iterator>
#include <vector>

#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "ui/AppFileTypes.h"
#include "ui/Services.h"

using testsupport::ModalAnswer;

namespace {

class AppFileTypesTest : public testing::Test {
  protected:
    // Runs once before any test of the suite, so every accessor already returns a built type.
    static void SetUpTestSuite() { AppFileTypes::Initialize(); }
};

using Accessor = std::shared_ptr<FileType> (*)();

// The order must match the build order that NamesInBuildOrderAndAll and All() expect. Index i here
// also pairs with first[i] in the identity test, so reordering the entries breaks both tests.
const Accessor kAccessors[] = {
    &AppFileTypes::CERT,
    &AppFileTypes::PFX,
    &AppFileTypes::PEM,
    &AppFileTypes::CertificateSigningRequestShort,
    &AppFileTypes::DravonDocument,
    &AppFileTypes::DER,
    &AppFileTypes::CertificateSigningRequestLong,
    &AppFileTypes::P12,
    &AppFileTypes::KEY,
    &AppFileTypes::CER,
    &AppFileTypes::CRT,
};

// The types are made once: a later start-up step builds nothing new.
TEST_F(AppFileTypesTest, EachTypeIsOneObjectForTheWholeRun) {
    std::vector<std::shared_ptr<FileType>> first;
    for (const Accessor accessor : kAccessors) {
        first.push_back(accessor());
        ASSERT_NE(first.back(), nullptr);
    }
    // This is a second start-up. Each accessor must still return the very same shared_ptr, which
    // is compared by pointer and not by name.
    AppFileTypes::Initialize();
    for (std::size_t i = 0; i < std::size(kAccessors); ++i) {
        EXPECT_EQ(kAccessors[i](), first[i]) << first[i]->Name().toStdString();
    }
}

// The types' names, in the order they are built, and the filter of all of them:
// those names joined by ";".
TEST_F(AppFileTypesTest, NamesInBuildOrderAndAll) {
    QStringList names;
    for (const Accessor accessor : kAccessors) {
        names.append(accessor()->Name());
    }
    // Each name is the extension with its leading dot, except the document type, whose name is a
    // description. Its pattern *.drvn appears only in the Qt filter.
    EXPECT_EQ(names, QStringList({".cert", ".pfx", ".pem", ".csr", "Dravon Document", ".der",
                                  ".certificateSigningRequest", ".p12", ".key", ".cer", ".crt"}));
    EXPECT_EQ(AppFileTypes::DravonDocument()->Filter(), QStringLiteral("Dravon Document"));
    EXPECT_EQ(
        AppFileTypes::All(),
        QStringLiteral(".cert;.pfx;.pem;.csr;Dravon Document;.der;.certificateSigningRequest;.p12;.key;.cer;"
                       ".crt"));
}

// The filter of every type offers each of them once, so that the import
// dialog shows each kind of file and every file the application reads.
TEST_F(AppFileTypesTest, AllOffersEveryTypeOnce) {
    // The 11 accessors give 11 filters, so a duplicated or dropped type changes the count.
    const QStringList filters = AppFileTypes::NameFilters(AppFileTypes::All());
    EXPECT_EQ(filters.size(), qsizetype(std::size(kAccessors)));
    for (const Accessor accessor : kAccessors) {
        EXPECT_EQ(filters.count(accessor()->NameFilter()), 1) << accessor()->Name().toStdString();
    }

    // The first open filter is the combined one, "label (*.a *.b …)". Taking the section after the
    // first '(' and chopping one character removes the label and the closing ')', which leaves the
    // space-separated patterns.
    const QString readable = AppFileTypes::OpenNameFilters(AppFileTypes::All()).constFirst();
    const QStringList patterns =
        readable.section(QLatin1Char('('), 1).chopped(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const char* file : {"a.cert", "a.pfx", "a.pem", "a.csr", "Work.drvn", "a.der",
                             "a.certificateSigningRequest", "a.p12", "a.key", "a.cer", "a.crt"}) {
        EXPECT_TRUE(QDir::match(patterns, QString::fromUtf8(file))) << file;
    }
    // A file of no listed type must match nothing, so the combined filter is no catch-all.
    EXPECT_FALSE(QDir::match(patterns, QStringLiteral("notes.txt")));
}

TEST_F(AppFileTypesTest, SumsOfTypesAreTheirNamesWithOneSeparator) {
    EXPECT_EQ(*AppFileTypes::PFX() + *AppFileTypes::P12(), QStringLiteral(".pfx;.p12"));
    EXPECT_EQ(*AppFileTypes::CRT() + *AppFileTypes::CERT() + *AppFileTypes::CER() + *AppFileTypes::PEM(),
              QStringLiteral(".crt;.cert;.cer;.pem"));
    EXPECT_EQ(QStringLiteral(".pem;") + *AppFileTypes::KEY(), QStringLiteral(".pem;.key"));
    // A default-constructed FileType adds neither a name nor a separator: ".der" + unnamed +
    // ".pem" stays ".der;.pem".
    FileType unnamed;
    EXPECT_EQ(*AppFileTypes::DER() + unnamed + *AppFileTypes::PEM(), QStringLiteral(".der;.pem"));
}

TEST_F(AppFileTypesTest, FiltersBecomeQtNameFilters) {
    EXPECT_EQ(AppFileTypes::NameFilters(AppFileTypes::DravonDocument()->Filter()),
              QStringList{QStringLiteral("Dravon Document (*.drvn)")});
    EXPECT_EQ(AppFileTypes::NameFilters(*AppFileTypes::CertificateSigningRequestShort() +
                                        *AppFileTypes::CertificateSigningRequestLong()),
              QStringList({QStringLiteral(".csr (*.csr)"),
                           QStringLiteral(".certificateSigningRequest (*.certificateSigningRequest)")}));
    // A name that matches no type, here "Unknown", is dropped instead of becoming a filter.
    EXPECT_EQ(AppFileTypes::NameFilters(QStringLiteral(".pem;Unknown")),
              QStringList{QStringLiteral(".pem (*.pem)")});

    // An open dialog over several types first shows all of them together.
    const QStringList open = AppFileTypes::OpenNameFilters(AppFileTypes::All());
    // There are 12 entries: the combined filter first, then one for each of the 11 types.
    ASSERT_EQ(open.size(), 12);
    for (const char* pattern : {"*.cert", "*.pfx", "*.drvn", "*.certificateSigningRequest", "*.crt"}) {
        EXPECT_TRUE(open[0].contains(QString::fromUtf8(pattern))) << pattern;
    }
    // A single type gets no combined entry, only its own filter.
    EXPECT_EQ(AppFileTypes::OpenNameFilters(QStringLiteral("Dravon Document")),
              QStringList{QStringLiteral("Dravon Document (*.drvn)")});
}

// name only tells the cases apart. typed is the path as entered, nameFilter is the filter chosen
// in the dialog, and saved is the expected path.
struct ExtensionCase {
    const char* name;
    const char* typed;
    const char* nameFilter;
    const char* saved;
};

using testsupport::PrintTo;

class SaveExtension : public testing::TestWithParam<ExtensionCase> {};

TEST_P(SaveExtension, IsAddedOnlyWhenTheUserTypedNone) {
    // The extension comes from the filter's pattern, so "All files (*)" yields none and the typed
    // path is kept as it is.
    const QString extension = Services::ExtensionOfNameFilter(QString::fromUtf8(GetParam().nameFilter));
    EXPECT_EQ(Services::WithDefaultExtension(QString::fromUtf8(GetParam().typed), extension),
              QString::fromUtf8(GetParam().saved));
}

// In "/tmp/a.b/server" the dot lies in a folder, so only the last path component decides whether
// an extension is already there.
INSTANTIATE_TEST_SUITE_P(
    Names, SaveExtension,
    testing::Values(
        ExtensionCase{"BareNameTakesTheKeystoreExtension", "/tmp/Work", "Dravon Document (*.drvn)",
                      "/tmp/Work.drvn"},
        ExtensionCase{"KeystoreExtensionIsKept", "/tmp/Work.drvn", "Dravon Document (*.drvn)",
                      "/tmp/Work.drvn"},
        ExtensionCase{"OtherExtensionIsKept", "/tmp/server.txt", ".pem (*.pem)", "/tmp/server.txt"},
        ExtensionCase{"DotInAFolderIsNoExtension", "/tmp/a.b/server", ".pem (*.pem)", "/tmp/a.b/server.pem"},
        ExtensionCase{"BareNameTakesTheRequestExtension", "/tmp/request",
                      ".certificateSigningRequest (*.certificateSigningRequest)",
                      "/tmp/request.certificateSigningRequest"},
        ExtensionCase{"AllFilesAddsNone", "/tmp/anything", "All files (*)", "/tmp/anything"}));

// The standard save dialog, answered by typing a bare name.
TEST_F(AppFileTypesTest, TheSaveDialogAddsTheChosenTypesExtension) {
    QTemporaryDir folder;
    QMainWindow parent;
    parent.show();
    Qt::WindowModality modality = Qt::NonModal;
    // Any window other than a file dialog is closed, so the test cannot wait on it. The dialog
    // gets the temporary folder and a bare "Backup" in its file name field, then is accepted.
    ModalAnswer answer([&](QWidget* window) {
        auto* dialog = qobject_cast<QFileDialog*>(window);
        if (dialog == nullptr) {
            window->close();
            return;
        }
        modality = dialog->windowModality();
        dialog->setDirectory(folder.path());
        dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QStringLiteral("Backup"));
        QMetaObject::invokeMethod(dialog, "accept");
    });

    Services standard;
    const QString saved =
        standard.SaveFile(&parent, AppFileTypes::NameFilters(AppFileTypes::DravonDocument()->Filter()),
                          QStringLiteral("Untitled"));

    ASSERT_TRUE(answer.Answered());
    // The save dialog blocks only its parent window.
    EXPECT_EQ(modality, Qt::WindowModal);
    // The bare name comes back in the chosen folder with the .drvn extension of the selected
    // filter added.
    EXPECT_EQ(saved, folder.filePath(QStringLiteral("Backup.drvn")));
}

// The standard alert shows outside text as it is, never as markup.
TEST_F(AppFileTypesTest, TheStandardAlertShowsPlainText) {
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    Qt::WindowModality modality = Qt::NonModal;
    ModalAnswer answer([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box != nullptr) {
            shown = box->text();
            format = box->textFormat();
            modality = box->windowModality();
        }
        window->close();
    });

    Services standard;
    // The alert has no parent, and the text contains markup that must not be rendered.
    standard.MessageBox(nullptr, QStringLiteral("<b>CN=Example</b>"));

    ASSERT_TRUE(answer.Answered());
    EXPECT_EQ(shown, QStringLiteral("<b>CN=Example</b>"));
    EXPECT_EQ(format, Qt::PlainText);
    // Without a parent, the alert blocks the whole application.
    EXPECT_EQ(modality, Qt::ApplicationModal);
}

}  // namespace
