/*
 * Holds the application's file types in one process-wide registry that AppFileTypes::Initialize
 * builds once, and turns filter texts (type names joined by ";") into Qt name filters. Build
 * creates each type, stores it in its named slot and appends it to the ordered list. The accessors
 * read the slots, so they return null before Initialize. TypesOf looks names up in that list, and
 * NameFilters and OpenNameFilters map the types it finds to "name (patterns)" entries.
 */
#include "ui/AppFileTypes.h"

#include <QList>

namespace {

// One slot per type, each set by Build; `all` holds the same objects and is the list TypesOf
// searches by name.
struct Types {
    std::shared_ptr<FileType> cert, pfx, pem, csrShort, document, der, csrLong, p12, key, cer, crt;
    QList<std::shared_ptr<FileType>> all;  // in build order
};

// A function-local static: it is built on first use, so it exists before any accessor or
// Initialize runs, and it lives for the whole program.
Types& Registry() {
    static Types types;
    return types;
}

// Joins with ";" and then collapses every ";;" to ";", so that a side ending in ";" leaves no
// empty entry: ".pem;" and ".key" give ".pem;.key". An empty first side still leaves a leading
// ";", which TypesOf skips. The loop repeats because one replace pass turns ";;;" only into ";;".
QString JoinFilters(const QString& first, const QString& second) {
    QString joined = first + QLatin1Char(';') + second;
    while (joined.contains(QLatin1String(";;"))) {
        joined.replace(QLatin1String(";;"), QLatin1String(";"));
    }
    return joined;
}

// Writes the new type into `field` as well as into the ordered list, so the list's order is the
// order of the Build calls.
std::shared_ptr<FileType> Build(std::shared_ptr<FileType>& field, const QString& name,
                                const QString& extension) {
    auto type = std::make_shared<FileType>();
    type->SetName(name);
    type->SetExtensions(QStringList{extension});
    field = type;
    Registry().all.append(type);
    return type;
}

// Glob patterns for file dialogs: ".pem" becomes "*.pem". Extensions already keep their dot, so
// none is added.
QStringList Patterns(const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns.append(QLatin1Char('*') + extension);
    }
    return patterns;
}

// The patterns of every type, in order, flattened into one list; duplicates are kept.
QStringList Patterns(const QList<std::shared_ptr<FileType>>& types) {
    QStringList patterns;
    for (const auto& type : types) {
        patterns.append(Patterns(type->Extensions()));
    }
    return patterns;
}

// Resolves each non-empty name of the filter to the first registered type with exactly that name,
// in the filter's order. Unknown names are dropped, and a name listed twice yields its type twice.
// Before Initialize the registry is empty, so the result is always empty.
QList<std::shared_ptr<FileType>> TypesOf(const QString& filter) {
    QList<std::shared_ptr<FileType>> types;
    for (const QString& name : filter.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        for (const auto& type : std::as_const(Registry().all)) {
            if (type->Name() == name) {
                types.append(type);
                break;
            }
        }
    }
    return types;
}

}  // namespace

// Example: the name ".pem" with extensions {".pem"} gives ".pem (*.pem)"; several extensions are
// joined by spaces.
QString FileType::NameFilter() const {
    return QStringLiteral("%1 (%2)").arg(mName, Patterns(mExtensions).join(QLatin1Char(' ')));
}

// Each type's filter is its name, so a + b is "a;b".
QString operator+(const FileType& first, const FileType& second) {
    return JoinFilters(first.Filter(), second.Filter());
}

QString operator+(const QString& filter, const FileType& type) {
    return JoinFilters(filter, type.Filter());
}

// Runs only once: a non-empty list means the types exist already. Building again would append
// duplicates and replace the objects the accessors have already handed out.
void AppFileTypes::Initialize() {
    Types& types = Registry();
    if (!types.all.isEmpty()) {
        return;
    }
    Build(types.cert, QStringLiteral(".cert"), QStringLiteral(".cert"));
    Build(types.pfx, QStringLiteral(".pfx"), QStringLiteral(".pfx"));
    Build(types.pem, QStringLiteral(".pem"), QStringLiteral(".pem"));
    Build(types.csrShort, QStringLiteral(".csr"), QStringLiteral(".csr"));
    Build(types.document, QStringLiteral("Dravon Document"), QStringLiteral(".drvn"));
    Build(types.der, QStringLiteral(".der"), QStringLiteral(".der"));
    // Given its name as extension too, so that its filter shows such files and
    // a save under it gets the extension.
    Build(types.csrLong, QStringLiteral(".certificateSigningRequest"),
          QStringLiteral(".certificateSigningRequest"));
    Build(types.p12, QStringLiteral(".p12"), QStringLiteral(".p12"));
    Build(types.key, QStringLiteral(".key"), QStringLiteral(".key"));
    Build(types.cer, QStringLiteral(".cer"), QStringLiteral(".cer"));
    Build(types.crt, QStringLiteral(".crt"), QStringLiteral(".crt"));
}

std::shared_ptr<FileType> AppFileTypes::CERT() {
    return Registry().cert;
}
std::shared_ptr<FileType> AppFileTypes::PFX() {
    return Registry().pfx;
}
std::shared_ptr<FileType> AppFileTypes::PEM() {
    return Registry().pem;
}
std::shared_ptr<FileType> AppFileTypes::CertificateSigningRequestShort() {
    return Registry().csrShort;
}
std::shared_ptr<FileType> AppFileTypes::DravonDocument() {
    return Registry().document;
}
std::shared_ptr<FileType> AppFileTypes::DER() {
    return Registry().der;
}
std::shared_ptr<FileType> AppFileTypes::CertificateSigningRequestLong() {
    return Registry().csrLong;
}
std::shared_ptr<FileType> AppFileTypes::P12() {
    return Registry().p12;
}
std::shared_ptr<FileType> AppFileTypes::KEY() {
    return Registry().key;
}
std::shared_ptr<FileType> AppFileTypes::CER() {
    return Registry().cer;
}
std::shared_ptr<FileType> AppFileTypes::CRT() {
    return Registry().crt;
}

// Written out, not built from the registry, so it must be kept in step with the Build calls in
// Initialize. It exists even before Initialize runs, but TypesOf finds nothing in it until then.
QString AppFileTypes::All() {
    return QStringLiteral(
        ".cert;.pfx;.pem;.csr;Dravon Document;.der;.certificateSigningRequest;.p12;.key;.cer;.crt");
}

QStringList AppFileTypes::NameFilters(const QString& filter) {
    QStringList filters;
    for (const auto& type : TypesOf(filter)) {
        filters.append(type->NameFilter());
    }
    return filters;
}

// Example: ".pem;.key" gives "All readable files (*.pem *.key)", ".pem (*.pem)", ".key (*.key)"; a
// filter that resolves to a single type gets no combined entry. TypesOf runs twice, once here and
// once inside NameFilters.
QStringList AppFileTypes::OpenNameFilters(const QString& filter) {
    const QList<std::shared_ptr<FileType>> types = TypesOf(filter);
    QStringList filters = NameFilters(filter);
    if (types.size() > 1) {
        filters.prepend(
            QStringLiteral("All readable files (%1)").arg(Patterns(types).join(QLatin1Char(' '))));
    }
    return filters;
}
