#pragma once

#include <memory>

#include "controls/Sheet.h"
#include "model/CertificateExportOptions.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;

// The sheet in which the user chooses how one certificate is written to a file:
// the format, the private key with its password, and the stored intermediates
// and root. It offers only what the keystore holds for the certificate and what
// the chosen format can carry, and grows or shrinks so that the rows it offers
// stand one under the other without gaps.
class CertificateExportWindow : public Sheet {
    Q_OBJECT
  public:
    // The user's choices after OK, with the availability flags false; null after
    // Cancel, and null without showing anything when `parent` or `options` is
    // null. Of `options` only the availability flags are read.
    static std::shared_ptr<CertificateExportOptions> Present(
        QWidget* parent, const std::shared_ptr<const CertificateExportOptions>& options);

    CertificateExportWindow(std::shared_ptr<const CertificateExportOptions> options, QWidget* parent);

  protected:
    void ActionButton_Action() override;
    void CancelButton_Action() override;

  private:
    void Event_Open();
    // Shows and enables the rows on offer, stacks them and sets the height.
    void CheckEnabledStates();
    void FormatMenu_Change();
    void IncludePrivateKeyCheckbox_Action();

    QLabel* FormatLabel;
    QComboBox* FormatMenu;
    QCheckBox* IncludePrivateKeyCheckbox;
    QLabel* PasswordLabel;
    QLineEdit* PasswordField;
    QLabel* PasswordHint;
    QCheckBox* IncludeIntermediatesCheckbox;
    QCheckBox* IncludeRootCheckbox;

    std::shared_ptr<const CertificateExportOptions> mOptions;
    // Set by OK; stays null after Cancel.
    std::shared_ptr<CertificateExportOptions> mAnswer;
};
