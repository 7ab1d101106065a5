/*
 * Checks how SaveCollectedChain stores a chain it is given: each certificate is stored once and
 * filed by its kind. The issued certificate goes in the folder given, an intermediate in
 * "Intermediates" and a root in "Roots". Table cases cover full and partial chains, no folder, and
 * a self-signed certificate. Fault cases make one database insert abort half-way and expect
 * nothing of the chain to remain. Further tests check that saving a chain again keeps descriptions
 * and adds no rows, that an empty chain does nothing, and that a null member throws before
 * anything is stored.
 */
#include <gmock/gmock.h>

#include "document/DocumentFixture.h"
#include "document/TransactionBracket.h"
#include "platform/core/Exceptions.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

using testsupport::PrintTo;

class DocumentCollectionTest : public DocumentFixture {
  protected:
    // Lists the common names in one folder ordered by subject_cn, as the expected lists assume:
    // the capitalised CA names come before the lower-case host name.
    QStringList InFolder(const QString& folder) {
        return testsupport::CommonNames(
            mDocument.GetCertificates(folder, nullptr, QStringLiteral("subject_cn"), true, 100, 0));
    }
    // Builds a chain from identities in the order given, leaf first in every use below.
    static std::vector<CertificatePtr> Chain(const std::vector<const testsupport::TestIdentity*>& members) {
        std::vector<CertificatePtr> chain;
        for (const testsupport::TestIdentity* member : members) {
            chain.push_back(Load(*member));
        }
        return chain;
    }
};

const QString kLeaf = QStringLiteral("ec.dravon.example");
const QString kIntermediate = QStringLiteral("Dravon Test Intermediate CA");
const QString kRoot = QStringLiteral("Dravon Test Root CA");

// A certificate of the test PKI, named where the table is made.
using Member = testsupport::TestIdentity testsupport::TestPki::*;
// The table is built before any fixture exists, so certificates are named as pointers to TestPki
// members. Each test resolves them against its own Pki() with .*.
constexpr Member kEcLeaf = &testsupport::TestPki::ecLeaf;
constexpr Member kIntermediateCa = &testsupport::TestPki::intermediate;
constexpr Member kRootCa = &testsupport::TestPki::root;
constexpr Member kSelfSigned = &testsupport::TestPki::selfSigned;

// Where each certificate of a collected chain goes: by what it is, whatever
// its place in the chain.
struct FilingCase {
    const char* name;
    std::vector<Member> chain;
    QString folder;
    QStringList inFolder;
    QStringList inIntermediates;
    QStringList inRoots;
    QStringList stored;
};

class CollectedChainFiling : public DocumentCollectionTest, public testing::WithParamInterface<FilingCase> {};

