#pragma once

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/App.h"
#include "app/MainMenuBar.h"
#include "support/FakeServices.h"
#include "support/ModalAnswer.h"
#include "support/QtPrinters.h"
#include "windows/document/DocumentController.h"
#include "windows/document/DocumentWindow.h"

// The application as it is after start-up, with the dialog services answered by
// the test. Every window a test opens goes with the test.
class AppTest : public testing::Test {
  protected:
    static void SetUpTestSuite() { App::StartUp(); }

    // A fresh controller for each test, as the application object has one,
    // with the application's commands bound to it.
    AppTest() { App::AddDocumentHandlers(mDocuments); }

    void TearDown() override {
        qDeleteAll(mDocuments.Windows());
        QCoreApplication::processEvents();
        // The items are shared by every test, and an active document window
        // sets this caption; it is left as it starts.
        Item(QStringLiteral("FileChangePassword"))->setText(QStringLiteral("Change Password…"));
    }

    static QAction* Item(const QString& name) { return MainMenuBar::Instance()->Child(name); }

    // Makes `window` the active window, as a click on it would.
    static void Activate(QWidget* window) {
        window->show();
        QApplication::setActiveWindow(window);
        MainMenuBar::Instance()->UpdateEnabled();
    }

    QString PathOf(const QString& name) const { return mFolder.filePath(name); }

    QTemporaryDir mFolder;
    testsupport::ScopedFakeServices mServices;
    DocumentController mDocuments;
};

using testsupport::AnswerPassword;
