#pragma once

#include <QString>
#include <QStringList>
#include <memory>

// A kind of file that the open and save dialogs offer. Its filter text is its
// name; dialogs take a filter as type names joined by ";" and turn it into Qt
// name filters through AppFileTypes::NameFilters.
class FileType {
  public:
    QString Name() const { return mName; }
    void SetName(const QString& name) { mName = name; }
    // Extensions with their dots, ".pem".
    QStringList Extensions() const { return mExtensions; }
    void SetExtensions(const QStringList& extensions) { mExtensions = extensions; }

    // The filter text of this type alone.
    QString Filter() const { return mName; }
    // The Qt name filter, "Dravon Document (*.drvn)".
    QString NameFilter() const;

  private:
    QString mName;
    QStringList mExtensions;
};

// Sums of types are filter texts: the names joined by ";", never ";;".
QString operator+(const FileType& first, const FileType& second);
QString operator+(const QString& filter, const FileType& type);

// The eleven file types the application knows. Each accessor returns nullptr
// until Initialize has run, then the same object on every call.
class AppFileTypes {
  public:
    // Builds the types, once, in their fixed order.
    static void Initialize();

    static std::shared_ptr<FileType> CERT();
    static std::shared_ptr<FileType> PFX();
    static std::shared_ptr<FileType> PEM();
    static std::shared_ptr<FileType> CertificateSigningRequestShort();
    static std::shared_ptr<FileType> DravonDocument();
    static std::shared_ptr<FileType> DER();
    static std::shared_ptr<FileType> CertificateSigningRequestLong();
    static std::shared_ptr<FileType> P12();
    static std::shared_ptr<FileType> KEY();
    static std::shared_ptr<FileType> CER();
    static std::shared_ptr<FileType> CRT();

    // The filter of every type: their names in build order, a fixed text.
    static QString All();

    // Qt name filters for a filter text: one per named type, in the filter's
    // order; names of no known type are left out.
    static QStringList NameFilters(const QString& filter);
    // For an open dialog: where the filter names several types, a first entry
    // that shows every one of them at once.
    static QStringList OpenNameFilters(const QString& filter);
};
