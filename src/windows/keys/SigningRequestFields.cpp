/*
 * Builds eight rows, each a caption, a line edit and a code hint, from the kRows table, and copies
 * text between those edits and a signing-request template. Each kRows entry pairs a row with a
 * getter and a setter member pointer, so Template and SetTemplate walk the table instead of naming
 * each field. The table's order must match the Row enum, because both are indexed with the same
 * int. Placement goes through an EdgeLockLayout drawn at kDesignSize, so the field column
 * stretches as the container's right edge moves.
 */
#include "windows/keys/SigningRequestFields.h"

#include <QLabel>
#include <QLineEdit>

#include "controls/EdgeLockLayout.h"
#include "controls/Labels.h"
#include "controls/TextLengthLimit.h"
#include "model/MutableSigningRequestTemplate.h"

namespace {

// One row of the container: its controls' names begin with `name`.
struct FieldRow {
    // The prefix of the row's object names: "CN" gives CNLabel, CNField and CNHint.
    const char* name;
    const char* caption;
    const char* hint;
    // Read from the immutable template in SetTemplate.
    QString (SigningRequestTemplate::*get)() const;
    // Written on the mutable template in Template.
    void (MutableSigningRequestTemplate::*set)(const QString&);
};

// In the order of SigningRequestFields::Row, top to bottom.
const FieldRow kRows[SigningRequestFields::kRowCount] = {
    {"CN", "Common Name:", "CN", &SigningRequestTemplate::CommonName,
     &MutableSigningRequestTemplate::CommonName},
    {"SAN", "Alternate Names:", "SAN", &SigningRequestTemplate::AlternateNames,
     &MutableSigningRequestTemplate::AlternateNames},
    {"E", "Email Address:", "E", &SigningRequestTemplate::EmailAddress,
     &MutableSigningRequestTemplate::EmailAddress},
    {"O", "Organization:", "O", &SigningRequestTemplate::Organization,
     &MutableSigningRequestTemplate::Organization},
    {"OU", "Organizational Unit:", "OU", &SigningRequestTemplate::OrganizationalUnit,
     &MutableSigningRequestTemplate::OrganizationalUnit},
    {"C", "Country:", "C", &SigningRequestTemplate::Country, &MutableSigningRequestTemplate::Country},
    {"S", "State:", "S", &SigningRequestTemplate::State, &MutableSigningRequestTemplate::State},
    {"L", "Locality/City:", "L", &SigningRequestTemplate::Locality, &MutableSigningRequestTemplate::Locality},
};

// Row n's top is 20 + 34n. For example, row 7 starts at 258 and ends at 280, leaving 12 between
// rows.
constexpr int kFirstTop = 20;
constexpr int kRowPitch = 34;
constexpr int kRowHeight = 22;
// The label spans 20 to 177, the field 189 to 489 and the hint 501 to 536, which leaves 12 between
// columns and 20 to the 556 right edge.
constexpr QRect kLabelColumn{20, 0, 157, kRowHeight};
constexpr QRect kFieldColumn{189, 0, 300, kRowHeight};
constexpr QRect kHintColumn{501, 0, 35, kRowHeight};

QLabel* MakeLabel(const QString& text, const QString& name, Qt::Alignment alignment, QWidget* parent) {
    QLabel* label = PlainLabel(text, name, parent);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

}  // namespace

SigningRequestFields::SigningRequestFields(QWidget* parent) : QWidget(parent) {
    // The focus goes to the fields, never to the container.
    setFocusPolicy(Qt::NoFocus);
    // The rectangles given to AddWidget are in design coordinates and keep their edge distances
    // when the container is resized.
    auto* layout = new EdgeLockLayout(this, kDesignSize);
    QLineEdit* previous = nullptr;
    for (int row = 0; row < kRowCount; ++row) {
        const FieldRow& design = kRows[row];
        const QString name = QLatin1String(design.name);
        const int top = kFirstTop + row * kRowPitch;

        mLabels[row] =
            MakeLabel(QLatin1String(design.caption), name + QStringLiteral("Label"), Qt::AlignRight, this);
        // Labels keep their left and top, fields stretch between left and right, and hints follow
        // the right edge.
        layout->AddWidget(mLabels[row], kLabelColumn.translated(0, top), edges::LeftTop);

        auto* field = new QLineEdit(this);
        field->setObjectName(name + QStringLiteral("Field"));
        // No limit: a text comes back exactly as it went in.
        TextLengthLimit::Unlimited(field);
        layout->AddWidget(field, kFieldColumn.translated(0, top), edges::LeftTopRight);
        mFields[row] = field;

        mHints[row] =
            MakeLabel(QLatin1String(design.hint), name + QStringLiteral("Hint"), Qt::AlignLeft, this);
        layout->AddWidget(mHints[row], kHintColumn.translated(0, top), edges::TopRight);

        // Chains each field to the one before it, so Tab walks from CN down to L.
        if (previous != nullptr) {
            setTabOrder(previous, field);
        }
        previous = field;
    }
    // Starts at the drawn size, so the layout's rectangles apply as given.
    resize(kDesignSize);
}

std::shared_ptr<SigningRequestTemplate> SigningRequestFields::Template() const {
    auto requestTemplate = std::make_shared<MutableSigningRequestTemplate>();
    for (int row = 0; row < kRowCount; ++row) {
        (requestTemplate.get()->*kRows[row].set)(Text(static_cast<Row>(row)));
    }
    // The mutable object is only used to build the template; the caller gets its immutable
    // version.
    return requestTemplate->ImmutableVersion();
}

void SigningRequestFields::SetTemplate(const std::shared_ptr<SigningRequestTemplate>& requestTemplate) {
    if (!requestTemplate) {
        return;
    }
    for (int row = 0; row < kRowCount; ++row) {
        // Every row is overwritten, including with empty texts, from the template's getters.
        SetText(static_cast<Row>(row), (requestTemplate.get()->*kRows[row].get)());
    }
}

QLineEdit* SigningRequestFields::FieldOf(SigningRequestTemplate::Field field) const {
    using Subject = SigningRequestTemplate::Field;
    switch (field) {
        case Subject::None:
            return nullptr;
        case Subject::CommonName:
            return Field(CN);
        case Subject::AlternateNames:
            return Field(SAN);
        case Subject::EmailAddress:
            return Field(E);
        case Subject::Organization:
            return Field(O);
        case Subject::OrganizationalUnit:
            return Field(OU);
        case Subject::Country:
            return Field(C);
        case Subject::State:
            return Field(S);
        case Subject::Locality:
            return Field(L);
    }
    // Reached only for a value outside the listed enumerators.
    return nullptr;
}

QString SigningRequestFields::Text(Row row) const {
    // at() throws std::out_of_range for a row outside CN to L, such as kRowCount.
    return mFields.at(row)->text();
}

void SigningRequestFields::SetText(Row row, const QString& value) {
    mFields.at(row)->setText(value);
}