TEST_P(CollectedChainFiling, FilesEachCertificateByWhatItIs) {
    std::vector<CertificatePtr> chain;
    for (const Member member : GetParam().chain) {
        chain.push_back(Load(Pki().*member));
    }
    mDocument.SaveCollectedChain(chain, GetParam().folder);

    // An empty folder lists every stored certificate whatever its folder, so this checks that each
    // chain member was stored exactly once.
    EXPECT_EQ(InFolder(QString()), GetParam().stored);
    // With no folder given there is no current folder to check; the leaf then appears only in the
    // full list.
    if (!GetParam().folder.isEmpty()) {
        EXPECT_EQ(InFolder(GetParam().folder), GetParam().inFolder);
    }
    EXPECT_EQ(InFolder(QStringLiteral("Intermediates")), GetParam().inIntermediates);
    EXPECT_EQ(InFolder(QStringLiteral("Roots")), GetParam().inRoots);
    // Every save must close the transaction levels it opened.
    EXPECT_TRUE(DocumentStorage::Transactions(mDocument).Levels().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Chains, CollectedChainFiling,
    testing::Values(FilingCase{"FullChain",
                               {kEcLeaf, kIntermediateCa, kRootCa},
                               QStringLiteral("Servers"),
                               {kLeaf},
                               {kIntermediate},
                               {kRoot},
                               {kIntermediate, kRoot, kLeaf}},
                    // A root that did not parse leaves the intermediate among the intermediates.
                    FilingCase{"RootLeftOut",
                               {kEcLeaf, kIntermediateCa},
                               QStringLiteral("Servers"),
                               {kLeaf},
                               {kIntermediate},
                               {},
                               {kIntermediate, kLeaf}},
                    // An issued certificate that did not parse leaves the current folder empty.
                    FilingCase{"LeafLeftOut",
                               {kIntermediateCa, kRootCa},
                               QStringLiteral("Servers"),
                               {},
                               {kIntermediate},
                               {kRoot},
                               {kIntermediate, kRoot}},
                    FilingCase{"LeafAloneInNoFolder", {kEcLeaf}, QString(), {}, {}, {}, {kLeaf}},
                    FilingCase{"SelfSignedIsNoRoot",
                               {kSelfSigned},
                               QStringLiteral("Servers"),
                               {QStringLiteral("self-signed.dravon.example")},
                               {},
                               {},
                               {QStringLiteral("self-signed.dravon.example")}}),
    [](const testing::TestParamInfo<FilingCase>& info) { return std::string(info.param.name); });

// A step that fails half-way through a chain undoes the whole chain: its
// certificates, their folders and links, and the renamed key.
struct FaultCase {
    const char* name;
    const char* trigger;
};

class CollectedChainFault : public DocumentCollectionTest, public testing::WithParamInterface<FaultCase> {};

TEST_P(CollectedChainFault, StoresNothingOfTheChain) {
    // The key matching the leaf carries a label that the save would replace. The check below shows
    // the label survives the rollback.
    KeyPairPtr key = KeyOf(Pki().ecLeaf, QStringLiteral("Imported private key"));
    mDocument.SaveKey(key);
    mDocument.CreateFolder(QStringLiteral("Servers"));
    // A temporary trigger aborts one chosen insert, so the failure falls in the middle of the
    // chain's steps rather than at its start.
    Database().ExecuteSQL(QString::fromLatin1(GetParam().trigger));

    EXPECT_THROW(mDocument.SaveCollectedChain(Chain({&Pki().ecLeaf, &Pki().intermediate, &Pki().root}),
                                              QStringLiteral("Servers")),
                 DatabaseException);

    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificates;")), 0);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificate_folders;")), 0);
    // The folder made before the save survives; any Roots or Intermediates folder made during the
    // save does not.
    EXPECT_THAT(StoredFolderPaths(), ElementsAre("Servers/"));
    EXPECT_EQ(mDocument.GetKey(key->Thumbprint())->Label(), QStringLiteral("Imported private key"));
    EXPECT_TRUE(DocumentStorage::Transactions(mDocument).Levels().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CollectedChainFault,
    testing::Values(
        FaultCase{"StoringTheRoot",
                  "CREATE TEMP TRIGGER refuse BEFORE INSERT ON certificates "
                  "WHEN new.subject_cn = 'Dravon Test Root CA' BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
        FaultCase{"MakingTheRootsFolder",
                  "CREATE TEMP TRIGGER refuse BEFORE INSERT ON folders "
                  "WHEN new.path = 'Roots/' BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
        FaultCase{"FilingTheIntermediate",
                  "CREATE TEMP TRIGGER refuse BEFORE INSERT ON certificate_folders "
                  "WHEN new.folder_uuid = (SELECT folder_uuid FROM folders WHERE path = 'Intermediates/') "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END;"}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(DocumentCollectionTest, CollectingAgainKeepsTheDescriptions) {
    CertificatePtr leaf = Load(Pki().ecLeaf);
    leaf->SetDescription(QStringLiteral("API server"));
    CertificatePtr intermediate = Load(Pki().intermediate);
    intermediate->SetDescription(QStringLiteral("Our <b>issuer</b>"));
    // The first save stores descriptions set on the loaded certificates, one of them holding
    // markup that must come back as it stands.
    mDocument.SaveCollectedChain({leaf, intermediate, Load(Pki().root)}, QStringLiteral("Servers"));

    // The same chain as the service sends it again: no descriptions.
    mDocument.SaveCollectedChain(Chain({&Pki().ecLeaf, &Pki().intermediate, &Pki().root}),
                                 QStringLiteral("Servers"));

    EXPECT_EQ(mDocument.GetCertificate(leaf->Thumbprint())->Description(), QStringLiteral("API server"));
    EXPECT_EQ(mDocument.GetCertificate(intermediate->Thumbprint())->Description(),
              QStringLiteral("Our <b>issuer</b>"));
    // Three rows show that the second save stored no duplicates.
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificates;")), 3);
}

TEST_F(DocumentCollectionTest, AnEmptyChainTouchesNothing) {
    // Starts recording into mTrace, which the empty save must leave untouched.
    Trace();
    mDocument.SaveCollectedChain({}, QStringLiteral("Servers"));
    EXPECT_THAT(mTrace, IsEmpty());
    // The leaf comes before the null member, yet the count below expects it was not stored either:
    // the null is refused before any write.
    EXPECT_THROW(mDocument.SaveCollectedChain({Load(Pki().ecLeaf), nullptr}, QString()), NilObjectException);
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificates;")), 0);
}

}  // namespace
