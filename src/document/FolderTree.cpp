/*
 * Builds the folder tree from sorted stored paths in one pass. Each node indexes its children by
 * folded name, so case variants collapse into one node spelt as first met. The constructor reuses
 * the previous path's nodes level by level, Child finds or adds one level, and Find walks the same
 * folded index down from the root.
 */
#include "document/FolderTree.h"

#include "document/FolderPaths.h"

FolderTree::FolderTree(const QStringList& storedPaths) {
    mNodes.reserve(static_cast<std::size_t>(storedPaths.size()) + 1);
    // Node 0 is the root, with an empty name.
    mNodes.emplace_back();
    // The nodes of the path before, by depth: the paths come in order, so most
    // share their beginning with it and need no look-up there.
    std::vector<std::pair<QString, NodeId>> previous;
    for (const QString& path : storedPaths) {
        // Empty names at the end (a doubled "/") name the same folder again; the
        // path "/" names none.
        QStringView rest(path);
        // Example: "a/b//" becomes "a/b", while "/" becomes empty and is skipped.
        while (rest.endsWith(QLatin1Char('/'))) {
            rest.chop(1);
        }
        if (rest.isEmpty()) {
            continue;
        }
        NodeId node = kRoot;
        std::size_t depth = 0;
        bool shared = true;
        for (qsizetype start = 0;; ++depth) {
            qsizetype end = rest.indexOf(QLatin1Char('/'), start);
            if (end < 0) {
                end = rest.size();
            }
            const QStringView name = rest.mid(start, end - start);
            // Once one level differs from the previous path, shared stays false and every deeper
            // level goes through Child.
            if (shared && depth < previous.size() && folderpaths::IsFoldedForm(name, previous[depth].first)) {
                node = previous[depth].second;
            } else {
                shared = false;
                const QString spelt = name.toString();
                QString folded = folderpaths::Folded(spelt);
                node = Child(node, spelt, folded);
                // Entries deeper than this level belonged to the previous path and are dropped.
                // Example: previous [a, b] and path "a/c" reuse a, then replace b with c.
                previous.resize(depth);
                previous.emplace_back(std::move(folded), node);
            }
            if (end == rest.size()) {
                break;
            }
            start = end + 1;
        }
    }

    Node& root = mNodes[kRoot];
    QStringList names;
    names.reserve(static_cast<qsizetype>(root.children.size()));
    for (const NodeId child : root.children) {
        names.append(mNodes[child].name);
    }
    // Roots and Intermediates move in names and root.children together. The names are then written
    // back, so a node spelt "roots" is renamed "Roots".
    folderpaths::LeadWithChainFolders(names, &root.children);
    for (std::size_t i = 0; i < root.children.size(); ++i) {
        mNodes[root.children[i]].name = names.at(static_cast<qsizetype>(i));
    }
}

FolderTree::NodeId FolderTree::Child(NodeId parent, const QString& name, const QString& folded) {
    // A folded name already present returns its node, keeping the first spelling.
    if (const auto found = mNodes[parent].byFoldedName.constFind(folded);
        found != mNodes[parent].byFoldedName.constEnd()) {
        return found.value();
    }
    // The id is the new node's index. mNodes[parent] is indexed afresh after push_back because the
    // vector may have reallocated.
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
    // Each "/"-separated name is folded and looked up in turn. A trailing "/" adds an empty last
    // name to look up.
    for (const QString& name : path.split(QLatin1Char('/'))) {
        const auto found = mNodes[node].byFoldedName.constFind(folderpaths::Folded(name));
        if (found == mNodes[node].byFoldedName.constEnd()) {
            return std::nullopt;
        }
        node = found.value();
    }
    return node;
}

QString FolderTree::ChildPath(const QString& parentPath, const QString& name) {
    // An empty parent path is the root, so top-level paths get no leading "/".
    return parentPath.isEmpty() ? name : parentPath + QLatin1Char('/') + name;
}
