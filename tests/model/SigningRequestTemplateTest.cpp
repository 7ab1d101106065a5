/*
 * Checks that a signing request template and its mutable subclass keep eight text fields verbatim
 * through setters, copy constructors and the four Version/Copy calls, and which of those calls
 * give back the receiver itself. Filled builds the shared fixture, Fields reads the eight values
 * in one fixed order, and kFilled holds the expected values in that same order. A parameterized
 * table covers every pairing of receiver kind and operation. Later tests check that snapshots and
 * copies miss later edits, and that SigningRequest holds an immutable template. A null template
 * given to any constructor shown must throw NilObjectException.
 */
#include "model/MutableSigningRequestTemplate.h"
#include "model/SigningRequest.h"
#include "model/SigningRequestTemplate.h"
#include "platform/core/Exceptions.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

// Texts that must pass through unchanged: commas, blanks at either end, nothing at all.
std::shared_ptr<MutableSigningRequestTemplate> Filled() {
    auto t = std::make_shared<MutableSigningRequestTemplate>();
    t->AlternateNames(QStringLiteral(" a.example, b.example ,"));
    t->CommonName(QStringLiteral("  Common, Name "));
    t->Country(QStringLiteral("DE"));
    // A null QString, not an empty one; kFilled holds QString() at the same index, so the value
    // must survive as it was set.
    t->EmailAddress(QString());
    t->Locality(QStringLiteral("Köln"));
    t->Organization(QStringLiteral("Org, Inc."));
    t->OrganizationalUnit(QStringLiteral(" "));
    t->State(QStringLiteral("NRW"));
    return t;
}

// The order here must match kFilled. QStringList equality compares index by index, so a field that
// comes out wrong shows as a mismatch at its own position.
QStringList Fields(const SigningRequestTemplate& t) {
    return {t.AlternateNames(), t.CommonName(),         t.Country(), t.EmailAddress(), t.Locality(),
            t.Organization(),   t.OrganizationalUnit(), t.State()};
}

// Index 1 is CommonName; the copy test below compares against kFilled[1].
const QStringList kFilled = {QStringLiteral(" a.example, b.example ,"),
                             QStringLiteral("  Common, Name "),
                             QStringLiteral("DE"),
                             QString(),
                             QStringLiteral("Köln"),
                             QStringLiteral("Org, Inc."),
                             QStringLiteral(" "),
                             QStringLiteral("NRW")};

// Tells the two kinds apart by the object's dynamic type, not by the declared pointer type, since
// every result is held as a base pointer.
bool IsMutable(const std::shared_ptr<SigningRequestTemplate>& t) {
    return std::dynamic_pointer_cast<MutableSigningRequestTemplate>(t) != nullptr;
}

TEST(SigningRequestTemplateTest, ANewTemplateIsEmptyAndSoIsItsSnapshot) {
    const auto t = std::make_shared<SigningRequestTemplate>();
    // Eight null strings, one for each field that Fields reads.
    EXPECT_EQ(Fields(*t), QStringList(8, QString()));
    EXPECT_EQ(Fields(*t->ImmutableVersion()), QStringList(8, QString()));
    const auto m = std::make_shared<MutableSigningRequestTemplate>();
    EXPECT_EQ(Fields(*m->ImmutableVersion()), QStringList(8, QString()));
}

TEST(SigningRequestTemplateTest, SettersAndCopiesKeepTextsUnchanged) {
    const auto filled = Filled();
    EXPECT_EQ(Fields(*filled), kFilled);
    EXPECT_EQ(Fields(SigningRequestTemplate(filled)), kFilled);
    EXPECT_EQ(Fields(*filled->ImmutableVersion()), kFilled);
    EXPECT_EQ(Fields(*filled->MutableCopy()), kFilled);
    EXPECT_EQ(Fields(*filled->ImmutableVersion()->MutableVersion()), kFilled);
    // Both constructors that take a template refuse a null pointer.
    EXPECT_THROW(SigningRequestTemplate(std::shared_ptr<SigningRequestTemplate>()), NilObjectException);
    EXPECT_THROW(MutableSigningRequestTemplate(std::shared_ptr<SigningRequestTemplate>()),
                 NilObjectException);
}

enum class Operation { ImmutableVersion, ImmutableCopy, MutableVersion, MutableCopy };

// One row of the sharing table. sameObject expects pointer identity with the receiver, and
// resultMutable expects the dynamic type that IsMutable reports.
struct SharingCase {
    const char* name;
    bool mutableReceiver;
    Operation operation;
    bool sameObject;
    bool resultMutable;
};

using testsupport::PrintTo;

class SharingRuleTest : public testing::TestWithParam<SharingCase> {};

