#include "document/FolderTree.h"

#include "document/DocumentItemKind.h"

FolderTree::FolderTree(const QStringList& storedPaths) {
    mNodes.emplace_back();
    for (const QString& path : storedPaths) {
        // A stored path with a doubled "/" at its end names its parent's row
        // again, not a child with an empty name.
        QStringList names = path.split(QLatin1Char('/'));
        while (names.size() > 1 && names.last().isEmpty()) {
            names.removeLast();
        }
        if (names.size() == 1 && names.first().isEmpty()) {
            continue;  // the path "/", which names no folder
        }
        NodeId node = kRoot;
        for (const QString& name : std::as_const(names)) {
            node = Child(node, name);
        }
    }

    Node& root = mNodes[kRoot];
    QStringList names;
    names.reserve(static_cast<qsizetype>(root.children.size()));
    for (const NodeId child : root.children) {
        names.append(mNodes[child].name);
    }
    folderpaths::LeadWithChainFolders(names, &root.children);
    for (std::size_t i = 0; i < root.children.size(); ++i) {
        mNodes[root.children[i]].name = names.at(static_cast<qsizetype>(i));
    }
}

FolderTree::NodeId FolderTree::Child(NodeId parent, const QString& name) {
    const QString folded = Folded(name);
    if (const auto found = mNodes[parent].byFoldedName.constFind(folded);
        found != mNodes[parent].byFoldedName.constEnd()) {
        return found.value();
    }
    const NodeId id = mNodes.size();
    mNodes.push_back(Node{name, {}, {}});
    mNodes[parent].children.push_back(id);
    mNodes[parent].byFoldedName.insert(folded, id);
    return id;
}

std::optional<FolderTree::NodeId> FolderTree::Find(const QString& path) const {
    NodeId node = kRoot;
    if (path.isEmpty()) {
        return node;
    }
    for (const QString& name : path.split(QLatin1Char('/'))) {
        const auto found = mNodes[node].byFoldedName.constFind(Folded(name));
        if (found == mNodes[node].byFoldedName.constEnd()) {
            return std::nullopt;
        }
        node = found.value();
    }
    return node;
}

QString FolderTree::ChildPath(const QString& parentPath, const QString& name) {
    return parentPath.isEmpty() ? name : parentPath + QLatin1Char('/') + name;
}

QString FolderTree::Folded(const QString& text) {
    return folderpaths::Folded(text);
}
