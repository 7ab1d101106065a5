#include <gmock/gmock.h>

#include "document/DocumentFixture.h"
#include "document/TransactionBracket.h"
#include "support/QtPrinters.h"

using testing::ElementsAre;
using testing::IsEmpty;

namespace {

class DocumentFoldersTest : public DocumentFixture {
  protected:
    void CreateAll(std::initializer_list<const char*> paths) {
        for (const char* path : paths) {
            mDocument.CreateFolder(QString::fromUtf8(path));
        }
    }
};

TEST_F(DocumentFoldersTest, CreatingStoresOneNormalisedRowPerPath) {
    CreateAll({"A", "A/", "a", "X/Y", ""});
    EXPECT_THAT(StoredFolderPaths(), ElementsAre("/", "A/", "X/Y/"));
    EXPECT_THAT(mDocument.Folders(QString(), false), ElementsAre("A", "X"));  // "/" shows nowhere
    EXPECT_THAT(mDocument.Folders(QStringLiteral("X"), false), ElementsAre("Y"));
}

TEST_F(DocumentFoldersTest, ListsNamesOrPathsBelowAParent) {
    CreateAll({"A", "A/B", "A/B/C", "A B", "AB", "/X"});
    EXPECT_THAT(mDocument.Folders(QStringLiteral("A"), true), ElementsAre("B", "B/C"));
    EXPECT_THAT(mDocument.Folders(QStringLiteral("A/"), false), ElementsAre("B"));
    EXPECT_THAT(mDocument.Folders(QStringLiteral("a"), false), ElementsAre("B"));
    EXPECT_THAT(mDocument.Folders(QStringLiteral("A/B/C"), false), IsEmpty());
    // "/" sorts as a character; a path that begins with "/" gives an empty name.
    EXPECT_THAT(mDocument.Folders(QString(), false), ElementsAre("", "A B", "A", "AB"));
    EXPECT_THAT(mDocument.Folders(QString(), true), ElementsAre("/X", "A B", "A", "A/B", "A/B/C", "AB"));
}

TEST_F(DocumentFoldersTest, ChainFoldersLeadATopLevelOfThreeOrMore) {
    CreateAll({"Zeta", "Roots", "Alpha", "Intermediates/Sub"});
    EXPECT_THAT(mDocument.Folders(QString(), false), ElementsAre("Intermediates", "Roots", "Alpha", "Zeta"));
    EXPECT_THAT(mDocument.Folders(QString(), true),
                ElementsAre("Roots", "Alpha", "Intermediates/Sub", "Zeta"));  // no row of its own

    Document two;
    two.CreateFolder(QStringLiteral("Roots"));
    two.CreateFolder(QStringLiteral("Alpha"));
    EXPECT_THAT(two.Folders(QString(), false), ElementsAre("Alpha", "Roots"));

    Document below;
    for (const char* path : {"Roots/Zeta", "Roots/Roots", "Roots/Alpha"}) {
        below.CreateFolder(QString::fromUtf8(path));
    }
    EXPECT_THAT(below.Folders(QStringLiteral("Roots"), false), ElementsAre("Alpha", "Roots", "Zeta"));
}

TEST_F(DocumentFoldersTest, DeletingReachesTheFolderAndEverythingBelowItOnly) {
    CreateAll({"A", "A/B", "AB", "C/D"});
    auto cert = Load(Pki().selfSigned);
    mDocument.SaveCertificate(cert);
    mDocument.AddToFolder(cert, QStringLiteral("A/B"));
    mDocument.AddToFolder(cert, QStringLiteral("AB"));

    mDocument.DeleteFolder(QStringLiteral("a"));

    EXPECT_THAT(StoredFolderPaths(), ElementsAre("AB/", "C/D/"));
    EXPECT_THAT(CertificateFolders(cert), ElementsAre("AB/"));
    EXPECT_EQ(Count(QStringLiteral("SELECT count(*) FROM certificates;")), 1);

    // An implied folder reaches the stored folders below it.
    mDocument.DeleteFolder(QStringLiteral("C"));
    EXPECT_THAT(StoredFolderPaths(), ElementsAre("AB/"));
}

TEST_F(DocumentFoldersTest, RenamingMovesTheSubtreeAndKeepsTheLinks) {
    CreateAll({"A", "A/B", "AB"});
    auto cert = Load(Pki().selfSigned);
    mDocument.SaveCertificate(cert);
    mDocument.AddToFolder(cert, QStringLiteral("A/B"));

    EXPECT_TRUE(mDocument.RenameFolder(QStringLiteral("A"), QStringLiteral("X/Y")));
    EXPECT_THAT(StoredFolderPaths(), ElementsAre("AB/", "X/Y/", "X/Y/B/"));
    EXPECT_THAT(CertificateFolders(cert), ElementsAre("X/Y/B/"));

    // Moving a folder below itself updates each row once.
    EXPECT_TRUE(mDocument.RenameFolder(QStringLiteral("X/Y"), QStringLiteral("X/Y/Z")));
    EXPECT_THAT(StoredFolderPaths(), ElementsAre("AB/", "X/Y/Z/", "X/Y/Z/B/"));
}

// A rename onto the path of another folder, or of one below it, would merge the
// two: it is refused and nothing changes.
struct RenameCase {
    const char* name;
    const char* newPath;
    std::vector<const char*> after;  // the stored paths afterwards; empty: refused
};

using testsupport::PrintTo;

class DocumentRenameTest : public DocumentFoldersTest, public testing::WithParamInterface<RenameCase> {};

TEST_P(DocumentRenameTest, IsRefusedOnlyWhereTwoFoldersWouldMerge) {
    CreateAll({"A", "A/B", "C", "D/E"});
    const QStringList before = StoredFolderPaths();
    const RenameCase& c = GetParam();

    const bool renamed = mDocument.RenameFolder(QStringLiteral("A"), QString::fromUtf8(c.newPath));

    EXPECT_EQ(renamed, !c.after.empty());
    QStringList expected;
    for (const char* path : c.after) {
        expected.append(QString::fromUtf8(path));
    }
    EXPECT_EQ(StoredFolderPaths(), c.after.empty() ? before : expected);
    EXPECT_TRUE(DocumentStorage::Transactions(mDocument).Levels().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DocumentRenameTest,
    testing::Values(RenameCase{"AnotherFolder", "C", {}}, RenameCase{"AnotherFolderInOtherCase", "c/", {}},
                    RenameCase{"AParentOnlyShown", "D", {}}, RenameCase{"ItsOwnSubfolder", "A/B", {}},
                    RenameCase{"ItsOwnNameInOtherCase", "a", {"a/", "a/B/", "C/", "D/E/"}},
                    RenameCase{"BelowItself", "A/X", {"A/X/", "A/X/B/", "C/", "D/E/"}},
                    RenameCase{"AFreePath", "F", {"C/", "D/E/", "F/", "F/B/"}}),
    [](const testing::TestParamInfo<RenameCase>& info) { return std::string(info.param.name); });

TEST_F(DocumentFoldersTest, WildcardCharactersInFolderNamesMatchOnlyThemselves) {
    CreateAll({"a_b", "axb", "50%", "500", "back\\slash", "backxslash"});
    auto cert = Load(Pki().selfSigned);
    mDocument.SaveCertificate(cert);
    mDocument.AddToFolder(cert, QStringLiteral("axb"));
    mDocument.AddToFolder(cert, QStringLiteral("500"));

    EXPECT_THAT(mDocument.Folders(QStringLiteral("a_b"), false), IsEmpty());
    EXPECT_TRUE(
        mDocument.GetCertificates(QStringLiteral("a_b"), nullptr, QStringLiteral("expires"), true, 100, 0)
            .empty());
    EXPECT_TRUE(
        mDocument.GetCertificates(QStringLiteral("50%"), nullptr, QStringLiteral("expires"), true, 100, 0)
            .empty());

    EXPECT_TRUE(mDocument.RenameFolder(QStringLiteral("a_b"), QStringLiteral("ab")));
    mDocument.DeleteFolder(QStringLiteral("50%"));
    mDocument.DeleteFolder(QStringLiteral("back\\slash"));
    EXPECT_THAT(StoredFolderPaths(), ElementsAre("500/", "ab/", "axb/", "backxslash/"));
    EXPECT_THAT(CertificateFolders(cert), ElementsAre("500/", "axb/"));
}

struct Filing {
    const char* name;
    const char* target;
    bool linked;  // whether a new link is made for an item already in A/B/
};

class DocumentFilingTest : public DocumentFixture, public testing::WithParamInterface<Filing> {};

TEST_P(DocumentFilingTest, NoLinkToAFolderAboveOrBelowAnExistingOne) {
    auto cert = Load(Pki().selfSigned);
    mDocument.SaveCertificate(cert);
    mDocument.AddToFolder(cert, QStringLiteral("A/B"));

    mDocument.AddToFolder(cert, QString::fromUtf8(GetParam().target));

    EXPECT_EQ(CertificateFolders(cert).size(), GetParam().linked ? 2 : 1) << GetParam().target;
}

INSTANTIATE_TEST_SUITE_P(Targets, DocumentFilingTest,
                         testing::Values(Filing{"Above", "A", false}, Filing{"TheSameFolder", "A/B", false},
                                         Filing{"TheSameFolderInOtherCase", "a/b", false},
                                         Filing{"Below", "A/B/C", false}, Filing{"Beside", "A/C", true},
                                         Filing{"ANameStartingAlike", "AB", true},
                                         Filing{"NoFolder", "", false}));

TEST_F(DocumentFoldersTest, FilingCreatesOnlyTheTargetFolder) {
    auto cert = Load(Pki().selfSigned);
    mDocument.SaveCertificate(cert);
    mDocument.AddToFolder(cert, QString());
    EXPECT_THAT(StoredFolderPaths(), IsEmpty());

    mDocument.AddToFolder(cert, QStringLiteral("X/Y"));
    EXPECT_THAT(StoredFolderPaths(), ElementsAre("X/Y/"));
    EXPECT_THAT(mDocument.Folders(QString(), false), ElementsAre("X"));
}

TEST_F(DocumentFoldersTest, RemovingTakesOutOnlyTheLinkToThatFolder) {
    auto cert = Load(Pki().selfSigned);
    mDocument.SaveCertificate(cert);
    mDocument.AddToFolder(cert, QStringLiteral("A/B"));
    mDocument.AddToFolder(cert, QStringLiteral("C"));

    mDocument.RemoveFromFolder(cert, QStringLiteral("A"));        // no row of its own
    mDocument.RemoveFromFolder(cert, QStringLiteral("Nowhere"));  // no such folder
    EXPECT_THAT(CertificateFolders(cert), ElementsAre("A/B/", "C/"));

    mDocument.RemoveFromFolder(cert, QStringLiteral("a/b"));
    EXPECT_THAT(CertificateFolders(cert), ElementsAre("C/"));
    EXPECT_THAT(StoredFolderPaths(), ElementsAre("A/B/", "C/"));
}

TEST_F(DocumentFoldersTest, AKeyImportedAgainIsFiledUnderItsStoredRow) {
    auto stored = KeyOf(Pki().ecLeaf);
    mDocument.SaveKey(stored);
    auto again = KeyOf(Pki().ecLeaf);  // same key material, new UUID
    ASSERT_NE(again->UUID(), stored->UUID());

    mDocument.AddToFolder(again, QStringLiteral("Keys"));
    EXPECT_THAT(
        LinkedPaths(QStringLiteral("private_key_folders"), QStringLiteral("key_uuid"), stored->UUID()),
        ElementsAre("Keys/"));
    mDocument.RemoveFromFolder(again, QStringLiteral("Keys"));
    EXPECT_THAT(
        LinkedPaths(QStringLiteral("private_key_folders"), QStringLiteral("key_uuid"), stored->UUID()),
        IsEmpty());
}

}  // namespace
