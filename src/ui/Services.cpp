#include "ui/Services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include "platform/core/DebugLog.h"
#include "ui/NestedLoop.h"

namespace {

std::shared_ptr<Services>& Installed() {
    static std::shared_ptr<Services> services;
    return services;
}

// A dialog without a parent window is modal to the application; one with a
// parent is modal to that window only.
void SetModality(QWidget& dialog, QWidget* parent) {
    dialog.setWindowModality(parent != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // A passing dialog must never count as the application's last window.
    dialog.setAttribute(Qt::WA_QuitOnClose, false);
}

QWidget* WindowOf(QWidget* parent) {
    return parent != nullptr ? parent->window() : nullptr;
}

}  // namespace

Services& Services::Get() {
    static Services standard;
    return Installed() ? *Installed() : standard;
}

std::shared_ptr<Services> Services::Install(std::shared_ptr<Services> services) {
    std::shared_ptr<Services> previous = std::move(Installed());
    Installed() = std::move(services);
    return previous;
}

void Services::MessageBox(QWidget* parent, const QString& text) {
    const NestedLoop loop(parent);
    RunMessageBox(parent, text);
}

MessageDialog::Button Services::ShowMessageDialog(QWidget* parent, const MessageDialog& dialog) {
    const NestedLoop loop(parent);
    return RunMessageDialog(parent, dialog);
}

QString Services::OpenFile(QWidget* parent, const QStringList& nameFilters) {
    const NestedLoop loop(parent);
    return RunOpenFile(parent, nameFilters);
}

QString Services::SaveFile(QWidget* parent, const QStringList& nameFilters, const QString& suggestedName) {
    const NestedLoop loop(parent);
    return RunSaveFile(parent, nameFilters, suggestedName);
}

void Services::RunMessageBox(QWidget* parent, const QString& text) {
    QMessageBox box(WindowOf(parent));
    box.setTextFormat(Qt::PlainText);
    box.setIcon(QMessageBox::NoIcon);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    SetModality(box, parent);
    NestedLoop::SetDialog(&box);
    box.exec();
}

MessageDialog::Button Services::RunMessageDialog(QWidget* parent, const MessageDialog& dialog) {
    QMessageBox box(WindowOf(parent));
    box.setTextFormat(Qt::PlainText);
    box.setText(dialog.Message);
    box.setInformativeText(dialog.Explanation);
    QPushButton* action = box.addButton(dialog.ActionCaption, QMessageBox::AcceptRole);
    QPushButton* alternate = nullptr;
    if (!dialog.AlternateActionCaption.isEmpty()) {
        alternate = box.addButton(dialog.AlternateActionCaption, QMessageBox::DestructiveRole);
    }
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(action);
    box.setEscapeButton(cancel);
    SetModality(box, parent);
    NestedLoop::SetDialog(&box);
    box.exec();
    const QAbstractButton* pressed = box.clickedButton();
    if (pressed != nullptr && pressed == action) {
        return MessageDialog::Button::Action;
    }
    if (pressed != nullptr && pressed == alternate) {
        return MessageDialog::Button::Alternate;
    }
    return MessageDialog::Button::Cancel;
}

QString Services::RunOpenFile(QWidget* parent, const QStringList& nameFilters) {
    QFileDialog dialog(WindowOf(parent));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
    }
    SetModality(dialog, parent);
    NestedLoop::SetDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

QString Services::RunSaveFile(QWidget* parent, const QStringList& nameFilters, const QString& suggestedName) {
    QFileDialog dialog(WindowOf(parent));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!nameFilters.isEmpty()) {
        dialog.setNameFilters(nameFilters);
        dialog.setDefaultSuffix(ExtensionOfNameFilter(nameFilters.constFirst()));
    }
    // The dialog adds the chosen filter's extension itself, before it asks
    // about replacing an existing file.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(ExtensionOfNameFilter(filter));
    });
    dialog.selectFile(suggestedName);
    SetModality(dialog, parent);
    NestedLoop::SetDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return WithDefaultExtension(dialog.selectedFiles().constFirst(),
                                ExtensionOfNameFilter(dialog.selectedNameFilter()));
}

bool Services::ShowURL(const QUrl& url) {
    if (!QDesktopServices::openUrl(url)) {
        qCWarning(lcDravon) << "no browser opened" << url.toString();
        return false;
    }
    return true;
}

void Services::ShowWebPage(QWidget* parent, const QUrl& url) {
    if (!Get().ShowURL(url)) {
        Get().MessageBox(parent,
                         QStringLiteral("Unable to open a web browser. You can visit %1 in your browser.")
                             .arg(url.toString()));
    }
}

void Services::Beep() {
    QApplication::beep();
}

QString Services::ExtensionOfNameFilter(const QString& nameFilter) {
    static const QRegularExpression pattern(QStringLiteral("\\(\\s*\\*\\.([^\\s)]+)"));
    const QRegularExpressionMatch match = pattern.match(nameFilter);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString Services::WithDefaultExtension(const QString& path, const QString& extension) {
    if (path.isEmpty() || extension.isEmpty()) {
        return path;
    }
    const QString name = QFileInfo(path).fileName();
    if (name.contains(QLatin1Char('.'))) {
        return path;
    }
    return path + QLatin1Char('.') + extension;
}
