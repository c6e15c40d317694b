/*
 * Answers the web calls of an account service from the accounts in AccountFixtures. handle() picks
 * a handler by path and method; handlers that change an account work on a copy and write it back
 * with setAccount() and save(). The file calls turn a remote path into one below the account's
 * folder with resolveInTree() and act on the real files there. mTokens joins two calls:
 * desktopToken() issues a token and autoLogin() uses it up. setHosts() has to run before the calls
 * whose replies carry a host name.
 */
#include "AccountScripts.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStringList>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The line break is replaced after the escaping, or the "&" of its own reference would be escaped
// too. It needs a reference because an XML parser turns a raw line break inside an attribute into
// a space.
QString xmlEscaped(const QString &s)
{
    QString out = s.toHtmlEscaped();
    out.replace('\n', "&#10;");
    return out;
}

// Only values are escaped. Element and attribute names go in unchanged, so they must already be
// valid XML names; this includes the keys of an account's "details".
QString xmlElement(const QString &name, const QList<QPair<QString, QString>> &attributes)
{
    QString out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n<" + name;
    for (const auto &a : attributes)
        out += ' ' + a.first + "=\"" + xmlEscaped(a.second) + '"';
    return out + "/>\n</root>\n";
}

// Unlike xmlElement(), this puts the attributes on the outermost element, with no root around it.
QString odxTree(const QList<QPair<QString, QString>> &attributes)
{
    QString out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tree";
    for (const auto &a : attributes)
        out += ' ' + a.first + "=\"" + xmlEscaped(a.second) + '"';
    return out + "/>\n";
}

QByteArray jsonReply(const QVariantMap &map)
{
    return QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact);
}

// The scripts of rsync accounts receive "+", "&" and "*" as plain words.
QString unworded(QString path)
{
    // Example: "Rplus_encode_macD" becomes "R+D". A real name that contains one of these words
    // cannot be told apart and is changed as well.
    path.replace("plus_encode_mac", "+");
    path.replace("and_encode_mac", "&");
    path.replace("star_encode_mac", "*");
    return path;
}

