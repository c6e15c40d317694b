/*
 * Compares and joins paths purely as text, case-sensitively; the file system is not asked, and
 * ".." or links are not resolved.
 */
#include "app/views/KVTreePaths.h"

namespace KVTreePaths {

bool isSameOrInside(const QString &path, const QString &base)
{
    if (path == base)
        return true;
    if (base.endsWith('/'))
        return path.startsWith(base);
    return path.startsWith(base + '/');
}

QString joinedPath(const QString &base, const QString &name)
{
    return base.endsWith('/') ? base + name : base + '/' + name;
}

} // namespace KVTreePaths
