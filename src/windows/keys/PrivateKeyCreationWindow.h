#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "controls/Sheet.h"
#include "windows/keys/KeyTypes.h"

class BusyWork;
class KeyPair;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TextLengthLimit;

// The sheet that generates a new private key of the chosen type with a name and
// a description, or, given an existing key, renames and redescribes it. It never
// stores anything: the caller saves the key it returns.
class PrivateKeyCreationWindow : public Sheet {
    Q_OBJECT
  public:
    using Generator = std::function<std::shared_ptr<KeyPair>(const keytypes::KeyTypeRow&)>;

    // What the user may type; a longer stored name or description is shown whole.
    static constexpr int kNameMaximumLength = 124;
    static constexpr int kDescriptionMaximumLength = 500;

    // Without a key: a new key of the chosen type, named and described, or null
    // after Cancel. With a key: that same object with its new label and
    // description, or null after Cancel (the key is left as it was). Null
    // without a parent. `work` is told while a key is generated (BusyCursor).
    static std::shared_ptr<KeyPair> Present(QWidget* parent, const std::shared_ptr<KeyPair>& key,
                                            BusyWork* work);

    // Replaces how keys are generated (null restores the real generators) and
    // returns the one in use before; tests make generation fail with it.
    static Generator SetGenerator(Generator generator);

    PrivateKeyCreationWindow(const std::shared_ptr<KeyPair>& key, QWidget* parent, BusyWork* work);

  protected:
    void ActionButton_Action() override;

  private:
    void Event_Open();
    // Generates a key of the selected type, with the busy cursor up meanwhile.
    std::shared_ptr<KeyPair> GenerateSelected() const;

    QComboBox* TypeMenu;
    QLineEdit* NameField;
    QPlainTextEdit* DescriptionArea;
    QLabel* TypeLabel;
    QLabel* NameLabel;
    QLabel* DescriptionLabel;
    TextLengthLimit* mNameLimit;
    TextLengthLimit* mDescriptionLimit;

    std::shared_ptr<KeyPair> mKey;
    BusyWork* mWork;
};