// Looks at a link itself and not at its target. The recursive functions below rely on this to
// treat a link as a single item and never walk through it, and a dangling link still counts as
// present.
bool lstatPath(const QString &path, struct stat *st)
{
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// A remote path inside the account's folder: "" when it would leave it
// (a ".." component, or a link in the way that points outside).
QString resolveInTree(const QString &tree, const QString &remote, QString *relative)
{
    QStringList parts;
    // Empty parts and "." are dropped, so "/a//./b/" gives the parts a and b.
    for (const QString &c : remote.split('/', Qt::SkipEmptyParts)) {
        if (c == ".")
            continue;
        // ".." is refused even where it would stay inside, as in "a/../b". A zero character would
        // end the path early in the system calls.
        if (c == ".." || c.contains(QChar(0)))
            return {};
        parts << c;
    }
    // Links in the root are resolved so that it can be compared with the resolved parent below.
    // The result is empty when the folder does not exist.
    const QString root = QFileInfo(tree).canonicalFilePath();
    if (root.isEmpty())
        return {};
    const QString full = parts.isEmpty() ? root : root + '/' + parts.join('/');
    if (!parts.isEmpty()) {
        // Only the parent is resolved. The last part may be a link itself, which the callers then
        // see through lstatPath() as a link.
        const QString parent = QFileInfo(QFileInfo(full).absolutePath()).canonicalFilePath();
        // The added "/" keeps neighbours apart: with the root "/t/alice", the parent "/t/alice2"
        // is not inside. An empty parent means that the folder does not exist; such a path passes
        // here, and the caller's lstatPath() then fails.
        if (!parent.isEmpty() && parent != root && !parent.startsWith(root + '/'))
            return {};
    }
    if (relative)
        *relative = parts.join('/');
    return full;
}

// Hidden entries and those of QDir::System, such as dangling links, must be named too, because
// removeTree() cannot rmdir a folder that still holds one. Leaving out "." and ".." is what lets
// the recursion end.
QStringList childNames(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// 0400 is the owner's read bit, and each shift moves on to the next of the nine. A folder with
// mode 0750 gives "drwxr-x---". What is neither a folder nor a link is shown with "-".
QString modeText(mode_t mode)
{
    QString s = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char *rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        s += (mode & (0400 >> i)) ? QChar(rwx[i]) : QChar('-');
    return s;
}

// Folders add nothing of their own, links count with their own size, and an item that cannot be
// looked up counts as 0. A folder with files of 100 and 200 bytes gives 300.
qint64 treeBytes(const QString &path)
{
    struct stat st;
    if (!lstatPath(path, &st))
        return 0;
    if (!S_ISDIR(st.st_mode))
        return st.st_size;
    qint64 total = 0;
    for (const QString &name : childNames(path))
        total += treeBytes(path + '/' + name);
    return total;
}

// Removes a file or a folder with everything in it, one reply line per item
// removed, in the order removed. False when anything stayed.
bool removeTree(const QString &path, const QString &shown, QString *out)
{
    struct stat st;
    if (!lstatPath(path, &st))
        return false;
    if (S_ISDIR(st.st_mode)) {
        bool ok = true;
        // The call stands before "&& ok" so that the remaining children are still tried after one
        // has failed.
        for (const QString &name : childNames(path))
            ok = removeTree(path + '/' + name, shown + '/' + name, out) && ok;
        // Children go first because rmdir only takes an empty folder. Their lines stay in the
        // output even when the folder itself has to stay.
        if (!ok || ::rmdir(QFile::encodeName(path).constData()) != 0)
            return false;
        *out += "rmdir " + shown + '\n';
        return true;
    }
    if (::unlink(QFile::encodeName(path).constData()) != 0)
        return false;
    *out += "unlink " + shown + '\n';
    return true;
}

// "1.10.2" against "1.9": component by component, numerically.
int compareVersions(const QString &a, const QString &b)
{
    const QStringList x = a.split('.'), y = b.split('.');
    // A component past the end reads as 0, so "1.2" equals "1.2.0". For "1.10.2" against "1.9" the
    // second round compares 10 with 9 and returns 1, where a text comparison would put "1.10.2"
    // first.
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const int p = x.value(i).toInt(), q = y.value(i).toInt();
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

HttpReply wrongMethod() { return HttpReply::text("Method not allowed\n", 405); }

} // namespace

AccountScripts::AccountScripts(AccountFixtures *fixtures)
    : mFixtures(fixtures)
{
}

void AccountScripts::setHosts(const QString &https, const QString &http)
{
    mHttpsHost = https;
    mHttpHost = http;
}

// Fills the host markers that values in an account's "details" may contain. Neither marker is part
// of the other, so "@HTTPS@" is not damaged by the replacement of "@HTTP@".
QString AccountScripts::expand(const QString &value) const
{
    QString v = value;
    v.replace("@HTTPS@", mHttpsHost);
    v.replace("@HTTP@", mHttpHost);
    return v;
}

// Gives -1 both for an unknown user and for a wrong password, so callers cannot tell the two
// apart; accountDetails() does its own checks because it answers them differently. Only the first
// account that find() returns is compared.
int AccountScripts::checkedAccount(const HttpRequest &r, const QString &userKey,
                                   const QString &passwordKey, const QString &brand) const
{
    const int i = mFixtures->find(r.field(userKey), brand);
    if (i < 0 || mFixtures->account(i).value("password").toString() != r.field(passwordKey))
        return -1;
    return i;
}

HttpReply AccountScripts::handle(const HttpRequest &r)
{
    const QByteArray path = r.path;
    const bool get = r.method == "GET";
    const bool post = r.method == "POST";

    // These two lists decide which names exist at all. odxCall() and syncCall() end in a general
    // success reply, so a name added here without a branch there is simply acknowledged.
    static const QList<QByteArray> odxNames = {"getUsedQuota", "getAccountQuota", "validateAccount",
                                               "validatePvtKey", "configureAccount", "downloadFile",
                                               "renameFileFolder", "getServerAddress", "uploadFile"};
    static const QList<QByteArray> syncPaths = {"/login/appLogin", "/login", "/forgotpwd",
                                                "/devices/link", "/devices/unlink",
                                                "/facebook/linkFBAccount", "/facebook/login",
                                                "/share/getPublicLink", "/devices/getStatus"};

    // A known path called with the wrong method gets 405; only a path that matches nothing here
    // reaches the 404 at the end.
    if (path == "/cgi-bin/list_files_mac_new_long.cgi")
        return post ? rsyncListing(r) : wrongMethod();
    if (path == "/cgi-bin/delete_mac_long_1206.cgi")
        return get ? rsyncDelete(r) : wrongMethod();
    if (path == "/cgi-bin/compute_size_long.cgi")
        return get ? rsyncFolderSize(r) : wrongMethod();
    // One handler serves both paths. "disable" does not contain "enable", so the test is true for
    // the first path only.
    if (path == "/cgi-bin/enable_snapshots" || path == "/cgi-bin/disable_snapshots")
        return get ? rsyncSnapshots(r, path.contains("enable")) : wrongMethod();
    if (path == "/cgi-bin/get_kavrin_odx_details_xml_ip.cgi")
        return get ? accountDetails(r, "kavrin") : wrongMethod();
    if (path == "/cgi-bin/get_svwin_odx_details_xml_ip.cgi")
        return get ? accountDetails(r, "solvane") : wrongMethod();
    if (path == "/cgi-bin/kavrine_get_email_svsync_user.cgi")
        return get ? emailLookup(r, "kavrin") : wrongMethod();
    if (path == "/cgi-bin/get_email_user")
        return get ? emailLookup(r, "solvane") : wrongMethod();
    if (path == "/cgi-bin/check_version_upgrades_svwin_new.cgi")
        return get ? versionCheck(r) : wrongMethod();
    if (path == "/cgi-bin/Notify_unicode")
        return post ? HttpReply::text("Report received\n") : wrongMethod();
    if (path == "/qmanager/desktop/getToken")
        return post ? desktopToken(r) : wrongMethod();
    if (path == "/qmanager/desktop/Auto")
        return get ? autoLogin(r) : wrongMethod();
    // mid(5) cuts off "/odx/": "/odx/getUsedQuota" leaves "getUsedQuota".
    if (path.startsWith("/odx/") && odxNames.contains(path.mid(5)))
        return post ? odxCall(r, path.mid(5)) : wrongMethod();
    if (syncPaths.contains(path))
        return post ? syncCall(r, path) : wrongMethod();
    return HttpReply::text("Not found\n", 404);
}

HttpReply AccountScripts::accountDetails(const HttpRequest &r, const QString &brand)
{
    const int i = mFixtures->find(r.field("username"), brand);
    if (i < 0)
        return HttpReply::xml(xmlElement("user", {{"message", "FAILURE"}, {"desc", "invalid user"}}));
    const QJsonObject a = mFixtures->account(i);
    // A "refusal" in the account is answered before the password is looked at, so such an account
    // gives the same reply for any password.
    const QString refusal = a.value("refusal").toString();
    if (!refusal.isEmpty())
        return HttpReply::xml(xmlElement("user", {{"message", "FAILURE"}, {"desc", refusal}}));
    if (a.value("password").toString() != r.field("password"))
        return HttpReply::xml(
            xmlElement("user", {{"message", "FAILURE"}, {"desc", "passwords do not match"}}));
    QList<QPair<QString, QString>> attributes;
    const QJsonObject details = a.value("details").toObject();
    // Details must be JSON strings: toString() makes any other type an empty attribute.
    for (auto it = details.begin(); it != details.end(); ++it)
        attributes.append({it.key(), expand(it.value().toString())});
    // An "EmailId" in the details wins; adding a second one would repeat an attribute, which XML
    // does not allow.
    if (!details.contains("EmailId") && a.contains("email"))
        attributes.append({"EmailId", a.value("email").toString()});
    return HttpReply::xml(xmlElement("user", attributes));
}

HttpReply AccountScripts::emailLookup(const HttpRequest &r, const QString &brand)
{
    const QList<int> found = mFixtures->withEmail(r.field("email"), brand);
    if (found.isEmpty())
        return HttpReply::text("Not found");
    QString out;
    // Each name is followed by a space, so two accounts give "alice bob " and a line break.
    for (int i : found)
        out += mFixtures->account(i).value("user").toString() + ' ';
    return HttpReply::text(out + '\n');
}

HttpReply AccountScripts::odxCall(const HttpRequest &r, const QByteArray &name)
{
    // Acknowledged before any login check, unlike the other names.
    if (name == "uploadFile")
        return HttpReply::xml(odxTree({{"message", "SUCCESS"}}));
    if (name == "getServerAddress") {
        if (checkedAccount(r, "uid", "pwd") < 0)
            return HttpReply::xml(odxTree({{"message", "ERROR"}, {"desc", "Invalid username or password"}}));
        return HttpReply::xml(odxTree({{"message", "SUCCESS"}, {"odxsrvr", mHttpsHost}, {"odxwebsrvr", mHttpsHost}}));
    }
    const int i = checkedAccount(r, "uid", "pwd");
    if (i < 0)
        return HttpReply::xml(odxTree({{"message", "ERROR"}, {"desc", "Invalid username or password"}}));
    QJsonObject a = mFixtures->account(i);
    // The "0" stands in for a missing value and for one that is not a string: a quota written as
    // the number 500 is reported as "0", so quotas must be quoted in the file.
    if (name == "getUsedQuota")
        return HttpReply::xml(odxTree({{"message", "SUCCESS"}, {"used_quota", a.value("quotaUsed").toString("0")}}));
    if (name == "getAccountQuota")
        return HttpReply::xml(odxTree({{"message", "SUCCESS"},
                                       {"total_quota", a.value("quotaTotal").toString("0")},
                                       {"used_quota", a.value("quotaUsed").toString("0")}}));
    if (name == "validateAccount") {
        QList<QPair<QString, QString>> attributes{{"message", "SUCCESS"}};
        const QJsonObject details = a.value("details").toObject();
        for (auto it = details.begin(); it != details.end(); ++it)
            attributes.append({it.key(), expand(it.value().toString())});
        return HttpReply::xml(odxTree(attributes));
    }
    if (name == "validatePvtKey") {
        if (r.field("pvtkey") == a.value("key").toString())
            return HttpReply::xml(odxTree({{"message", "SUCCESS"}}));
        return HttpReply::xml(odxTree({{"message", "ERROR"}, {"desc", "encryption verification failed"}}));
    }
    if (name == "configureAccount") {
        // An account can carry a fixed reply of its own. It is sent as it is, and nothing in the
        // account changes.
        if (a.contains("configureReply"))
            return HttpReply::text(a.value("configureReply").toString());
        // Anything but "private", in upper or lower case, counts as the default type, and a key
        // sent with it is not stored.
        const bool isPrivate = r.field("enctype").compare("private", Qt::CaseInsensitive) == 0;
        if (isPrivate && r.field("pvtkey").isEmpty())
            return HttpReply::xml(odxTree({{"message", "ERROR"}, {"desc", "private key missing"}}));
        QJsonObject details = a.value("details").toObject();
        // These entries go into "details", so later validateAccount and accountDetails() replies
        // show the new state. The key is kept outside them, where validatePvtKey compares it and
        // no reply lists it.
        details.insert("cnfgstat", "SET");
        details.insert("enctype", isPrivate ? "PRIVATE" : "DEFAULT");
        a.insert("details", details);
        a.insert("key", isPrivate ? r.field("pvtkey") : QString());
        // "a" is a copy: without setAccount() the change would be lost, and save() would write the
        // old account.
        mFixtures->setAccount(i, a);
        mFixtures->save();
        return HttpReply::xml(odxTree({{"message", "SUCCESS"}, {"desc", "YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY"}}));
    }
    // downloadFile, renameFileFolder: the files of ODX accounts live on the
    // destination drive; the call is acknowledged.
    return HttpReply::xml(odxTree({{"message", "SUCCESS"}}));
}

HttpReply AccountScripts::syncCall(const HttpRequest &r, const QByteArray &name)
{
    const QVariantMap failure{{"status", "failure"}, {"message", "Invalid username or password"}};
    // This call and the one below are answered before the login check, as they do not depend on a
    // user name and password.
    if (name == "/forgotpwd") {
        if (mFixtures->withEmail(r.field("email"), QString()).isEmpty())
            return HttpReply::json(jsonReply({{"status", "failure"}, {"message", "Unknown e-mail address"}}));
        return HttpReply::json(jsonReply({{"status", "success"}}));
    }
    if (name == "/facebook/login")
        return HttpReply::json(jsonReply({{"status", "failure"}, {"message", "No account is linked"}}));
    const int i = checkedAccount(r, "username", "password");
    if (i < 0)
        return HttpReply::json(jsonReply(failure));
    const QJsonObject a = mFixtures->account(i);
    if (name == "/login/appLogin")
        return HttpReply::json(jsonReply({{"status", "success"},
                                          {"username", a.value("user").toString()},
                                          {"email", a.value("email").toString()},
                                          {"webServer", mHttpsHost}}));
    if (name == "/share/getPublicLink") {
        // This token only makes the link unique. It is not put into mTokens, so autoLogin() does
        // not accept it.
        const QString token = QString::number(QRandomGenerator::global()->generate64(), 16);
        return HttpReply::json(jsonReply({{"status", "success"},
                                          {"link", "https://" + mHttpsHost + "/share/" + token}}));
    }
    if (name == "/devices/getStatus")
        return HttpReply::json(jsonReply({{"status", "success"}, {"linked", true}}));
    return HttpReply::json(jsonReply({{"status", "success"}}));
}

HttpReply AccountScripts::desktopToken(const HttpRequest &r)
{
    static const QStringList kinds = {"home", "pwd_chng", "pwd_change", "referral", "upgrade", "account"};
    const int i = checkedAccount(r, "uid", "pwd");
    if (i < 0)
        return HttpReply::text("FAILURE:invalid credentials\n");
    if (!kinds.contains(r.field("op_type")) && r.field("op_type") != "share")
        return HttpReply::text("FAILURE:unknown operation\n");
    // A share names at least one item.
    if (r.field("op_type") == "share" && r.field("filePaths").isEmpty() && r.field("folderPaths").isEmpty())
        return HttpReply::text("FAILURE:nothing to share\n");
    const QString token = QString::number(QRandomGenerator::global()->generate64(), 16);
    // Remembers the user for autoLogin(). The tokens are held in memory only and are not part of
    // what save() writes.
    mTokens.insert(token, mFixtures->account(i).value("user").toString());
    return HttpReply::text("SUCCESS:" + token + '\n');
}

HttpReply AccountScripts::autoLogin(const HttpRequest &r)
{
    // take() removes the token as it reads it, so each one works once; a second call gets the 403,
    // like a token that was never issued.
    const QString user = mTokens.take(r.field("token"));
    if (user.isEmpty())
        return HttpReply::text("Unknown token\n", 403);
    // The page is sent as HTML, so the user name has to be escaped.
    HttpReply page = HttpReply::text("<html><body>Signed in as " + user.toHtmlEscaped() + "</body></html>\n");
    page.contentType = "text/html; charset=utf-8";
    return page;
}

HttpReply AccountScripts::versionCheck(const HttpRequest &r)
{
    const QString latest = mFixtures->latestVersion(r.field("appln"));
    if (latest.isEmpty())
        return HttpReply::text("Unknown application\n");
    // "Y" means that the latest version is newer than the caller's. With "1.2" as the latest,
    // "1.1" gives "Y", while "1.2" and "1.10" give "N".
    return HttpReply::text(compareVersions(r.field("version"), latest) < 0 ? "Y\n" : "N\n");
}

HttpReply AccountScripts::rsyncListing(const HttpRequest &r)
{
    const int i = checkedAccount(r, "user", "passwd");
    if (i < 0)
        return HttpReply::text("Authentication failed\n");
    const QString folder =
        resolveInTree(mFixtures->account(i).value("tree").toString(), unworded(r.field("path")), nullptr);
    struct stat st;
    // A link to a folder is not listed either, since lstatPath() reports the link and not a
    // folder.
    if (folder.isEmpty() || !lstatPath(folder, &st) || !S_ISDIR(st.st_mode))
        return HttpReply::text("No such folder\n");
    QString out;
    // One level only. From here on "st" describes the entry and no longer the folder; an entry
    // that vanished in the meantime is skipped.
    for (const QString &name : childNames(folder)) {
        // "|" separates the fields of a record; such a name cannot be listed.
        if (name.contains('|') || !lstatPath(folder + '/' + name, &st))
            continue;
        const QString date = QDateTime::fromSecsSinceEpoch(st.st_mtime).toString("MM/dd/yyyy HH:mm:ss");
        // A file of 5 bytes gives "-rw-r--r--//a.txt|5|", then the local time, then "|100644||",
        // where the last field is the full mode in octal. All values go into one arg() call, so a
        // "%1" in a file name is not taken for a placeholder.
        out += QStringLiteral("%1//%2|%3|%4|%5||")
                   .arg(modeText(st.st_mode), name, QString::number(st.st_size), date,
                        QString::number(st.st_mode, 8));
    }
    return HttpReply::text(out);
}

HttpReply AccountScripts::rsyncDelete(const HttpRequest &r)
{
    const int i = checkedAccount(r, "user", "password");
    if (i < 0)
        return HttpReply::text("Authentication failed\n");
    const QJsonObject a = mFixtures->account(i);
    const QString user = a.value("user").toString();
    QList<QPair<int, QString>> paths;
    for (const auto &f : r.fields()) {
        bool ok = false;
        // Takes fields named "path" plus a number from 1 up. "path" alone or "pathname" does not
        // convert and is passed over.
        const int n = f.first.startsWith("path") ? f.first.mid(4).toInt(&ok) : 0;
        if (ok && n > 0)
            paths.append({n, unworded(f.second)});
    }
    // Sorted as numbers, so path2 comes before path10.
    std::sort(paths.begin(), paths.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    // Every path that was dealt with is named once, after the user name, as
    // it was received: removed items with "unlink" or "rmdir", missing ones
    // with "absent". Refused or failed paths are named by number only.
    QString out;
    for (const auto &[n, path] : paths) {
        QString relative;
        const QString full = resolveInTree(a.value("tree").toString(), path, &relative);
        // An empty "relative" means the account's folder itself, as for "/" or "."; it is refused
        // so that a delete cannot take the whole tree.
        if (full.isEmpty() || relative.isEmpty()) {
            out += QStringLiteral("refused path%1\n").arg(n);
            continue;
        }
        const QString shown = '/' + user + '/' + path;
        struct stat st;
        // Told apart from a failure: an item that is already gone is reported as "absent", and the
        // loop goes on.
        if (!lstatPath(full, &st)) {
            out += "absent " + shown + '\n';
            continue;
        }
        // A folder removed only in part leaves lines for what went and then its "failed" line.
        if (!removeTree(full, shown, &out))
            out += QStringLiteral("failed path%1\n").arg(n);
    }
    return HttpReply::text(out);
}

HttpReply AccountScripts::rsyncFolderSize(const HttpRequest &r)
{
    const int i = checkedAccount(r, "user", "pass");
    if (i < 0)
        return HttpReply::text("AuthenticationFailed");
    const QString path = unworded(r.field("path"));
    const QString full = resolveInTree(mFixtures->account(i).value("tree").toString(), path, nullptr);
    struct stat st;
    if (full.isEmpty() || !lstatPath(full, &st))
        return HttpReply::text("NoSuchFolder");
    // Rounds up to whole kilobytes: 1 byte and 1024 bytes give 1, 1025 bytes give 2, and an empty
    // folder gives 0.
    const qint64 kilobytes = (treeBytes(full) + 1023) / 1024;
    return HttpReply::text(QStringLiteral("%1 %2\n").arg(kilobytes).arg(path.isEmpty() ? "/" : path));
}

HttpReply AccountScripts::rsyncSnapshots(const HttpRequest &r, bool enable)
{
    const int i = checkedAccount(r, "USER", "PASSWORD");
    if (i < 0)
        return HttpReply::text("Authentication failed: N\n");
    QJsonObject a = mFixtures->account(i);
    // An account without this entry counts as configured; only an explicit false is answered with
    // "N".
    if (!a.value("snapshotsConfigured").toBool(true))
        return HttpReply::text("N");
    // Setting the state it already has is accepted too and answered with "Y".
    a.insert("snapshots", enable ? "on" : "off");
    mFixtures->setAccount(i, a);
    mFixtures->save();
    return HttpReply::text("Y\n");
}
