#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <vector>

// The folders of a keystore as a tree, built in one pass over its stored paths
// (Document::FolderPaths). Parents that exist only as the beginning of a stored
// path are nodes too; names that differ only in letter case are one node, spelt
// as first met. Children keep the order of the paths, and the top level leads
// with the chain folders, as Document::Folders lists them.
class FolderTree {
  public:
    using NodeId = std::size_t;
    static constexpr NodeId kRoot = 0;

    explicit FolderTree(const QStringList& storedPaths);

    // The node's own name ("" for the root) and its children, in order.
    const QString& Name(NodeId node) const { return mNodes[node].name; }
    const std::vector<NodeId>& Children(NodeId node) const { return mNodes[node].children; }
    bool HasChildren(NodeId node) const { return !mNodes[node].children.empty(); }

    // The node of a folder path (names joined by "/", any letter case); none when
    // no stored path reaches it. "" is the root.
    std::optional<NodeId> Find(const QString& path) const;

    // The path of a child: the parent's path, "/" and the child's name.
    static QString ChildPath(const QString& parentPath, const QString& name);

  private:
    struct Node {
        QString name;
        std::vector<NodeId> children;
        QHash<QString, NodeId> byFoldedName;
    };

    NodeId Child(NodeId parent, const QString& name, const QString& folded);

    std::vector<Node> mNodes;
};
