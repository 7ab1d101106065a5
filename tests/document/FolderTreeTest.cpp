#include "document/FolderTree.h"

#include <gmock/gmock.h>

#include "document/DocumentFixture.h"
#include "support/QtPrinters.h"

using testing::ElementsAre;

namespace {

struct TreeCase {
    const char* name;
    std::vector<const char*> created;
};

using testsupport::PrintTo;

// The names of the node's children, in the tree's order.
QStringList ChildNames(const FolderTree& tree, FolderTree::NodeId node) {
    QStringList names;
    for (const FolderTree::NodeId child : tree.Children(node)) {
        names.append(tree.Name(child));
    }
    return names;
}

// The tree from one statement must show what listing each folder on its own
// shows: the same children in the same order, and a child can expand exactly
// when something lies below it.
class FolderTreeTest : public DocumentFixture, public testing::WithParamInterface<TreeCase> {
  protected:
    void Compare(const FolderTree& tree, FolderTree::NodeId node, const QString& path) {
        ASSERT_EQ(ChildNames(tree, node), mDocument.Folders(path, false)) << path.toStdString();
        for (const FolderTree::NodeId child : tree.Children(node)) {
            const QString childPath = FolderTree::ChildPath(path, tree.Name(child));
            EXPECT_EQ(tree.HasChildren(child), !mDocument.Folders(childPath, true).isEmpty())
                << childPath.toStdString();
            EXPECT_EQ(tree.Find(childPath), child) << childPath.toStdString();
            Compare(tree, child, childPath);
        }
    }
};

TEST_P(FolderTreeTest, OneStatementGivesWhatListingEachFolderGives) {
    for (const char* path : GetParam().created) {
        mDocument.CreateFolder(QString::fromUtf8(path));
    }
    auto& trace = Trace();
    const FolderTree tree(mDocument.FolderPaths());
    EXPECT_EQ(trace.size(), 1);
    Compare(tree, FolderTree::kRoot, QString());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FolderTreeTest,
    testing::Values(TreeCase{"Empty", {}}, TreeCase{"Flat", {"Zeta", "Alpha", "Mid"}},
                    TreeCase{"ImpliedParents", {"A/B/C", "X/Y", "A/D"}},
                    TreeCase{"NamesThatSortAroundTheSlash", {"A", "A/B", "A/B/C", "A B", "AB"}},
                    TreeCase{"ChainFoldersLead", {"Zeta", "roots/Sub", "Alpha", "Intermediates/CA"}},
                    TreeCase{"TwoEntriesKeepTheirOrder", {"Roots", "Alpha"}},
                    TreeCase{"LetterCaseMerges", {"Work/b", "work/a", "WORK/c/d"}},
                    TreeCase{"ChainNamesBelowTheTopStayInPlace",
                             {"Roots/Zeta", "Roots/Roots", "Roots/Alpha"}}),
    [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

// The tree folds letter case as the keystore's database does (A-Z only), so it
// shows every folder the database keeps apart.
TEST(FolderTreeShapeTest, NamesDifferingInCaseBeyondAsciiAreTwoFolders) {
    const FolderTree tree({QStringLiteral("Äpfel/x"), QStringLiteral("äpfel/y"), QStringLiteral("ÄPFEL")});
    ASSERT_EQ(tree.Children(FolderTree::kRoot).size(), 2u);
    const FolderTree::NodeId upper = tree.Children(FolderTree::kRoot).front();
    const FolderTree::NodeId lower = tree.Children(FolderTree::kRoot).back();
    EXPECT_EQ(tree.Name(upper), QStringLiteral("Äpfel"));
    EXPECT_EQ(tree.Name(lower), QStringLiteral("äpfel"));
    EXPECT_EQ(tree.Children(upper).size(), 1u);
    EXPECT_EQ(tree.Find(QStringLiteral("äPFEL/Y")), tree.Children(lower).front());
    EXPECT_EQ(tree.Find(QStringLiteral("ÄPFEL/X")), tree.Children(upper).front());
    EXPECT_EQ(tree.Find(QStringLiteral("Äpfel/y")), std::nullopt);
    EXPECT_EQ(tree.Find(QString()), FolderTree::kRoot);
}

TEST(FolderTreeShapeTest, ChainFoldersTakeTheirOwnSpellingAtTheTop) {
    const FolderTree tree({QStringLiteral("alpha"), QStringLiteral("intermediates/ca"),
                           QStringLiteral("roots"), QStringLiteral("zeta")});
    EXPECT_THAT(ChildNames(tree, FolderTree::kRoot), ElementsAre("Intermediates", "Roots", "alpha", "zeta"));
    EXPECT_TRUE(tree.Find(QStringLiteral("Intermediates/ca")).has_value());
}

}  // namespace