TEST_P(SharingRuleTest, VersionGivesTheReceiverWhenItFitsAndCopyAlwaysANewObject) {
    const SharingCase& c = GetParam();
    // The fixture is mutable. For an immutable receiver it is wrapped in a plain
    // SigningRequestTemplate built from it, whose dynamic type is then not the mutable subclass.
    std::shared_ptr<SigningRequestTemplate> receiver = Filled();
    if (!c.mutableReceiver) {
        receiver = std::make_shared<SigningRequestTemplate>(receiver);
    }
    std::shared_ptr<SigningRequestTemplate> result;
    switch (c.operation) {
        case Operation::ImmutableVersion:
            result = receiver->ImmutableVersion();
            break;
        case Operation::ImmutableCopy:
            result = receiver->ImmutableCopy();
            break;
        case Operation::MutableVersion:
            result = receiver->MutableVersion();
            break;
        case Operation::MutableCopy:
            result = receiver->MutableCopy();
            break;
    }
    ASSERT_NE(result, nullptr);
    // Compares pointers, not contents. For example, ImmutableVersion on an immutable receiver must
    // give back that same object, while the same call on a mutable one must give a new one.
    EXPECT_EQ(result == receiver, c.sameObject);
    EXPECT_EQ(IsMutable(result), c.resultMutable);
    EXPECT_EQ(Fields(*result), kFilled);
}

// A Version call gives back the receiver only when the receiver already has the requested kind; a
// Copy call never does. MutableMutableVersion is therefore true, true, and MutableMutableCopy is
// false, true.
INSTANTIATE_TEST_SUITE_P(
    Table, SharingRuleTest,
    testing::Values(SharingCase{"ImmutableImmutableVersion", false, Operation::ImmutableVersion, true, false},
                    SharingCase{"ImmutableImmutableCopy", false, Operation::ImmutableCopy, false, false},
                    SharingCase{"ImmutableMutableVersion", false, Operation::MutableVersion, false, true},
                    SharingCase{"ImmutableMutableCopy", false, Operation::MutableCopy, false, true},
                    SharingCase{"MutableImmutableVersion", true, Operation::ImmutableVersion, false, false},
                    SharingCase{"MutableImmutableCopy", true, Operation::ImmutableCopy, false, false},
                    SharingCase{"MutableMutableVersion", true, Operation::MutableVersion, true, true},
                    SharingCase{"MutableMutableCopy", true, Operation::MutableCopy, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SigningRequestTemplateTest, SnapshotsAndCopiesShareNothingThatChanges) {
    const auto mutableTemplate = std::make_shared<MutableSigningRequestTemplate>();
    mutableTemplate->CommonName(QStringLiteral("first"));
    // The snapshot is taken while CommonName is "first", so the later set must not reach it.
    const auto snapshot = mutableTemplate->ImmutableVersion();
    mutableTemplate->CommonName(QStringLiteral("second"));
    EXPECT_EQ(snapshot->CommonName(), "first");
    EXPECT_EQ(mutableTemplate->CommonName(), "second");

    // MutableVersion of a mutable template is no copy: a change through it is a change of the receiver.
    mutableTemplate->MutableVersion()->State(QStringLiteral("Bavaria"));
    EXPECT_EQ(mutableTemplate->State(), "Bavaria");

    // MutableVersion of an immutable template is a new object, so editing it leaves the original's
    // CommonName at kFilled[1].
    const auto immutable = std::make_shared<SigningRequestTemplate>(Filled());
    const auto editable = immutable->MutableVersion();
    editable->CommonName(QStringLiteral("changed"));
    EXPECT_EQ(immutable->CommonName(), kFilled[1]);

    const auto copy = mutableTemplate->MutableCopy();
    copy->Locality(QStringLiteral("elsewhere"));
    // Locality was never set on mutableTemplate, so it stays empty while the copy changes.
    EXPECT_EQ(mutableTemplate->Locality(), "");
}

TEST(SigningRequestTest, KeepsASnapshotOfAMutableTemplateAndTheVeryImmutableOne) {
    // A fixed UTC instant, so Created can be compared exactly.
    const auto created = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const auto mutableTemplate = Filled();
    const SigningRequest fromMutable(QStringLiteral("uuid-1"), QStringLiteral("thumb"), mutableTemplate,
                                     QStringLiteral("-----BEGIN CERTIFICATE REQUEST-----"), created);
    // Changed after the request was built; the request's template must still equal kFilled and
    // must be immutable, so it was a snapshot.
    mutableTemplate->CommonName(QStringLiteral("changed later"));
    ASSERT_NE(fromMutable.Template(), nullptr);
    EXPECT_EQ(Fields(*fromMutable.Template()), kFilled);
    EXPECT_FALSE(IsMutable(fromMutable.Template()));
    EXPECT_EQ(fromMutable.UUID(), "uuid-1");
    EXPECT_EQ(fromMutable.KeyThumbprint(), "thumb");
    EXPECT_EQ(fromMutable.PEM(), "-----BEGIN CERTIFICATE REQUEST-----");
    EXPECT_EQ(fromMutable.Created(), created);

    const auto immutable = std::make_shared<SigningRequestTemplate>(Filled());
    const SigningRequest fromImmutable(QString(), QString(), immutable, QString(), QDateTime());
    // An immutable template is kept as that same pointer, not copied.
    EXPECT_EQ(fromImmutable.Template(), immutable);
    EXPECT_FALSE(fromImmutable.Created().isValid());
    EXPECT_EQ(fromImmutable.UUID(), "");

    EXPECT_THROW(SigningRequest(QString(), QString(), nullptr, QString(), created), NilObjectException);
}

}  // namespace
