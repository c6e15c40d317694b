/*
 * Checks how the script controller turns server replies into delegate callbacks and how it builds
 * and sends its requests. The plain tests feed reply bytes, records or form fields straight into
 * the code, without a server. The fixture tests point the configuration table at a local HTTPS
 * account service, make a call, wait for the delegate or the service's request log, and compare
 * what was sent with the expected form. Asynchronous outcomes gather in RecordingDelegate, while
 * synchronous calls return their map directly. The service has to start before the table is
 * written, because the table holds its host or authority file.
 */
#include "app/shell/RestFileListHandler.h"
#include "app/shell/ScriptController.h"
#include "app/shell/SolvaneEventsXMLParser.h"

#include "foundation/SVLocalizedString.h"
#include "platform/KVPlist.h"

#include "KWAccountService.h"
#include "KWConfigTable.h"
#include "KWTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <functional>
#include <QJsonObject>

namespace {

// Every callback as one line, "kind: argument".
struct RecordingDelegate : ScriptControllerDelegate
{
    QStringList events;
    QVariant object;

    // Puts just the type name of the delivered value into the event line, such as "success:
    // QVariantMap", and keeps the value itself in object for checks of its content.
    void didScriptControllerFinishedSuccessfully(ScriptController *, const QVariant &o) override
    {
        object = o;
        events << QStringLiteral("success: ") + QString::fromLatin1(o.typeName());
    }
    void parsingFailedWithError(const QString &, ScriptController *) override { events << "parse error"; }
    void connectionError(const QString &error, ScriptController *) override { events << "connection: " + error; }
};

// Hands each reply to ConnectionDidReceivedData directly, so the events can be compared as soon as
// the call returns.
TEST(ScriptControllerReplies, EachReplyShapeGivesItsCallback)
{
    struct Case
    {
        const char *name;
        QString format;
        QByteArray reply;
        QStringList events;
    };
    // An empty event list means that the delegate hears nothing at all, as for a bare JSON string
    // or number and for XML without a tree element. Text that is not JSON, and an empty JSON
    // reply, still count as success but deliver a string.
    const Case cases[] = {
        {"json object", "JSONFORMAT", R"({"status":"success","n":2})", {"success: QVariantMap"}},
        {"json array", "JSONFORMAT", R"([1,2,3])", {"success: QVariantList"}},
        {"json string", "JSONFORMAT", R"("text")", {}},
        {"json number", "JSONFORMAT", "5", {}},
        {"garbage", "JSONFORMAT", "<html>oops", {"success: QString"}},
        {"empty json", "JSONFORMAT", "", {"success: QString"}},
        {"tree", "XMLFORMAT", R"(<?xml version="1.0"?><tree message="SUCCESS" used_quota="12"><item a="1"/></tree>)",
         {"success: QVariantMap"}},
        {"no tree", "XMLFORMAT", R"(<root><item a="1"/></root>)", {}},
        {"malformed xml", "XMLFORMAT", R"(<tree message="SUCCESS"><item></tree>)", {"parse error"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kwtest::TempHome home;
        // A new controller and delegate for each case, so that neither parser state nor events
        // carry over from the reply before.
        ScriptController controller;
        RecordingDelegate delegate;
        controller.setDelegate(&delegate);
        ScriptURLConnection connection;
        // The format set on the connection, not the content of the reply, decides whether it is
        // read as JSON or as XML.
        connection.setOutPutFormat(c.format);
        controller.ConnectionDidReceivedData(c.reply, &connection);
        EXPECT_EQ(delegate.events, c.events);
        if (QString(c.name) == "garbage") {
            EXPECT_EQ(delegate.object.toString(), "Script retrurned unexpected result");
        }
        // The attributes of the tree element become the delivered map, while its item children
        // stay with the parser: one item with a="1" gives a list of one map {a: 1}.
        if (QString(c.name) == "tree") {
            EXPECT_EQ(delegate.object.toMap(), (QVariantMap{{"message", "SUCCESS"}, {"used_quota", "12"}}));
            EXPECT_EQ(controller.xmlParser()->item(), QList<QVariantMap>{(QVariantMap{{"a", "1"}})});
        }
    }
}

TEST(ScriptControllerReplies, ListingRecordTakesOnlyItsKeys)
{
    RestFileListHandler record;
    // Holds one pair for each key the record knows, plus "other", whose value x must not turn up
    // in any of the getters compared below.
    const QList<QPair<QString, QString>> values = {{"resname", "a.txt"}, {"restype", "file"}, {"size", "10"},
                                                   {"ver", "3"},         {"lmd", "2024-01-02"}, {"thumb", "t"},
                                                   {"in_trash", "0"},    {"other", "x"}};
    // Data takes the value first and the key second, the reverse of the order in the pairs.
    for (const auto &v : values)
        record.Data(v.second, v.first);
    EXPECT_EQ((QStringList{record.fileName(), record.fileType(), record.fileSize(), record.fileVersion(),
                           record.modificationTime(), record.thumbnail(), record.inTrash()}),
              (QStringList{"a.txt", "file", "10", "3", "2024-01-02", "t", "0"}));
    // The first and the last of the compared fields stand for the record being emptied, so that
    // one listing entry does not leak into the next.
    record.ClearData();
    EXPECT_TRUE(record.fileName().isEmpty());
    EXPECT_TRUE(record.inTrash().isEmpty());
}

TEST(ScriptControllerUpload, BodyHoldsTheFieldsAndTheFile)
{
    struct Case
    {
        const char *name;
        QList<QPair<QString, QString>> fields;
        QString fileName;
        QByteArray data;
        QByteArray nameInBody;
    };
    // The last two rows are the hard ones. File data that already contains --AaB03x-- forces a
    // longer boundary. In the file name the quote gets a backslash, and the carriage return and
    // line feed become one space each, so that the name cannot start a header line of its own.
    const Case cases[] = {
        {"no key", {{"uid", "u"}, {"pwd", "p"}}, "a.txt", "hello", "\"a.txt\""},
        {"key", {{"uid", "u"}, {"pwd", "p"}, {"pvtkey", "k"}, {"p", "/home/u"}}, "a.txt", "x", "\"a.txt\""},
        {"file holds the boundary", {{"uid", "u"}}, "b", "..\r\n--AaB03x--\r\n..", "\"b\""},
        {"quote and line break in name", {{"uid", "u"}}, "a\"b\r\nX: y", "z", "\"a\\\"b  X: y\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray boundary;
        const QByteArray body = ScriptController::uploadBody(c.fields, c.fileName, c.data, &boundary);
        // Compares the beginning only, because the boundary may be extended until the file data no
        // longer contains it.
        EXPECT_TRUE(boundary.startsWith("AaB03x"));
        EXPECT_FALSE(c.data.contains(boundary));
        EXPECT_TRUE(body.startsWith("--" + boundary + "\r\n"));
        EXPECT_TRUE(body.endsWith("\r\n--" + boundary + "--\r\n"));
        // Each field and the file open with this delimiter line, so two fields give a count of 3.
        // The closing delimiter is not counted, as two dashes follow its boundary instead of a
        // line break.
        EXPECT_EQ(body.count("--" + boundary + "\r\n"), c.fields.size() + 1);
        // Includes the delimiter after the value, which shows that the value ends where it should
        // and has nothing appended.
        for (const auto &f : c.fields)
            EXPECT_TRUE(body.contains("Content-Disposition: form-data; name=\"" + f.first.toUtf8() + "\"\r\n\r\n"
                                      + f.second.toUtf8() + "\r\n--" + boundary + "\r\n"));
        // The file part has to come last, with its bytes unchanged between the blank line and the
        // closing delimiter.
        EXPECT_TRUE(body.contains("name=\"uploadFile\"; filename=" + c.nameInBody
                                  + "\r\nContent-Type: application/octet-stream\r\n\r\n" + c.data + "\r\n--"
                                  + boundary + "--\r\n"));
    }
}

class ScriptControllerServiceTest : public ::testing::Test
{
protected:
    kwtest::TempHome home;

    static QJsonObject fixtures()
    {
        // The password contains & and =, which separate fields in a form. A call that sent it
        // unescaped would be split wrongly and fail the service's own check.
        return QJsonObject{{"accounts", QJsonArray{QJsonObject{{"user", "alice"},
                                                              {"password", "pa&ss=w"},
                                                              {"brand", "kavrin"},
                                                              {"email", "alice@mail.example"},
                                                              {"quotaUsed", "7"},
                                                              {"details", QJsonObject{{"acctype", "ODX"}}}}}}};
    }

    // An ASSERT inside a helper ends the helper but not the test that called it.
    void useTable(const QVariantMap &values)
    {
        ASSERT_TRUE(kwtest::useTableWith(home.path(), values));
    }
    void TearDown() override
    {
        // The table is static and outlives the test, so its path is dropped and its content reset
        // before the temporary home disappears.
        SVConfigurationTable::setTablePath(QString());
        SVConfigurationTable::reset();
    }
};

TEST_F(ScriptControllerServiceTest, CallsSendTheirFormsAndDeliverTheReplies)
{
    kwtest::AccountService service(fixtures());
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    const QString host = service.httpsHost();
    // Calls that take no host argument, such as linkComputer, find the service through the two
    // host entries. The authority file goes in as well because the connections are made over
    // HTTPS.
    useTable({{"WebAuthorityFile", service.authorityFile()}, {"SyncWebHost", host}, {"SyncODXHost", host}});

    const QString u = "alice", p = "pa&ss=w";
    // The request log masks credentials; the service itself checks them.
    const QString up = "uid=alice&pwd=***";
    struct Case
    {
        const char *name;
        // Takes the controller as an argument, so the table can be built once and each row still
        // runs against a fresh controller.
        std::function<void(ScriptController &)> call;
        QString path, body, result; // result: one value of the delivered map, "key=value"
    };
    const Case cases[] = {
        {"used quota", [&](ScriptController &c) { c.DisplayQuota(host, u, p); }, "/odx/getUsedQuota", up,
         "used_quota=7"},
        {"validate key", [&](ScriptController &c) { c.validateEncryptionKey(host, u, p, "k&y"); },
         "/odx/validatePvtKey", up + "&pvtkey=***", ""},
        {"configure default", [&](ScriptController &c) { c.configureAccountASDefault(host, u, p); },
         "/odx/configureAccount", up + "&enctype=default", "message=SUCCESS"},
        {"rename", [&](ScriptController &c) {
             // The key has to be set before the call, since rename reads it from the controller
             // and sends it as pvtKey. The expected body also shows the escaping of paths: /a&b
             // becomes /a%26b, with the slash left alone.
             c.setPrivateKey("k=1");
             c.rename(host, u, p, "/a&b", "/c d");
         },
         "/odx/renameFileFolder", up + "&pvtKey=***&oldpath=/a%26b&newpath=/c%20d", "message=SUCCESS"},
        {"server address", [&](ScriptController &c) { c.setServerAddress(u, p); }, "/odx/getServerAddress", up,
         "odxsrvr=" + host},
        {"sync login", [&](ScriptController &c) { c.getAccountDetails(u, p); }, "/login/appLogin",
         "username=alice&password=***", "webServer=" + host},
        {"link computer", [&](ScriptController &c) { c.linkComputer(u, p, "My Mac&1", "id=2"); }, "/devices/link",
         "username=alice&password=***&name=My%20Mac%261&type=1&id=id%3D2", "status=success"},
        {"change password", [&](ScriptController &c) { c.changePassword(u, p); }, "/login",
         "username=alice&password=***&access_token=***", "status=success"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The service's log grows over the whole test, so the number of requests before the call
        // is noted, and exactly one more must follow.
        const int before = service.requests(c.path).size();
        ScriptController controller;
        RecordingDelegate delegate;
        controller.setDelegate(&delegate);
        c.call(controller);
        // The reply arrives asynchronously; the delegate's first event ends the wait, and by then
        // the request is in the log.
        ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.events.isEmpty(); }, 30000));
        EXPECT_EQ(delegate.events, QStringList{"success: QVariantMap"});
        const QList<QJsonObject> log = service.requests(c.path);
        ASSERT_EQ(log.size(), before + 1);
        EXPECT_EQ(log.last().value("scheme").toString(), "https");
        EXPECT_EQ(log.last().value("method").toString(), "POST");
        EXPECT_EQ(log.last().value("body").toString(), c.body);
        if (!c.result.isEmpty()) {
            // Splits at the first = only, so a value may contain the sign itself: used_quota=7
            // gives the key used_quota and the value 7.
            const QString key = c.result.section('=', 0, 0), value = c.result.section('=', 1);
            EXPECT_EQ(delegate.object.toMap().value(key).toString(), value);
        }
    }
    // Only the server address was asked for; nothing followed it.
    EXPECT_EQ(service.requests("/odx/getAccountQuota").size(), 0);
    EXPECT_EQ(service.requests("/odx/validateAccount").size(), 0);
}

// Covers two ways of reporting: getComputerStatus and getPublicLink return their map to the
// caller, while getAccountQuota and validateAccount report a failure through the delegate.
TEST_F(ScriptControllerServiceTest, FailuresAndSynchronousCalls)
{
    kwtest::AccountService service(fixtures());
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    const QString host = service.httpsHost();
    useTable({{"WebAuthorityFile", service.authorityFile()}, {"SyncWebHost", host}, {"SyncODXHost", host}});

    ScriptController controller;
    RecordingDelegate delegate;
    controller.setDelegate(&delegate);

    const QVariantMap status = controller.getComputerStatus("alice", "pa&ss=w", "id 1");
    EXPECT_EQ(status.value("status").toString(), "success");
    EXPECT_EQ(service.requests("/devices/getStatus").last().value("body").toString(),
              "username=alice&password=***&id=id%201");
    EXPECT_EQ(controller.getPublicLink("alice", "pa&ss=w", "/a b", "file").value("status").toString(), "success");

    // Set after the successful calls, since the faults go by path and getStatus has to answer
    // properly first. An empty reply makes the synchronous call return an empty map.
    service.setFaults(QJsonArray{QJsonObject{{"path", "/devices/getStatus"}, {"kind", "empty"}},
                                 QJsonObject{{"path", "/odx/getAccountQuota"}, {"kind", "close"}},
                                 QJsonObject{{"path", "/odx/validateAccount"}, {"kind", "status"}, {"status", 500}}});
    EXPECT_TRUE(controller.getComputerStatus("alice", "pa&ss=w", "1").isEmpty());

    const QString kFailed = "connection: Failed to login. Ensure that you do not have an intermittent internet "
                            "connection.";
    // A closed connection here and a status of 500 below lead to the same message, so the delegate
    // cannot tell the two failures apart.
    controller.getAccountQuota(host, "alice", "pa&ss=w");
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.events.isEmpty(); }, 30000));
    EXPECT_EQ(delegate.events, QStringList{kFailed});
    // Without clearing, the next wait would end at once on the event left by the first failure.
    delegate.events.clear();
    controller.validateAccount(host, "alice", "pa&ss=w");
    ASSERT_TRUE(kwtest::waitUntil([&] { return !delegate.events.isEmpty(); }, 30000));
    EXPECT_EQ(delegate.events, QStringList{kFailed});
}

