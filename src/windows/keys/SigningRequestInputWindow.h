#pragma once

#include <memory>

#include "controls/Sheet.h"

class SigningRequestFields;
class SigningRequestTemplate;

// The sheet in which the user enters the subject of a new signing request. It
// returns what was typed as a new template and never touches the keystore.
class SigningRequestInputWindow : public Sheet {
    Q_OBJECT
  public:
    // The fields start from `requestTemplate` (null: empty), which is only read.
    // A new immutable template of the eight texts as typed after OK; null after
    // Cancel or without a parent.
    static std::shared_ptr<SigningRequestTemplate> Present(
        QWidget* parent, const std::shared_ptr<SigningRequestTemplate>& requestTemplate);

    explicit SigningRequestInputWindow(QWidget* parent);

  private:
    SigningRequestFields* Fields;
};
