#pragma once

#include <QString>

// Path rules of the local and remote trees, on paths as the trees write them.
namespace KVTreePaths {

// Component-wise: "/a/b" lies in "/a" but not in "/a/bc"; a base written
// with a trailing "/" ("/" itself among them) holds every path behind it.
bool isSameOrInside(const QString &path, const QString &base);

// The name below the folder, with one "/" between them.
QString joinedPath(const QString &base, const QString &name);

} // namespace KVTreePaths