// With a key set, the form gains two fields: pvtkey, and p with the folder that holds the file.
// The folder is sent without the file name, which travels in the file part.
TEST_F(ScriptControllerServiceTest, UploadWithoutKeySendsOnlyTheLogin)
{
    kwtest::AccountService service(fixtures());
    ASSERT_TRUE(service.start()) << service.error().toStdString();
    useTable({{"WebAuthorityFile", service.authorityFile()}});
    const QString file = home.path() + "/docs/report.txt";
    ASSERT_TRUE(kwtest::writeFile(file, "file bytes"));

    struct Case
    {
        QString key;
        // Pieces of text looked for in the logged body, where the service has replaced the key
        // with ***.
        QStringList present, absent;
    };
    const Case cases[] = {
        {"", {"name=\"uid\"", "name=\"pwd\"", "filename=\"report.txt\"", "file bytes"}, {"pvtkey", "name=\"p\""}},
        {"k1", {"name=\"pvtkey\"\r\n\r\n***\r\n", "name=\"p\"\r\n\r\n" + home.path() + "/docs\r\n"}, {}},
    };
    // Counts the uploads so far, because the log keeps earlier requests: the first case waits for
    // one entry, the second for two.
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        ScriptController controller;
        controller.setPrivateKey(c.key);
        // No delegate is set here, so the service's log is what tells that the upload has arrived.
        controller.upload(service.httpsHost(), "alice", "pa&ss=w", file);
        ++sent;
        ASSERT_TRUE(kwtest::waitUntil([&] { return service.requests("/odx/uploadFile").size() == sent; }, 30000));
        const QJsonObject r = service.requests("/odx/uploadFile").last();
        // Checks the start of the header only, as the boundary may be longer than AaB03x.
        EXPECT_TRUE(r.value("headers").toObject().value("Content-Type").toString().startsWith(
            "multipart/form-data; boundary=AaB03x"));
        const QString body = r.value("body").toString();
        for (const QString &s : c.present)
            EXPECT_TRUE(body.contains(s)) << s.toStdString();
        for (const QString &s : c.absent)
            EXPECT_FALSE(body.contains(s)) << s.toStdString();
    }
}

} // namespace
