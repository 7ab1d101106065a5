#pragma once

#include <gtest/gtest.h>
#include <QApplication>
#include <QLocale>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>
#include <functional>

#include "controls/BaseListbox.h"
#include "controls/KeyControls.h"
#include "controls/SearchField.h"
#include "document/Document.h"
#include "model/Certificate.h"
#include "model/KeyPair.h"
#include "platform/crypto/TrustedRoots.h"
#include "support/ChainIsolation.h"
#include "support/FakeServices.h"
#include "support/Items.h"
#include "support/QtPrinters.h"
#include "support/TestMenus.h"
#include "support/TestPki.h"
#include "windows/document/DocumentController.h"
#include "windows/document/DocumentWindow.h"

using testsupport::KeyOf;
using testsupport::Load;

// Document windows over keystores that the test fills through Document and the
// test PKI, with the menus installed and the dialog services answered by the
// test. Chains are built only from what a test loads.
class WindowFixture : public testing::Test {
  protected:
    testsupport::ChainIsolation mChains;

    void SetUp() override {
        // A locale that groups digits, so that a number shown with a separator
        // would be seen.
        mLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override {
        qDeleteAll(mDocuments.Windows());
        QCoreApplication::processEvents();
        QLocale::setDefault(mLocale);
    }

    static const testsupport::TestPki& Pki() { return testsupport::TestPki::Get(); }

    // A keystore as a user keeps one: the RSA leaf with its chain (root in
    // "Roots", intermediate in "Intermediates") filed in "Work", the EC leaf in
    // "Work/Servers", the self-signed certificate unfiled; the keys of both
    // leaves, the EC one in "Work/Servers"; and an empty folder "Home".
    static std::shared_ptr<Document> SampleKeystore() {
        auto doc = std::make_shared<Document>();
        // The RSA leaf comes with its chain; the EC leaf finds it stored.
        CertificatePtr rsa =
            Certificate::FromPEM(testsupport::JoinPem({&Pki().rsaLeaf, &Pki().intermediate, &Pki().root}));
        EXPECT_TRUE(rsa);
        rsa->SetDescription(QStringLiteral("Web server <b>2024</b>"));
        doc->SaveCertificate(rsa);
        doc->AddToFolder(rsa, QStringLiteral("Work"));
        CertificatePtr ec = Load(Pki().ecLeaf);
        doc->SaveCertificate(ec);
        doc->AddToFolder(ec, QStringLiteral("Work/Servers"));
        doc->SaveCertificate(Load(Pki().selfSigned));
        KeyPairPtr rsaKey = KeyOf(Pki().rsaLeaf, QStringLiteral("Web server key"));
        doc->SaveKey(rsaKey);
        KeyPairPtr ecKey = KeyOf(Pki().ecLeaf, QStringLiteral("API key"));
        ecKey->SetDescription(QStringLiteral("for the API"));
        doc->SaveKey(ecKey);
        doc->AddToFolder(ecKey, QStringLiteral("Work/Servers"));
        doc->CreateFolder(QStringLiteral("Home"));
        return doc;
    }

    // Shows a window over `doc` at its opening size, active, the folder list
    // focused.
    DocumentWindow* Open(const std::shared_ptr<Document>& doc) {
        auto* window = new DocumentWindow(mDocuments, doc);
        window->show();
        QApplication::setActiveWindow(window);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        return window;
    }

    template <typename T>
    static T* Control(QWidget* window, const char* name) {
        T* control = window->findChild<T*>(QLatin1String(name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    static BaseListbox* FolderList(QWidget* w) { return Control<BaseListbox>(w, "FolderList"); }
    static BaseListbox* CertificatesList(QWidget* w) { return Control<BaseListbox>(w, "CertificatesList"); }
    static BaseListbox* KeysList(QWidget* w) { return Control<KeyControls>(w, "KeyControls1")->KeysList(); }
    static SearchField* Search(QWidget* w) { return Control<SearchField>(w, "FolderSearchField"); }

    // The texts of a list's rows, one string per row with its cells joined by "|".
    static QStringList Rows(BaseListbox* list) {
        QStringList rows;
        for (int row = 0; row <= list->LastRowIndex(); ++row) {
            QStringList cells;
            for (int column = 0; column < list->columnCount(); ++column) {
                cells.append(list->RowAt(row)->text(column));
            }
            rows.append(cells.join(QLatin1Char('|')));
        }
        return rows;
    }
    // The first cell of each row.
    static QStringList Names(BaseListbox* list) {
        QStringList names;
        for (int row = 0; row <= list->LastRowIndex(); ++row) {
            names.append(list->RowAt(row)->text(0));
        }
        return names;
    }
    // Makes these rows the selected ones, as clicks with Ctrl held would.
    static void SelectRows(BaseListbox* list, const QList<int>& rows) {
        list->clearSelection();
        for (int row : rows) {
            list->SetSelected(row, true);
        }
    }
    // The folder list's row tags, indented by two blanks per level.
    static QStringList FolderRows(QWidget* window) {
        BaseListbox* list = FolderList(window);
        QStringList rows;
        for (int row = 0; row <= list->LastRowIndex(); ++row) {
            int depth = 0;
            for (const QTreeWidgetItem* item = list->RowAt(row)->parent(); item != nullptr;
                 item = item->parent()) {
                ++depth;
            }
            rows.append(QString(depth * 2, QLatin1Char(' ')) + list->RowTagAt(row).toString());
        }
        return rows;
    }
    // Selects the folder row with this tag, as a click on it would.
    static void SelectFolder(QWidget* window, const QString& tag) {
        BaseListbox* list = FolderList(window);
        for (int row = 0; row <= list->LastRowIndex(); ++row) {
            if (list->RowTagAt(row).toString() == tag) {
                list->SetSelectedRowIndex(row);
                return;
            }
        }
        ADD_FAILURE() << "no folder row " << tag.toStdString();
    }
    static QTreeWidgetItem* FolderRow(QWidget* window, const QString& tag) {
        BaseListbox* list = FolderList(window);
        for (int row = 0; row <= list->LastRowIndex(); ++row) {
            if (list->RowTagAt(row).toString() == tag) {
                return list->RowAt(row);
            }
        }
        ADD_FAILURE() << "no folder row " << tag.toStdString();
        return nullptr;
    }

    // How often `action` fills the lists anew: each fill empties the certificates
    // list first.
    static int ListRefreshes(QWidget* window, const std::function<void()>& action) {
        int refreshes = 0;
        const QMetaObject::Connection counting =
            QObject::connect(CertificatesList(window)->model(), &QAbstractItemModel::modelReset,
                             [&refreshes] { ++refreshes; });
        action();
        QObject::disconnect(counting);
        return refreshes;
    }

    testsupport::ScopedFakeServices mServices;
    testsupport::ScopedTestMenus mMenus;
    QLocale mLocale;
    // A fresh one for each test; it deletes the windows left, before the menus
    // go.
    DocumentController mDocuments;
};
