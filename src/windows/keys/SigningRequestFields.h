#pragma once

#include <QSize>
#include <QString>
#include <QWidget>
#include <array>
#include <memory>

#include "model/SigningRequestTemplate.h"

class QLabel;
class QLineEdit;

// The subject of a signing request as eight labelled one-line fields (common
// name, alternate names, e-mail address, organization, organizational unit,
// country, state, locality), each with its short code beside it. It only
// converts between the field texts and a template: it checks nothing and
// changes no text on the way in or out.
class SigningRequestFields : public QWidget {
    Q_OBJECT
  public:
    enum Row { CN, SAN, E, O, OU, C, S, L, kRowCount };

    // The size the container is drawn for; fields and hints follow its right edge.
    static constexpr QSize kDesignSize{556, 300};

    explicit SigningRequestFields(QWidget* parent = nullptr);

    // A new immutable template of the eight texts as they stand; never null.
    std::shared_ptr<SigningRequestTemplate> Template() const;
    // Puts the template's eight texts into the fields; null changes nothing.
    void SetTemplate(const std::shared_ptr<SigningRequestTemplate>& requestTemplate);

    QString CommonName() const { return Text(CN); }
    void SetCommonName(const QString& value) { SetText(CN, value); }
    QString AlternateNames() const { return Text(SAN); }
    void SetAlternateNames(const QString& value) { SetText(SAN, value); }
    QString EmailAddress() const { return Text(E); }
    void SetEmailAddress(const QString& value) { SetText(E, value); }
    QString Organization() const { return Text(O); }
    void SetOrganization(const QString& value) { SetText(O, value); }
    QString OrganizationalUnit() const { return Text(OU); }
    void SetOrganizationalUnit(const QString& value) { SetText(OU, value); }
    QString Country() const { return Text(C); }
    void SetCountry(const QString& value) { SetText(C, value); }
    QString State() const { return Text(S); }
    void SetState(const QString& value) { SetText(S, value); }
    QString Locality() const { return Text(L); }
    void SetLocality(const QString& value) { SetText(L, value); }

    QString Text(Row row) const;
    void SetText(Row row, const QString& value);

    QLineEdit* Field(Row row) const { return mFields.at(row); }
    // The field that shows a template's field; null for None.
    QLineEdit* FieldOf(SigningRequestTemplate::Field field) const;

  private:
    std::array<QLabel*, kRowCount> mLabels{};
    std::array<QLineEdit*, kRowCount> mFields{};
    std::array<QLabel*, kRowCount> mHints{};
};
