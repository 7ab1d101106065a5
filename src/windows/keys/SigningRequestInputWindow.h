#pragma once

#include <memory>

#include "controls/Sheet.h"
#include "model/SigningRequestTemplate.h"

class QLineEdit;
class SigningRequestFields;

// The sheet in which the user enters the subject of a new signing request. It
// returns what was typed as a new template and never touches the keystore.
class SigningRequestInputWindow : public Sheet {
    Q_OBJECT
  public:
    // The fields start from `requestTemplate` (null: empty), which is only read.
    // A new immutable template of the eight texts as typed after OK; null after
    // Cancel or without a parent. Asked again after `refused` was refused, the
    // sheet opens with the caret at the end of that field, its text not
    // selected.
    static std::shared_ptr<SigningRequestTemplate> Present(
        QWidget* parent, const std::shared_ptr<SigningRequestTemplate>& requestTemplate,
        SigningRequestTemplate::Field refused = SigningRequestTemplate::Field::None);

    explicit SigningRequestInputWindow(QWidget* parent);

    void setVisible(bool visible) override;

  private:
    SigningRequestFields* Fields;
    // The field the sheet comes back to after a refusal; null the first time.
    QLineEdit* mRefusedField = nullptr;
};
